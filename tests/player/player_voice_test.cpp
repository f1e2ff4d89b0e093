// The player's voice as an output renders it, offline: sounds handed over as
// a loader does, blocks rendered as the output's thread does, a reopen
// announced as the monitor does. No device, no threads.
#include "player_voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tavlinor {
namespace {

constexpr std::size_t Ramp = 144;
constexpr std::size_t Block = 256;

Sound MakeSound(const std::vector<float>& samples) {
  Sound s;
  s.storage.reset(static_cast<float*>(std::malloc(samples.size() * sizeof(float))), FreeMemory{});
  std::memcpy(s.storage.get(), samples.data(), samples.size() * sizeof(float));
  s.samples = std::span<const float>(s.storage.get(), samples.size());
  return s;
}

std::vector<float> Level(std::size_t frames, float level) { return std::vector<float>(frames, level); }

std::vector<float> RenderBlocks(PlayerVoice& voice, std::size_t blocks) {
  std::vector<float> out;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<float> block(Block, 99.0f);
    voice.Render(block);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(PlayerVoice, AHandedOverSoundStartsWithTheNextBlockAndLoops) {
  PlayerVoice voice(Ramp, 1000);
  const std::uint64_t r = voice.NewRequest();
  EXPECT_FALSE(voice.LoadOutcome(r).has_value());
  ASSERT_TRUE(voice.Offer(r, MakeSound(Level(100, 0.5f))));
  EXPECT_EQ(voice.LoadOutcome(r), true);
  EXPECT_FALSE(voice.FirstFrameTime(r).has_value()) << "not rendered yet";
  const std::vector<float> out = RenderBlocks(voice, 4);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_LT(out[0], 0.01f) << "fading in";
  for (std::size_t i = Ramp; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f) << i;
  EXPECT_TRUE(voice.FirstFrameTime(r).has_value());
}

// A sound loops from its loop's start, whether it comes whole or is handed
// over while being decoded (its loop's start then told by its progress once
// it is whole).
TEST(PlayerVoice, ASoundLoopsFromItsLoopStart) {
  std::vector<float> samples(300);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f + static_cast<float>(i) / 1024.0f;
  for (const bool decoded : {false, true}) {
    SCOPED_TRACE(decoded ? "handed over while decoded" : "whole");
    PlayerVoice voice(Ramp, 1000);
    Sound sound = MakeSound(samples);
    if (decoded) {
      sound.progress = std::make_shared<SoundProgress>();
      sound.progress->state.store(SoundProgress::State(samples.size(), true, 100));
    } else {
      sound.loopStart = 100;
    }
    ASSERT_TRUE(voice.Offer(voice.NewRequest(), sound));
    const std::vector<float> out = RenderBlocks(voice, 4);
    for (std::size_t i = Ramp; i < out.size(); ++i) {
      ASSERT_EQ(out[i], samples[i < 300 ? i : 100 + (i - 300) % 200]) << i;
    }
  }
}

// The latest request wins, and an older sound never follows a newer one:
// a sound handed over after a newer request was made is refused.
TEST(PlayerVoice, OnlyTheLatestRequestsSoundIsHandedOver) {
  PlayerVoice voice(Ramp, 1000000);
  const std::uint64_t first = voice.NewRequest();
  const std::uint64_t second = voice.NewRequest();
  EXPECT_FALSE(voice.Offer(first, MakeSound(Level(100, 0.25f))));
  EXPECT_FALSE(voice.LoadOutcome(first).has_value());
  std::vector<float> out = RenderBlocks(voice, 2);
  for (float v : out) ASSERT_EQ(v, 0.0f) << "the older sound never starts";
  ASSERT_TRUE(voice.Offer(second, MakeSound(Level(100, 0.5f))));
  EXPECT_FALSE(voice.Offer(first, MakeSound(Level(100, 0.25f)))) << "nor after the newer one";
  out = RenderBlocks(voice, 2);
  EXPECT_EQ(out.back(), 0.5f);
  // A file that gave no sound: silence, and its outcome says so.
  const std::uint64_t third = voice.NewRequest();
  ASSERT_TRUE(voice.Offer(third, std::nullopt));
  EXPECT_EQ(voice.LoadOutcome(third), false);
  out = RenderBlocks(voice, 2);
  EXPECT_EQ(out.back(), 0.0f);
}

// Two loaders hand over at once, around a new request: the older one has
// found its request still the latest, and is held there (the test hook)
// until the newer request's hand-over has returned, or for a second at
// most. Hand-overs happen one at a time, so the newer one waits for the
// older to finish and then replaces it: the newest sound is the one heard.
// Were they not (no lock), the newer one would pass while the older is held,
// and the older would then displace it from the slot: the older sound would
// play, and the newest would never start. The second's patience only
// matters with the lock, where the newer hand-over cannot return first.
TEST(PlayerVoice, TwoOverlappingHandOversAroundANewRequestLeaveTheNewest) {
  PlayerVoice voice(Ramp, 1000000);
  const std::uint64_t older = voice.NewRequest();
  std::atomic<bool> olderChecked{false}, newerReturned{false};
  voice.offerCheckedForTest = [&](std::uint64_t request) {
    if (request != older) return;
    olderChecked = true;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!newerReturned && std::chrono::steady_clock::now() < patience) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  bool olderTaken = false;
  std::thread first([&] { olderTaken = voice.Offer(older, MakeSound(Level(100, 0.25f))); });
  while (!olderChecked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t newer = voice.NewRequest();
  bool newerTaken = false;
  std::thread second([&] {
    newerTaken = voice.Offer(newer, MakeSound(Level(100, 0.5f)));
    newerReturned = true;
  });
  first.join();
  second.join();
  EXPECT_TRUE(olderTaken) << "it was the latest when it looked";
  EXPECT_TRUE(newerTaken);
  EXPECT_EQ(voice.LoadOutcome(newer), true);
  const std::vector<float> out = RenderBlocks(voice, 4);
  for (std::size_t i = Ramp; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f) << "frame " << i << ": not the newest";
  EXPECT_TRUE(voice.FirstFrameTime(newer).has_value());
}

// While a newer request loads, the sound in progress plays on for the wait,
// then fades out.
TEST(PlayerVoice, TheSoundInProgressWaitsForTheNextThenFadesOut) {
  PlayerVoice voice(Ramp, 2 * Block);
  const std::uint64_t r = voice.NewRequest();
  ASSERT_TRUE(voice.Offer(r, MakeSound(Level(100, 0.5f))));
  RenderBlocks(voice, 2);
  voice.NewRequest();
  const std::vector<float> out = RenderBlocks(voice, 4);
  for (std::size_t i = 0; i < 2 * Block; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  EXPECT_LT(out[2 * Block + Ramp - 1], 0.01f);
  EXPECT_EQ(out.back(), 0.0f);
}

// After the output opens again (the monitor calls ResumeAfterGap first), the sound
// in progress comes back rising from silence over the ramp, not at full
// level: no click.
TEST(PlayerVoice, AfterAReopenTheSoundInProgressFadesIn) {
  PlayerVoice voice(Ramp, 1000);
  const std::uint64_t r = voice.NewRequest();
  ASSERT_TRUE(voice.Offer(r, MakeSound(Level(100, 0.5f))));
  std::vector<float> out = RenderBlocks(voice, 4);
  ASSERT_EQ(out.back(), 0.5f);
  voice.ResumeAfterGap();
  out = RenderBlocks(voice, 2);
  EXPECT_LT(out[0], 0.01f) << "the first frame after the gap is faint";
  for (std::size_t i = 1; i < Ramp; ++i) ASSERT_GE(out[i], out[i - 1]) << i;
  EXPECT_GT(out[Ramp - 1], 0.49f);
  for (std::size_t i = Ramp; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f) << i;
}

}  // namespace
}  // namespace tavlinor
