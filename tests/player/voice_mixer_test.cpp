// The looping voice, rendered offline: frames in, frames out, compared exactly.
#include "voice_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavlinor {
namespace {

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

struct LoopCase {
  const char* name;
  int channels;
  std::size_t soundFrames;
  std::size_t blockFrames;
  std::size_t totalFrames;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class Looping : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Looping, RepeatsTheSoundFromItsFirstFrameWithoutEnd) {
  const LoopCase& c = GetParam();
  const auto ch = static_cast<std::size_t>(c.channels);
  const std::vector<float> sound = Distinct(c.soundFrames * ch, 0.25f);
  VoiceMixer mixer(c.channels, Ramp);
  mixer.Replace(sound);
  std::vector<float> out;
  RenderInto(mixer, c.totalFrames, c.blockFrames, out);
  ASSERT_EQ(out.size(), c.totalFrames * ch);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], sound[i % sound.size()]) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Looping,
    ::testing::Values(LoopCase{"WrapsInsideABlock", 1, 5, 3, 17},
                      LoopCase{"BlockLongerThanTheSound", 1, 3, 8, 40},
                      LoopCase{"BlockAnExactMultiple", 1, 4, 8, 32},
                      LoopCase{"SoundAnExactMultipleOfTheBlock", 1, 512, 256, 2048},
                      LoopCase{"OneFrameSound", 1, 1, 7, 21},
                      LoopCase{"SingleFrameBlocks", 1, 6, 1, 20},
                      LoopCase{"StereoWraps", 2, 5, 3, 17},
                      LoopCase{"StereoBlockLongerThanTheSound", 2, 3, 256, 512}),
    [](const auto& test) { return std::string(test.param.name); });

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
  mixer.Replace(sound);
  std::vector<float> buffer(5, 99.0f);  // two frames and half a frame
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

TEST(Voice, TheNewSoundStartsAtItsFirstFrameAtOnce) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> silence = Constant(50, 0.0f);
  const std::vector<float> next = Distinct(70, 0.3f);
  std::vector<float> out;
  mixer.Replace(silence);
  RenderInto(mixer, 33, 8, out);
  mixer.Replace(next);
  out.clear();
  RenderInto(mixer, 300, 8, out);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], next[i % next.size()]) << i;
}

TEST(Voice, TheOutgoingSoundFadesOutOverTheRampWhileItGoesOnLooping) {
  VoiceMixer mixer(1, Ramp);
  const std::vector<float> outgoing = Distinct(50, 0.25f);  // wraps during the ramp
  const std::vector<float> next = Distinct(30, -0.75f);
  std::vector<float> out;
  mixer.Replace(outgoing);
  const std::size_t heard = 37;
  RenderInto(mixer, heard, 256, out);
  mixer.Replace(next);
  out.clear();
  RenderInto(mixer, Ramp + 100, 256, out);

  float previousGain = 1.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float rest = out[i] - next[i % next.size()];
    if (i >= Ramp) {
      ASSERT_EQ(rest, 0.0f) << "frame " << i << ": the ramp lasts " << Ramp << " frames";
      continue;
    }
    // What remains is the outgoing sound, continuing where it was, at a gain
    // that only falls.
    const float gain = rest / outgoing[(heard + i) % outgoing.size()];
    ASSERT_LE(gain, previousGain + 1e-5f) << i;
    ASSERT_GE(gain, -1e-5f) << i;
    previousGain = gain;
  }
  EXPECT_GT((out[0] - next[0]) / outgoing[heard % outgoing.size()], 0.99f) << "starts from full level";
  EXPECT_LT(previousGain, 0.01f) << "ends near silence";
}

TEST(Voice, ASwitchAtFullLevelRampsInsteadOfJumping) {
  for (float level : {1.0f, -1.0f}) {
    VoiceMixer mixer(1, Ramp);
    const std::vector<float> loud = Constant(100, level);
    std::vector<float> out;
    mixer.Replace(loud);
    RenderInto(mixer, 10, 10, out);
    mixer.Replace({});
    RenderInto(mixer, Ramp + 10, 64, out);
    EXPECT_LE(LargestStep(out), RampSlope * 1.001f) << "a cut would step by 1";
    EXPECT_EQ(out.back(), 0.0f);
  }
}

struct SwitchCase {
  const char* name;
  std::size_t firstHeard;   // frames of the first sound rendered before switching
  std::size_t secondHeard;  // frames of the second sound rendered after that
  bool switchAgain;         // whether a third sound then replaces the second
  std::size_t block;        // frames per rendered block
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class Switching : public ::testing::TestWithParam<SwitchCase> {};

// Sines that start at zero are continuous at their own start, so the only
// steps in the sum come from the sounds themselves and from the ramps.
TEST_P(Switching, TheSumStaysContinuous) {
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

  const float ownSteps = LargestStep(a) + LargestStep(b) + LargestStep(d);
  EXPECT_LE(LargestStep(out), ownSteps + 2 * 0.9f * RampSlope)
      << "a cut near a peak steps by about 0.9";
  // One ramp after the last switch, only the last sound remains.
  for (std::size_t i = lastStart + Ramp; i < out.size(); ++i) {
    ASSERT_EQ(out[i], (*last)[i - lastStart]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, Switching,
    ::testing::Values(
        // 750 Hz peaks at frame 16 of its 64.
        SwitchCase{"OnceAtAPeak", 16, 0, false, 256},
        SwitchCase{"OnceAtAPeakInSmallBlocks", 80, 0, false, 7},
        SwitchCase{"AgainDuringTheRamp", 16, 40, true, 256},
        SwitchCase{"AgainOneFrameIntoTheRamp", 16, 1, true, 1},
        SwitchCase{"AgainAtTheRampsEnd", 16, Ramp - 1, true, 13},
        SwitchCase{"AgainBeforeTheSecondWasHeard", 16, 0, true, 256}),
    [](const auto& test) { return std::string(test.param.name); });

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
