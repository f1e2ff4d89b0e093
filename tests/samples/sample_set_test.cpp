// The sample set as built beside the program, read through SDL's WAV loader
// (which the program's decoder matches on every file it plays:
// tests/player/sound_test.cpp), and the generator run again to show it
// writes the same bytes.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "loop_analysis.h"
#include "note_pitch.h"
#include "sample_names.h"
#include "wav_file.h"
#include "temporary_folder.h"

namespace tavlinor::samples::measure {
namespace {

namespace fs = std::filesystem;

constexpr int Rate = 48000;
// Windows of the pitch track around each loop: about 64 a second.
constexpr std::size_t TrackPoints = 64;

const fs::path ProgramDirectory{TAVLINOR_PROGRAM_DIR};

std::string NoteFile(std::string_view note, bool vibrato) {
  return std::string(note) + std::string(vibrato ? VibratoSuffix : PlainSuffix);
}

// Every file the program may ask for.
std::set<std::string> ExpectedFiles() {
  std::set<std::string> files;
  for (const NoteEntry& note : NoteTable()) {
    files.insert(NoteFile(note.name, false));
    files.insert(NoteFile(note.name, true));
  }
  files.emplace(SilenceFileName);
  return files;
}

std::set<std::string> FilesIn(const fs::path& directory) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    files.insert(entry.path().filename().string());
  }
  return files;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double Decibels(double amplitude) { return 20.0 * std::log10(amplitude); }

double Rms(const std::vector<double>& loop) {
  double sum = 0.0;
  for (double sample : loop) sum += sample * sample;
  return std::sqrt(sum / static_cast<double>(loop.size()));
}

// ---------------------------------------------------------------------------
// The set as a whole.

TEST(SampleSetTest, HoldsEveryFileTheProgramAsksFor) {
  const std::set<std::string> expected = ExpectedFiles();
  EXPECT_EQ(expected.size(), 41U);
  for (const std::string& file : expected) {
    EXPECT_TRUE(fs::is_regular_file(ProgramDirectory / file)) << file;
  }
  // The names are exact, '#' and case included.
  for (const char* file : {"a#2.wav", "a#2v.wav", "f#3v.wav", "e4v.wav", "QUIET2.WAV"}) {
    EXPECT_TRUE(fs::is_regular_file(ProgramDirectory / file)) << file;
  }
  // A key without a note asks for the bare suffix; there is no such file.
  EXPECT_FALSE(fs::exists(ProgramDirectory / std::string(PlainSuffix)));
  EXPECT_FALSE(fs::exists(ProgramDirectory / std::string(VibratoSuffix)));
}

TEST(SampleSetTest, SilenceIsAShortRunOfZeros) {
  const DecodedWav wav = DecodeWavFile((ProgramDirectory / std::string(SilenceFileName)).string());
  ASSERT_TRUE(wav.ok) << wav.error;
  EXPECT_EQ(wav.format, AUDIO_S16LSB);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.frequency, Rate);
  EXPECT_GE(wav.samples.size(), static_cast<std::size_t>(Rate / 100));
  EXPECT_LE(wav.samples.size(), static_cast<std::size_t>(Rate / 2));
  EXPECT_TRUE(std::all_of(wav.samples.begin(), wav.samples.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(SampleSetTest, NotesAreEquallyLoud) {
  double quietest = 0.0;
  double loudest = -200.0;
  for (const NoteEntry& note : NoteTable()) {
    const DecodedWav wav = DecodeWavFile((ProgramDirectory / NoteFile(note.name, false)).string());
    ASSERT_TRUE(wav.ok) << note.name << ": " << wav.error;
    const double level = Decibels(Rms(ToDouble(wav.samples)));
    quietest = std::min(quietest, level);
    loudest = std::max(loudest, level);
  }
  EXPECT_LT(loudest - quietest, 1.5) << "RMS from " << quietest << " to " << loudest << " dBFS";
}

using tavlinor::testing::TemporaryFolder;

// The generator's exit status, or -1 if it did not exit normally.
int RunGenerator(const std::string& arguments) {
  const std::string command = std::string("'") + TAVLINOR_MAKE_SAMPLES + "' " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GeneratorTest, WritesTheSameBytesEveryTime) {
  TemporaryFolder first{"samples"};
  TemporaryFolder second{"samples"};
  ASSERT_FALSE(first.path().empty());
  ASSERT_FALSE(second.path().empty());
  ASSERT_EQ(RunGenerator("'" + first.path().string() + "'"), 0);
  ASSERT_EQ(RunGenerator("'" + (second.path() / "made/on/demand").string() + "'"), 0);

  const std::set<std::string> expected = ExpectedFiles();
  EXPECT_EQ(FilesIn(first.path()), expected);
  EXPECT_EQ(FilesIn(second.path() / "made/on/demand"), expected);
  for (const std::string& file : expected) {
    const std::string bytes = ReadBytes(first.path() / file);
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_TRUE(bytes == ReadBytes(second.path() / "made/on/demand" / file)) << file;
    EXPECT_TRUE(bytes == ReadBytes(ProgramDirectory / file)) << file << " differs from the built set";
  }
}

TEST(GeneratorTest, RefusesToRunWithoutADirectory) {
  EXPECT_NE(RunGenerator(""), 0);
  EXPECT_NE(RunGenerator("/dev/null/cannot-be-made"), 0);
}

// ---------------------------------------------------------------------------
// Each note's loop, plain and with vibrato.

struct NoteLoop {
  std::string note;
  bool vibrato;
};

void PrintTo(const NoteLoop& loop, std::ostream* os) {
  *os << loop.note << (loop.vibrato ? " with vibrato" : " plain");
}

std::vector<NoteLoop> AllNoteLoops() {
  std::vector<NoteLoop> loops;
  for (bool vibrato : {false, true}) {
    for (const NoteEntry& note : NoteTable()) loops.push_back({std::string(note.name), vibrato});
  }
  return loops;
}

std::string LoopTestName(const ::testing::TestParamInfo<NoteLoop>& info) {
  std::string name;
  for (char c : info.param.note) name += c == '#' ? std::string("sharp") : std::string(1, c);
  return name + (info.param.vibrato ? "_vibrato" : "_plain");
}

class NoteLoopTest : public ::testing::TestWithParam<NoteLoop> {
 protected:
  void SetUp() override {
    file_ = NoteFile(GetParam().note, GetParam().vibrato);
    wav_ = DecodeWavFile((ProgramDirectory / file_).string());
    ASSERT_TRUE(wav_.ok) << file_ << ": " << wav_.error;
    ASSERT_EQ(wav_.format, AUDIO_S16LSB) << file_;
    ASSERT_EQ(wav_.channels, 1) << file_;
    ASSERT_EQ(wav_.frequency, Rate) << file_;
    // Long enough for the measurements, and a loop of about a second.
    ASSERT_GE(wav_.samples.size(), static_cast<std::size_t>(Rate / 2)) << file_;
    ASSERT_LE(wav_.samples.size(), static_cast<std::size_t>(2 * Rate)) << file_;
    loop_ = ToDouble(wav_.samples);
    expected_ = NoteFrequency(GetParam().note).value_or(0.0);
  }

  // Pitch relative to the track's mean, at each point of the track.
  static std::vector<double> Deviation(const std::vector<PitchEstimate>& track, double mean) {
    std::vector<double> deviation;
    for (const PitchEstimate& estimate : track) deviation.push_back(estimate.frequency / mean - 1.0);
    return deviation;
  }

  static double MeanFrequency(const std::vector<PitchEstimate>& track) {
    double sum = 0.0;
    for (const PitchEstimate& estimate : track) sum += estimate.frequency;
    return sum / static_cast<double>(track.size());
  }

  std::string file_;
  DecodedWav wav_;
  std::vector<double> loop_;
  double expected_ = 0.0;
};

TEST_P(NoteLoopTest, PeaksBetweenMinus6AndMinus3DbfsWithoutDc) {
  double peak = 0.0;
  double sum = 0.0;
  for (double sample : loop_) {
    peak = std::max(peak, std::abs(sample));
    sum += sample;
  }
  EXPECT_GE(Decibels(peak), -6.0) << file_;
  EXPECT_LE(Decibels(peak), -3.0) << file_;
  EXPECT_LT(std::abs(sum / static_cast<double>(loop_.size())), 1e-4) << file_;
}

TEST_P(NoteLoopTest, AveragePitchIsTheNote) {
  const std::vector<PitchEstimate> track = PitchTrack(loop_, TrackPoints, Rate);
  for (const PitchEstimate& estimate : track) ASSERT_GT(estimate.frequency, 0.0) << file_;
  EXPECT_NEAR(MeanFrequency(track) / expected_, 1.0, 0.01)
      << file_ << ": " << MeanFrequency(track) << " Hz for " << expected_ << " Hz";
}

TEST_P(NoteLoopTest, PitchWobblesAboutSixTimesASecondOnlyWithVibrato) {
  const std::vector<PitchEstimate> track = PitchTrack(loop_, TrackPoints, Rate);
  const std::vector<double> deviation = Deviation(track, MeanFrequency(track));
  const auto [low, high] = std::minmax_element(deviation.begin(), deviation.end());
  if (!GetParam().vibrato) {
    EXPECT_LT(*high - *low, 0.002) << file_ << " should hold its pitch";
    return;
  }
  EXPECT_GT(*high - *low, 0.02) << file_ << " should swing clearly";
  EXPECT_LT(*high - *low, 0.08) << file_ << " should not swing off the note";

  // The swing's strongest component, counted in cycles per loop.
  std::size_t strongest = 0;
  double strongestPower = 0.0;
  double totalPower = 0.0;
  for (std::size_t cycles = 1; cycles < TrackPoints / 2; ++cycles) {
    std::complex<double> sum{0.0, 0.0};
    for (std::size_t i = 0; i < TrackPoints; ++i) {
      sum += deviation[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(cycles * i) /
                                                TrackPoints);
    }
    const double power = std::norm(sum);
    totalPower += power;
    if (power > strongestPower) {
      strongestPower = power;
      strongest = cycles;
    }
  }
  const double rate = static_cast<double>(strongest) * Rate / static_cast<double>(loop_.size());
  EXPECT_GE(rate, 5.0) << file_;
  EXPECT_LE(rate, 7.0) << file_;
  EXPECT_GT(strongestPower / totalPower, 0.9) << file_ << ": the swing is not a steady wobble";
}

TEST_P(NoteLoopTest, LoopPointIsSeamless) {
  const std::size_t size = loop_.size();
  const auto at = [&](std::size_t n) { return loop_[n % size]; };
  // Steps and bends inside the loop, then across its end.
  double largestStep = 0.0;
  double largestBend = 0.0;
  for (std::size_t n = 0; n + 2 < size; ++n) {
    largestStep = std::max(largestStep, std::abs(at(n + 1) - at(n)));
    largestBend = std::max(largestBend, std::abs(at(n + 2) - 2.0 * at(n + 1) + at(n)));
  }
  EXPECT_LE(std::abs(at(0) - at(size - 1)), largestStep) << file_;
  EXPECT_LE(std::abs(at(size) - 2.0 * at(size - 1) + at(size - 2)), largestBend) << file_;
  EXPECT_LE(std::abs(at(size + 1) - 2.0 * at(size) + at(size - 1)), largestBend) << file_;

  // A sharp waveform has steeper steps of its own than a small break, so also:
  // the window over the loop point repeats at its period as well as the
  // windows that lie wholly inside the loop. A loop that ended mid-cycle, or
  // mid-swing, breaks the pattern there.
  const std::vector<PitchEstimate> track = PitchTrack(loop_, TrackPoints, Rate);
  const std::size_t reach = PitchWindow + LongestPeriod;  // a window and its lags
  double worstInside = 0.0;
  for (std::size_t i = 1; i < track.size(); ++i) {
    const std::size_t centre = i * size / track.size();
    if (std::min(centre, size - centre) < reach) continue;  // overlaps the loop point
    worstInside = std::max(worstInside, track[i].aperiodicity);
  }
  EXPECT_LE(track.front().aperiodicity, 1.5 * worstInside + 1e-4)
      << file_ << ": " << track.front().aperiodicity << " at the loop point, at most " << worstInside
      << " elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Notes, NoteLoopTest, ::testing::ValuesIn(AllNoteLoops()), LoopTestName);

// A plain loop holds a whole number of cycles of partials that all lie below
// the top of the band: all of its power sits on the harmonics of the loop's
// fundamental bin. A partial folded back from above the band, or a loop that
// stops mid-cycle, puts power between them.
class PlainLoopTest : public NoteLoopTest {};

TEST_P(PlainLoopTest, PowerLiesOnlyOnTheHarmonics) {
  const auto fundamentalBin =
      static_cast<std::size_t>(std::lround(expected_ * static_cast<double>(loop_.size()) / Rate));
  const double share = HarmonicShare(loop_, fundamentalBin);
  EXPECT_GT(share, 1.0 - 1e-6) << file_ << ": " << 10.0 * std::log10(std::abs(1.0 - share))
                               << " dB of the power lies off the harmonics";
}

std::vector<NoteLoop> PlainNoteLoops() {
  std::vector<NoteLoop> loops;
  for (const NoteEntry& note : NoteTable()) loops.push_back({std::string(note.name), false});
  return loops;
}

INSTANTIATE_TEST_SUITE_P(Notes, PlainLoopTest, ::testing::ValuesIn(PlainNoteLoops()), LoopTestName);

}  // namespace
}  // namespace tavlinor::samples::measure
