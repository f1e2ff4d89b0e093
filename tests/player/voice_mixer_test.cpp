// The looping voice, rendered offline: frames in, frames out, compared exactly
// (gains read back from them, to within float rounding).
#include "voice_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

constexpr std::size_t Ramp = 144;  // 3 ms at 48 kHz, as the player uses

// A sound whose every sample differs, so any misplaced frame shows.
std::vector<float> Distinct(std::size_t samples, float base) {
  std::vector<float> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = base + static_cast<float>(i) / 1024.0f;
  return s;
}

std::vector<float> Constant(std::size_t frames, float value) { return std::vector<float>(frames, value); }

// A sine that starts at zero, so starting it does not itself jump.
std::vector<float> Sine(std::size_t frames, double hz, double amplitude) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
  return s;
}

// Renders `frames` frames in blocks of `block` frames, appending to `out`.
void RenderInto(VoiceMixer& mixer, std::size_t frames, std::size_t block, std::vector<float>& out) {
  const auto ch = static_cast<std::size_t>(mixer.Channels());
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(block, frames - done);
    std::vector<float> buffer(n * ch, 99.0f);  // garbage the mixer must overwrite
    mixer.Render(buffer);
    out.insert(out.end(), buffer.begin(), buffer.end());
    done += n;
  }
}

float LargestStep(const std::vector<float>& s) {
  float step = 0;
  for (std::size_t i = 1; i < s.size(); ++i) step = std::max(step, std::abs(s[i] - s[i - 1]));
  return step;
}

// The steepest step of the raised-cosine ramp on a full-scale signal.
const float RampSlope = static_cast<float>(std::numbers::pi / (2.0 * (Ramp + 1)));

// The ramp's gains, read off the mixer itself: 1 times a gain is that gain,
// exactly. The rise is a sound of constant 1 started on a fresh mixer; the
// fall is that sound, long settled, replaced by silence.
std::vector<float> Rise(std::size_t frames) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> one{1.0f};
  std::vector<float> out;
  mixer.Replace(one);
  RenderInto(mixer, frames, 64, out);
  return out;
}
std::vector<float> Fall(std::size_t frames) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> one{1.0f};
  std::vector<float> out;
  mixer.Replace(one);
  RenderInto(mixer, 2 * Ramp, 64, out);
  mixer.Replace({});
  out.clear();
  RenderInto(mixer, frames, 64, out);
  return out;
}

TEST(Voice, TheFadeInIsTheComplementOfTheFadeOut) {
  const std::vector<float> rise = Rise(Ramp + 50);
  const std::vector<float> fall = Fall(Ramp + 50);
  EXPECT_GT(rise[0], 0.0f) << "a new sound is heard from its first frame";
  EXPECT_LT(rise[0], 0.001f) << "faintly";
  EXPECT_GT(fall[0], 0.999f) << "and the outgoing one goes on at nearly full level";
  for (std::size_t i = 0; i < Ramp; ++i) {
    ASSERT_NEAR(rise[i] + fall[i], 1.0f, FLT_EPSILON) << "frame " << i;
    if (i > 0) {
      ASSERT_GE(rise[i], rise[i - 1]) << i;
      ASSERT_LE(fall[i], fall[i - 1]) << i;
    }
  }
  for (std::size_t i = Ramp; i < rise.size(); ++i) {
    ASSERT_EQ(rise[i], 1.0f) << "frame " << i << ": the ramp lasts " << Ramp << " frames";
    ASSERT_EQ(fall[i], 0.0f) << i;
  }
  // Counting the silence before the rise and the full level before the fall.
  std::vector<float> fromSilence{0.0f};
  fromSilence.insert(fromSilence.end(), rise.begin(), rise.end());
  std::vector<float> fromFull{1.0f};
  fromFull.insert(fromFull.end(), fall.begin(), fall.end());
  EXPECT_LE(LargestStep(fromSilence), RampSlope * 1.001f);
  EXPECT_LE(LargestStep(fromFull), RampSlope * 1.001f);
}

struct LoopCase {
  const char* name;
  int channels;
  std::size_t soundFrames;
  std::size_t blockFrames;
  std::size_t totalFrames;
};

