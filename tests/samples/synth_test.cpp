// The generator's parts: pitch of a note name, loop layout, partials, the WAV
// writer, and the list of files.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "note_pitch.h"
#include "sample_files.h"
#include "sample_names.h"
#include "tone.h"
#include "wav_file.h"
#include "wav_writer.h"
#include "named_cases.h"

namespace tavlinor::samples {
namespace {

using testing::PrintTo;

// One note name and the frequency it should have, given to four decimal places.
struct NamedPitch {
  const char* name;
  double hertz;
};


class NoteFrequencyTest : public ::testing::TestWithParam<NamedPitch> {};

// The 0.0005 Hz tolerance covers the rounding of the expected values to four decimals.
TEST_P(NoteFrequencyTest, IsEqualTemperedFromA440) {
  const std::optional<double> frequency = NoteFrequency(GetParam().name);
  ASSERT_TRUE(frequency.has_value()) << GetParam().name;
  EXPECT_NEAR(*frequency, GetParam().hertz, 0.0005) << GetParam().name;
}

// Each value is 440 times 2 to the power of semitones from a4 over 12; c4, nine semitones below
// a4, gives 440 × 2^(-9/12) = 261.6256, and a2, two octaves down, gives exactly 110.
INSTANTIATE_TEST_SUITE_P(Names, NoteFrequencyTest,
                         ::testing::Values(NamedPitch{"a2", 110.0}, NamedPitch{"a#2", 116.5409},
                                           NamedPitch{"b2", 123.4708}, NamedPitch{"c3", 130.8128},
                                           NamedPitch{"c#3", 138.5913}, NamedPitch{"g#3", 207.6523},
                                           NamedPitch{"a3", 220.0}, NamedPitch{"b3", 246.9417},
                                           NamedPitch{"c4", 261.6256}, NamedPitch{"d#4", 311.1270},
                                           NamedPitch{"e4", 329.6276}, NamedPitch{"a4", 440.0},
                                           NamedPitch{"c0", 16.3516}));

TEST(NoteFrequencyTest, RejectsWhatIsNoNote) {
  // Each name must be refused: empty, no letter or no octave, a letter outside a–g, upper case,
  // sharps on e or b, a double sharp, a flat, a trailing suffix, a negative octave and a two-digit
  // octave.
  for (const char* name : {"", "a", "#2", "h2", "A2", "e#3", "b#3", "a##2", "a#", "a2v", "ab2", "a-1", "a22"}) {
    EXPECT_FALSE(NoteFrequency(name).has_value()) << '"' << name << '"';
  }
}

// Holding for every neighbouring pair means NoteTable runs upward in order with no semitone left
// out or repeated.
TEST(NoteFrequencyTest, KeyboardRisesASemitoneAtATime) {
  const auto notes = NoteTable();
  ASSERT_FALSE(notes.empty());
  // 2^(1/12), about 1.059463; the 1e-12 tolerance demands the ratio be equal-tempered to rounding
  // error.
  const double semitone = std::exp2(1.0 / 12.0);
  for (std::size_t i = 1; i < notes.size(); ++i) {
    const std::optional<double> below = NoteFrequency(notes[i - 1].name);
    const std::optional<double> above = NoteFrequency(notes[i].name);
    ASSERT_TRUE(below && above) << notes[i - 1].name << " " << notes[i].name;
    EXPECT_NEAR(*above / *below, semitone, 1e-12) << notes[i].name;
  }
}

TEST(PlanLoopTest, EveryNoteGetsAboutASecondOfWholeCyclesCloseToItsPitch) {
  for (const NoteEntry& note : NoteTable()) {
    const double frequency = NoteFrequency(note.name).value();
    // The second argument is the vibrato rate in Hz, checked against VibratoRate below.
    const LoopPlan plan = PlanLoop(frequency, 6.0, SampleRate);
    // Integer arithmetic: 95 and 105 percent of SampleRate, a window of about one second either
    // side.
    EXPECT_GE(plan.length, SampleRate * 95 / 100) << note.name;
    EXPECT_LE(plan.length, SampleRate * 105 / 100) << note.name;
    // A hundredth of a cent is 6e-6.
    EXPECT_NEAR(plan.Frequency(SampleRate) / frequency, 1.0, 6e-6) << note.name;
    EXPECT_NEAR(plan.VibratoRate(SampleRate), 6.0, 0.5) << note.name;
  }
}

TEST(PlanLoopTest, PrefersOneSecondWhenItIsExact) {
  // At 110 Hz one second holds exactly 110 cycles and six 1 Hz vibrato cycles, so nothing needs
  // stretching.
  const LoopPlan plan = PlanLoop(110.0, 6.0, SampleRate);
  EXPECT_EQ(plan.length, SampleRate);
  EXPECT_EQ(plan.cycles, 110);
  EXPECT_EQ(plan.vibratoCycles, 6);
}

struct CountCase {
  double fundamental;
  double limit;
  int count;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.fundamental << " Hz under " << c.limit << " Hz"; }

class HarmonicCountTest : public ::testing::TestWithParam<CountCase> {};

// Harmonics at the limit do not count: for 1000 Hz under 20000 Hz the harmonics 1000 to 19000 give
// 19, while 20000 itself is left out.
TEST_P(HarmonicCountTest, CountsHarmonicsStrictlyBelowTheLimit) {
  const CountCase& c = GetParam();
  EXPECT_EQ(HarmonicCount(c.fundamental, c.limit), c.count) << c.fundamental << " Hz under " << c.limit;
}

// 1500 × 13 = 19500 but 14 × 1500 = 21000, so 13; 112.2 × 178 = 19971.6 while 179 × 112.2 =
// 20083.8, so 178; a zero fundamental must give 0.
INSTANTIATE_TEST_SUITE_P(Cases, HarmonicCountTest,
                         ::testing::Values(CountCase{1000.0, 20000.0, 19}, CountCase{1500.0, 20000.0, 13},
                                           CountCase{112.2, 20000.0, 178}, CountCase{336.2, 20000.0, 59},
                                           CountCase{19999.0, 20000.0, 1}, CountCase{20000.0, 20000.0, 0},
                                           CountCase{0.0, 20000.0, 0}));

TEST(PartialsTest, EqualHalvesMakeASquareWithOddHarmonicsOnly) {
  ToneShape square;
  square.pulseWidth = 0.5;
  // With equal halves the even harmonics cancel; the 1e-12 bound allows only rounding, and 0.05
  // keeps the odd ones clearly present.
  const auto partials = Partials(200.0, 12, square);
  ASSERT_EQ(partials.size(), 12U);
  for (std::size_t i = 0; i < partials.size(); ++i) {
    const int h = static_cast<int>(i) + 1;
    if (h % 2 == 0) {
      EXPECT_LT(std::abs(partials[i]), 1e-12) << "harmonic " << h;
    } else {
      EXPECT_GT(std::abs(partials[i]), 0.05) << "harmonic " << h;
    }
  }
}

TEST(PartialsTest, TheLowPassTakesAThirdOffTheHarmonicAtItsCorner) {
  ToneShape shape;
  // A corner far above every partial serves as the unfiltered reference for the same shape.
  ToneShape open = shape;
  open.cornerHz = 1e12;
  // An eighth of the corner puts harmonic 8, index 7, exactly on the corner, where the gain must
  // be √0.5, about 0.707, while the fundamental loses under 1 percent.
  const double fundamental = shape.cornerHz / 8.0;
  const auto filtered = Partials(fundamental, 8, shape);
  const auto unfiltered = Partials(fundamental, 8, open);
  EXPECT_NEAR(std::abs(filtered[7]) / std::abs(unfiltered[7]), std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(std::abs(filtered[0]) / std::abs(unfiltered[0]), 1.0, 0.01);
}

// The sample is widened to int before abs so that -32768 gives 32768, 0 dBFS; an empty vector
// gives log10(0).
double PeakDbfs(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (std::int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return 20.0 * std::log10(peak / 32768.0);
}

TEST(RenderLoopTest, PlainAndVibratoLoopsShareLengthAndLevel) {
  const ToneShape shape;
  for (double frequency : {110.0, 207.65, 329.63}) {
    const LoopPlan plan = PlanLoop(frequency, shape.vibratoRateHz, SampleRate);
    const auto plain = RenderLoop(plan, SampleRate, shape, false);
    const auto vibrato = RenderLoop(plan, SampleRate, shape, true);
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(plan.length));
    ASSERT_EQ(vibrato.size(), static_cast<std::size_t>(plan.length));
    // The plain loop must hit the shape's peak level within 0.05 dB; the vibrato loop may fall a
    // little short but must not exceed it by more than 0.01 dB.
    EXPECT_NEAR(PeakDbfs(plain), shape.peakDbfs, 0.05) << frequency;
    EXPECT_LE(PeakDbfs(vibrato), shape.peakDbfs + 0.01) << frequency;
    EXPECT_NEAR(PeakDbfs(vibrato), shape.peakDbfs, 0.1) << frequency;
    // Same length and level, yet the vibrato must actually change the samples.
    EXPECT_NE(plain, vibrato) << frequency;
  }
}

TEST(SampleSetFileNamesTest, NamesEveryNotePlainAndWithVibratoAndTheSilence) {
  const std::vector<std::string> names = SampleSetFileNames();
  const std::set<std::string> unique(names.begin(), names.end());
  // Uniqueness with the exact count rules out duplicated names standing in for missing ones.
  EXPECT_EQ(names.size(), 41U);
  EXPECT_EQ(unique.size(), names.size());
  for (const char* expected : {"a2.wav", "a2v.wav", "a#2.wav", "a#2v.wav", "c#4v.wav", "e4.wav", "e4v.wav",
                               "QUIET2.WAV"}) {
    EXPECT_TRUE(unique.contains(expected)) << expected;
  }
  for (const NoteEntry& note : NoteTable()) {
    EXPECT_TRUE(unique.contains(std::string(note.name) + std::string(PlainSuffix))) << note.name;
    EXPECT_TRUE(unique.contains(std::string(note.name) + std::string(VibratoSuffix))) << note.name;
  }
  // A key without a note would ask for the bare suffix, which must not be in the list.
  EXPECT_FALSE(unique.contains(std::string(PlainSuffix)));
  EXPECT_FALSE(unique.contains(std::string(VibratoSuffix)));
}

TEST(EncodeWavTest, SdlReadsBackTheSamplesAsMono16Bit48k) {
  // The values include both int16 extremes and a negative odd value, so byte order and sign must
  // survive the round trip.
  const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234, -4321};
  const std::vector<std::uint8_t> bytes = EncodeWav(samples, SampleRate);
  // A 44-byte header plus two bytes per mono sample: 7 samples give 58 bytes.
  ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
  // The RIFF size counts everything after its own field; SDL does not check it.
  const unsigned riffSize = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
  EXPECT_EQ(riffSize, bytes.size() - 8);

  // Decoding is done by SDL's loader, so the writer is judged by what the player's library
  // accepts.
  const measure::DecodedWav wav = measure::DecodeWavBytes(bytes);
  ASSERT_TRUE(wav.ok) << wav.error;
  EXPECT_EQ(wav.frequency, SampleRate);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.format, AUDIO_S16LSB);
  EXPECT_EQ(wav.samples, samples);
}

}  // namespace
}  // namespace tavlinor::samples