class Looping : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Looping, RepeatsTheSoundFromItsFirstFrameWithoutEnd) {
  const LoopCase& c = GetParam();
  const auto ch = static_cast<std::size_t>(c.channels);
  const std::vector<float> sound = Distinct(c.soundFrames * ch, 0.25f);
  const std::vector<float> rise = Rise(c.totalFrames);
  VoiceMixer mixer(c.channels, Ramp);
  mixer.Replace(sound);
  std::vector<float> out;
  RenderInto(mixer, c.totalFrames, c.blockFrames, out);
  ASSERT_EQ(out.size(), c.totalFrames * ch);
  // Faded in over the ramp's frames, whatever the sound's length; then as it is.
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], sound[i % sound.size()] * rise[i / ch]) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Looping,
    ::testing::Values(LoopCase{"WrapsInsideABlock", 1, 5, 3, 170},
                      LoopCase{"BlockLongerThanTheSound", 1, 3, 8, 400},
                      LoopCase{"BlockAnExactMultiple", 1, 4, 8, 320},
                      LoopCase{"SoundAnExactMultipleOfTheBlock", 1, 512, 256, 2048},
                      LoopCase{"OneFrameSound", 1, 1, 7, 210},
                      LoopCase{"SingleFrameBlocks", 1, 6, 1, 200},
                      LoopCase{"StereoWraps", 2, 5, 3, 170},
                      LoopCase{"StereoBlockLongerThanTheSound", 2, 3, 256, 512}),
    testing::CaseName{});

// A sound still being decoded (its progress: frames decoded, times two,
// plus one once whole): only the frames decoded play; where the mixer has
// caught up with the decoder it renders silence and waits there, going on
// from that frame once more are decoded; the loop closes on the whole
// sound only, never on the part decoded so far. In blocks that end inside,
// at and past what is decoded.
TEST(Voice, ASoundBeingDecodedPlaysWhatIsThereAndLoopsOnlyOnceWhole) {
  const std::vector<float> sound = Distinct(1000, 0.25f);
  const std::vector<float> rise = Rise(3000);
  for (const std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{256}}) {
    std::atomic<std::uint64_t> progress{300 << 1};
    VoiceMixer mixer(1, Ramp);
    mixer.Replace(sound, 0, &progress);
    std::vector<float> out;
    RenderInto(mixer, 500, block, out);  // 300 decoded: 200 frames of silence after them
    progress.store(700 << 1);
    RenderInto(mixer, 500, block, out);  // 400 more, then 100 frames of silence again
    progress.store(1000 << 1 | 1);       // whole: it plays to its end, then loops
    RenderInto(mixer, 1500, block, out);
    std::size_t next = 0;  // the next frame of the sound the output must show
    bool looped = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // What is decoded while output frame i renders (the stores fall
      // between the calls above).
      const std::size_t decoded = i < 500 ? 300 : i < 1000 ? 700 : 1000;
      if (out[i] == 0.0f) {
        ASSERT_TRUE(decoded < 1000 && next == decoded)
            << "block " << block << ": silence at " << i << " only where the decoder is";
        continue;
      }
      ASSERT_LT(next, decoded) << "block " << block << ": never past what is decoded, at " << i;
      const float gain = i < Ramp ? rise[i] : 1.0f;
      ASSERT_EQ(out[i], sound[next] * gain) << "block " << block << ", output frame " << i;
      if (++next == sound.size()) {
        next = 0;
        looped = true;
      }
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 200 + 100) << "block " << block;
    EXPECT_TRUE(looped) << "block " << block << ": the whole sound loops";
  }
}

// The outgoing sound's fade is taken from what is decoded of it only.
TEST(Voice, ASoundBeingDecodedFadesOutOnlyWhatIsThere) {
  const std::vector<float> sound = Constant(1000, 0.5f);
  std::atomic<std::uint64_t> progress{(Ramp + 10) << 1};
  VoiceMixer mixer(1, Ramp);
  mixer.Replace(sound, 0, &progress);
  std::vector<float> out;
  RenderInto(mixer, Ramp, 64, out);  // 10 frames of it left to play
  mixer.Replace({});
  out.clear();
  RenderInto(mixer, Ramp, 64, out);
  const std::vector<float> fall = Fall(Ramp);
  for (std::size_t i = 0; i < Ramp; ++i) ASSERT_EQ(out[i], i < 10 ? 0.5f * fall[i] : 0.0f) << "frame " << i;
}

// A new sound that comes while the mixer waits where the decoder is (it has
// played all that is decoded of a sound not yet whole): the outgoing sound
// has nothing more to give, so the crossfade holds nothing of it; in
// particular not its first frames, as if it had looped.
TEST(Voice, ANewSoundWhileWaitingForTheDecoderFadesNothingOfTheOldOne) {
  const std::vector<float> old = Constant(1000, 0.5f);
  const std::vector<float> next = Distinct(300, 0.1f);
  const std::vector<float> rise = Rise(Ramp + 20);
  for (const bool silence : {false, true}) {
    SCOPED_TRACE(silence ? "then silence" : "then a new sound");
    std::atomic<std::uint64_t> progress{300 << 1};
    VoiceMixer mixer(1, Ramp);
    mixer.Replace(old, 0, &progress);
    std::vector<float> out;
    RenderInto(mixer, 400, 64, out);  // all 300 frames decoded, then waiting
    ASSERT_EQ(out.back(), 0.0f);
    if (silence) {
      mixer.Replace({});
    } else {
      mixer.Replace(next);
    }
    out.clear();
    RenderInto(mixer, Ramp + 20, 16, out);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], silence ? 0.0f : next[i] * rise[i]) << "frame " << i;
  }
}

// A sound loops from its loop's start to its end: told with a whole sound,
// or with the progress of one being decoded once it is whole (not before);
// from its first frame if the start is none of its frames. The outgoing
// sound's fade goes round the same loop.
TEST(Voice, ASoundLoopsFromItsLoopStart) {
  const std::vector<float> sound = Distinct(10, 0.25f);
  struct Case {
    const char* name;
    std::size_t loopStart;
    bool decoded;               // with progress: 6 frames decoded, then whole
    std::size_t loopsFrom;      // the frame after the last
  };
  for (const Case& c : {Case{"whole", 4, false, 4}, Case{"decoded", 4, true, 4}, Case{"not a frame", 10, false, 0},
                        Case{"decoded, not a frame", 12, true, 0}}) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> progress{6 << 1};
    VoiceMixer mixer(1, 0);
    if (c.decoded) {
      mixer.Replace(sound, 0, &progress);
    } else {
      mixer.Replace(sound, c.loopStart);
    }
    std::vector<float> out;
    RenderInto(mixer, 6, 4, out);
    progress.store(10 << 1 | 1 | std::uint64_t{c.loopStart} << 32);
    RenderInto(mixer, 34, 3, out);
    for (std::size_t i = 0, frame = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], sound[frame]) << "frame " << i;
      if (++frame == sound.size()) frame = c.loopsFrom;
    }
  }
  VoiceMixer mixer(1, Ramp);
  mixer.Replace(sound, 4);
  std::vector<float> out;
  RenderInto(mixer, 2 * Ramp, 64, out);  // at frame 4 + (288 - 10) % 6 = 6
  mixer.Replace({});
  out.clear();
  RenderInto(mixer, Ramp, 64, out);
  const std::vector<float> fall = Fall(Ramp);
  for (std::size_t i = 0, frame = 6; i < Ramp; ++i) {
    ASSERT_EQ(out[i], sound[frame] * fall[i]) << "frame " << i;
    if (++frame == sound.size()) frame = 4;
  }
}

TEST(Voice, ZeroLengthSoundsAreSilentAndNeverStart) {
  VoiceMixer fresh(1, Ramp);
  VoiceMixer emptied(1, Ramp);
  emptied.Replace({});
  VoiceMixer partialFrame(2, Ramp);
  const std::vector<float> oneSample{0.5f};  // half a stereo frame
  partialFrame.Replace(oneSample);

  for (VoiceMixer* mixer : {&fresh, &emptied, &partialFrame}) {
    for (int block = 0; block < 3; ++block) {
      std::vector<float> buffer(256 * static_cast<std::size_t>(mixer->Channels()), 99.0f);
      EXPECT_FALSE(mixer->Render(buffer));
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), static_cast<long>(buffer.size()));
    }
  }
}

TEST(Voice, ATrailingPartialFrameInTheBufferIsSilent) {
  VoiceMixer mixer(2, Ramp);
  const std::vector<float> sound{0.5f, -0.5f};
  const std::vector<float> rise = Rise(2);
  mixer.Replace(sound);
  std::vector<float> buffer(5, 99.0f);  // two frames and half a frame
  mixer.Render(buffer);
  EXPECT_EQ(buffer, (std::vector<float>{0.5f * rise[0], -0.5f * rise[0], 0.5f * rise[1], -0.5f * rise[1], 0.0f}));
  std::vector<float> rest;
  RenderInto(mixer, Ramp, 64, rest);
  std::fill(buffer.begin(), buffer.end(), 99.0f);
  mixer.Render(buffer);
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f, 0.0f}));
}

TEST(Voice, ReportsTheBlockThatHoldsANewSoundsFirstFrame) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> a = Distinct(10, 0.1f);
  const std::vector<float> b = Distinct(10, 0.2f);
  std::vector<float> block(4);
  std::vector<float> none;

  mixer.Replace(a);
  EXPECT_FALSE(mixer.Render(none)) << "a block of no frames renders nothing";
  EXPECT_TRUE(mixer.Render(block));
  EXPECT_FALSE(mixer.Render(block));
  mixer.Replace(b);
  EXPECT_TRUE(mixer.Render(block));
  EXPECT_FALSE(mixer.Render(block));
  mixer.Replace({});
  EXPECT_FALSE(mixer.Render(block)) << "silence is not a sound that starts";
}

// However the silence came about, a sound started on it is heard from its
// first frame at once, rising along the ramp, then exactly as it is.
TEST(Voice, ASoundStartedOnSilenceFadesInFromItsFirstFrame) {
  const std::vector<float> silent = Constant(50, 0.0f);
  const std::vector<float> earlier = Constant(20, 0.5f);
  const std::vector<float> next = Distinct(70, 0.3f);
  const std::vector<float> rise = Rise(300);
  const std::vector<std::pair<const char*, std::function<void(VoiceMixer&)>>> silences{
      {"nothing played yet", [](VoiceMixer&) {}},
      {"a silent sound", [&](VoiceMixer& m) {
         m.Replace(silent);
         std::vector<float> heard;
         RenderInto(m, 33, 8, heard);
       }},
      {"a sound faded out", [&](VoiceMixer& m) {
         m.Replace(earlier);
         std::vector<float> heard;
         RenderInto(m, 200, 64, heard);
         m.Replace({});
         RenderInto(m, Ramp, 64, heard);
       }}};
  for (const auto& [name, before] : silences) {
    SCOPED_TRACE(name);
    VoiceMixer mixer(1, Ramp);
    before(mixer);
    mixer.Replace(next);
    std::vector<float> out;
    RenderInto(mixer, 300, 8, out);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], next[i % next.size()] * rise[i]) << i;
  }
}

// After a gap in the output (a device opened again), the sound in progress
// comes back from where it was, rising along the ramp as at a start, with
// nothing left of a fade that was under way before the gap; and that is not
// reported as the sound's first frame.
TEST(Voice, ASoundResumedAfterAGapFadesInFromWhereItWas) {
  const std::vector<float> earlier = Constant(20, 0.5f);
  const std::vector<float> sound = Distinct(70, 0.3f);
  const std::vector<float> rise = Rise(300);
  for (const bool midSwitch : {false, true}) {
    SCOPED_TRACE(midSwitch ? "during a crossfade" : "playing alone");
    VoiceMixer mixer(1, Ramp);
    std::vector<float> before;
    if (midSwitch) {
      mixer.Replace(earlier);
      RenderInto(mixer, 200, 64, before);
    }
    mixer.Replace(sound);
    RenderInto(mixer, midSwitch ? 40 : 250, 8, before);
    const std::size_t at = midSwitch ? 40 : 250;  // frames of `sound` rendered before the gap
    mixer.FadeInAgain();
    std::vector<float> out(8);
    EXPECT_FALSE(mixer.Render(out)) << "not a new sound";
    RenderInto(mixer, 292, 8, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], sound[(at + i) % sound.size()] * rise[i]) << i;
    }
  }
}

// A sound of constant level started on silence, or a switch between two:
// the largest step is the ramp's steepest one times the change of level,
// never the change itself.
struct LevelCase {
  const char* name;
  std::optional<float> from;  // nothing: a fresh mixer
  std::optional<float> to;    // nothing: silence
};

class Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Levels, ChangeAlongTheRampInsteadOfJumping) {
  const LevelCase& c = GetParam();
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> from = Constant(100, c.from.value_or(0.0f));
  const std::vector<float> to = Constant(100, c.to.value_or(0.0f));
  std::vector<float> out{0.0f};  // the silence before anything is played
  if (c.from) {
    mixer.Replace(from);
    RenderInto(mixer, 2 * Ramp, 64, out);
    ASSERT_EQ(out.back(), *c.from);
  }
  if (c.to) {
    mixer.Replace(to);
  } else {
    mixer.Replace({});
  }
  RenderInto(mixer, Ramp + 10, 64, out);
  const float change = std::abs(c.to.value_or(0.0f) - c.from.value_or(0.0f));
  EXPECT_LE(LargestStep(out), change * RampSlope * 1.001f) << "a cut would step by " << change;
  EXPECT_EQ(out.back(), c.to.value_or(0.0f));
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Levels,
    ::testing::Values(LevelCase{"FirstSoundAtFullLevel", std::nullopt, 0.9f},
                      LevelCase{"FirstSoundAtNegativeFullLevel", std::nullopt, -1.0f},
                      LevelCase{"FromASilentSound", 0.0f, 0.9f},
                      LevelCase{"ToSilence", 1.0f, std::nullopt},
                      LevelCase{"NegativeToSilence", -1.0f, std::nullopt},
                      LevelCase{"OppositeSigns", 0.9f, -0.9f},
                      LevelCase{"SameSign", 0.3f, 0.9f}),
    testing::CaseName{});

// Up to three sounds, each on a channel of its own and silent on the others,
// so that every frame shows each sound's gain apart: what its channel holds
// divided by the frame that sound should be playing there.
constexpr std::size_t Voices = 3;

std::vector<float> OnChannel(std::size_t channel, std::size_t frames, float base) {
  std::vector<float> s(frames * Voices, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) s[i * Voices + channel] = base + static_cast<float>(i) / 1024.0f;
  return s;
}

struct CrossfadeCase {
  const char* name;
  std::size_t firstHeard;                  // frames of the first sound before the second replaces it
  std::optional<std::size_t> secondHeard;  // frames of the second before a third replaces it
  std::size_t block;                       // frames per rendered block
};

class Crossfading : public ::testing::TestWithParam<CrossfadeCase> {};

TEST_P(Crossfading, GainsAddUpToOneAndNoSoundJumps) {
  const CrossfadeCase& c = GetParam();
  const std::vector<std::vector<float>> sounds{
      OnChannel(0, 50, 0.25f),  // shorter than the ramp: it wraps while it fades
      OnChannel(1, 30, 0.5f), OnChannel(2, 70, 0.75f)};
  VoiceMixer mixer(static_cast<int>(Voices), Ramp);
  std::vector<float> out;
  std::vector<std::size_t> starts;  // the frame at which each sound was handed over
  mixer.Replace(sounds[0]);
  starts.push_back(0);
  RenderInto(mixer, c.firstHeard, c.block, out);
  mixer.Replace(sounds[1]);
  starts.push_back(out.size() / Voices);
  if (c.secondHeard) {
    RenderInto(mixer, *c.secondHeard, c.block, out);
    mixer.Replace(sounds[2]);
    starts.push_back(out.size() / Voices);
  }
  RenderInto(mixer, 3 * Ramp, c.block, out);

  const std::size_t last = starts.size() - 1;
  const bool unheard = c.secondHeard == std::size_t{0};  // the second replaced before any frame of it
  const std::vector<float> rise = Rise(3 * Ramp);
  std::vector<float> before(starts.size(), 0.0f);  // each sound's gain one frame earlier
  for (std::size_t t = 0; t < out.size() / Voices; ++t) {
    float sum = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const float held = out[t * Voices + k];
      if (t < starts[k] || (k == 1 && unheard)) {
        ASSERT_EQ(held, 0.0f) << "sound " << k << " at frame " << t;
        continue;
      }
      // Each sound plays from its first frame on and goes on looping where
      // it is, whatever happens later; only its gain changes.
      const std::size_t frames = sounds[k].size() / Voices;
      const float gain = held / sounds[k][((t - starts[k]) % frames) * Voices + k];
      ASSERT_GE(gain, 0.0f) << "sound " << k << " at frame " << t;
      ASSERT_LE(gain, 1.0f + 1e-6f) << "sound " << k << " at frame " << t;
      // A product of two ramps steps by at most the two ramps' steps.
      ASSERT_LE(std::abs(gain - before[k]), 2 * RampSlope * 1.001f)
          << "sound " << k << " jumps at frame " << t;
      if (k == last) {
        ASSERT_NEAR(gain, rise[t - starts[k]], 1e-6f) << "the newest sound rises along the ramp, at frame " << t;
      } else if (k == 0 && c.firstHeard >= Ramp && t >= starts[1]) {
        ASSERT_LE(gain, before[k] + 1e-6f) << "a sound at full level only falls, at frame " << t;
      }
      if (t >= starts[last] + Ramp) {
        ASSERT_EQ(gain, k == last ? 1.0f : 0.0f) << "one ramp after the last switch, sound " << k << " at frame " << t;
      }
      before[k] = gain;
      sum += gain;
    }
    ASSERT_LE(sum, 1.0f + 1e-6f) << "frame " << t;
    if (c.firstHeard >= Ramp && t >= Ramp) {
      // Once the first sound is at full level, no silence shares the sum.
      ASSERT_NEAR(sum, 1.0f, 1e-6f) << "frame " << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Crossfading,
    ::testing::Values(
        CrossfadeCase{"Once", 200, std::nullopt, 256},
        CrossfadeCase{"OnceInSmallBlocks", 200, std::nullopt, 7},
        CrossfadeCase{"OnceWhileTheFirstStillFadesIn", 60, std::nullopt, 16},
        CrossfadeCase{"AgainDuringTheRamp", 200, 40, 256},
        CrossfadeCase{"AgainOneFrameIn", 200, 1, 1},
        CrossfadeCase{"AgainAtTheRampsLastFrame", 200, Ramp - 1, 13},
        CrossfadeCase{"AgainJustAfterTheRamp", 200, Ramp, 64},
        CrossfadeCase{"AgainBeforeTheSecondWasHeard", 200, 0, 256},
        CrossfadeCase{"AgainWhileEachStillFadesIn", 30, 20, 5}),
    testing::CaseName{});

struct SwitchCase {
  const char* name;
  std::size_t firstHeard;   // frames of the first sound rendered before switching
  std::size_t secondHeard;  // frames of the second sound rendered after that
  bool switchAgain;         // whether a third sound then replaces the second
  std::size_t block;        // frames per rendered block
};

class Switching : public ::testing::TestWithParam<SwitchCase> {};

// Sines that start at zero are continuous at their own start, so the only
// steps in the sum come from the sounds themselves and from the ramps.
TEST_P(Switching, TheSumStaysContinuousAndWithinTheSounds) {
  const SwitchCase& c = GetParam();
  const std::vector<float> a = Sine(4800, 750.0, 0.9);   // 64 frames a period
  const std::vector<float> b = Sine(4800, 1000.0, 0.9);  // 48
  const std::vector<float> d = Sine(4800, 1200.0, 0.9);  // 40
  VoiceMixer mixer(1, Ramp);
  std::vector<float> out;
  mixer.Replace(a);
  RenderInto(mixer, c.firstHeard, c.block, out);
  mixer.Replace(b);
  const std::vector<float>* last = &b;
  std::size_t lastStart = out.size();
  RenderInto(mixer, c.secondHeard, c.block, out);
  if (c.switchAgain) {
    mixer.Replace(d);
    last = &d;
    lastStart = out.size();
  }
  RenderInto(mixer, 3 * Ramp, c.block, out);

  // The gains add up to at most 1, so the sum moves by at most the steepest
  // of the sounds' own steps, plus what the gains shift between sounds at
  // most 0.9 from 0: a single ramp's slope on each side, up to twice that
  // when the sound changes again during a ramp.
  const float ownStep = std::max({LargestStep(a), LargestStep(b), LargestStep(d)});
  const float shift = (c.switchAgain ? 4 : 2) * 0.9f * RampSlope;
  EXPECT_LE(LargestStep(out), ownStep + shift * 1.001f) << "a cut near a peak steps by about 0.9";
  const float peak = *std::max_element(out.begin(), out.end(), [](float x, float y) { return std::abs(x) < std::abs(y); });
  EXPECT_LE(std::abs(peak), 0.9f + 1e-6f) << "no louder than the sounds";
  // One ramp after the last switch, only the last sound remains.
  for (std::size_t i = lastStart + Ramp; i < out.size(); ++i) {
    ASSERT_EQ(out[i], (*last)[i - lastStart]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Switching,
    ::testing::Values(
        // 750 Hz peaks at frame 16 of its 64; at frame 208 it has faded in.
        SwitchCase{"OnceAtAPeak", 208, 0, false, 256},
        SwitchCase{"OnceAtAPeakInSmallBlocks", 272, 0, false, 7},
        SwitchCase{"OnceAtAPeakWhileItFadesIn", 80, 0, false, 7},
        SwitchCase{"AgainDuringTheRamp", 208, 40, true, 256},
        SwitchCase{"AgainOneFrameIntoTheRamp", 208, 1, true, 1},
        SwitchCase{"AgainAtTheRampsEnd", 208, Ramp - 1, true, 13},
        SwitchCase{"AgainBeforeTheSecondWasHeard", 208, 0, true, 256}),
    testing::CaseName{});

// Sounds of constant level, switched again and again, also faster than the
// ramp: the gains of all that sounds add up to at most 1 however often it
// changes, so the output stays between the lowest and the highest level
// (silence, before the first sound, included), and between sounds of one
// level nothing is heard of the switches.
struct PeakCase {
  const char* name;
  std::vector<float> levels;  // cycled through, one sound per level
  std::size_t every;          // frames between two switches
};

class Peaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(Peaks, NeverBeyondTheSoundsLevels) {
  const PeakCase& c = GetParam();
  std::vector<std::vector<float>> sounds;
  for (float level : c.levels) sounds.push_back(Constant(100, level));
  VoiceMixer mixer(1, Ramp);
  std::vector<float> out;
  for (std::size_t k = 0; k < 40; ++k) {
    mixer.Replace(sounds[k % sounds.size()]);
    RenderInto(mixer, c.every, 64, out);
  }
  RenderInto(mixer, 2 * Ramp, 64, out);

  const float low = std::min(0.0f, *std::min_element(c.levels.begin(), c.levels.end()));
  const float high = std::max(0.0f, *std::max_element(c.levels.begin(), c.levels.end()));
  const bool oneLevel = std::all_of(c.levels.begin(), c.levels.end(), [&](float l) { return l == c.levels[0]; });
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_GE(out[i], low - 1e-6f) << "frame " << i;
    ASSERT_LE(out[i], high + 1e-6f) << "frame " << i;
    if (oneLevel && i >= Ramp) {
      ASSERT_NEAR(out[i], c.levels[0], 1e-6f) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Peaks,
    ::testing::Values(PeakCase{"OppositeSigns", {0.9f, -0.9f}, 2 * Ramp},
                      PeakCase{"OppositeSignsDuringTheRamp", {1.0f, -1.0f}, Ramp / 3},
                      PeakCase{"SameSign", {0.9f, 0.9f}, 2 * Ramp},
                      PeakCase{"SameSignDuringTheRamp", {0.9f, 0.9f}, Ramp / 3},
                      PeakCase{"SameSignEveryFrame", {1.0f, 1.0f}, 1},
                      PeakCase{"SameSignJustAfterTheRamp", {1.0f, 1.0f}, Ramp + 1},
                      PeakCase{"ThreeLevelsEverySevenFrames", {1.0f, -0.6f, 0.3f}, 7},
                      PeakCase{"LoudAndQuietDuringTheRamp", {1.0f, 0.2f}, 50}),
    testing::CaseName{});

TEST(Voice, ASoundReplacedBeforeItWasHeardIsNeverHeard) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> up = Constant(10, 0.5f);
  const std::vector<float> down = Constant(10, -1.0f);
  std::vector<float> out;
  mixer.Replace(up);
  RenderInto(mixer, 20, 20, out);
  mixer.Replace(down);  // replaced before any frame of it was rendered
  mixer.Replace({});
  RenderInto(mixer, Ramp + 20, 64, out);
  for (float s : out) ASSERT_GE(s, 0.0f);
  EXPECT_EQ(out.back(), 0.0f);
}

TEST(Voice, NoRampCutsAtOnce) {
  VoiceMixer mixer(1, 0);
  const std::vector<float> a = Constant(4, 0.5f);
  const std::vector<float> b = Constant(4, 0.25f);
  std::vector<float> out;
  mixer.Replace(a);
  RenderInto(mixer, 2, 2, out);
  mixer.Replace(b);
  RenderInto(mixer, 2, 2, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f}));
}

}  // namespace
}  // namespace tavlinor
