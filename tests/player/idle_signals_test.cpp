// What the output's rules are told of the user and the sound (IdleSignals),
// gathered from the threads that know it: no SDL, no output, no waiting.
#include "idle_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavlinor {
namespace {

using namespace std::chrono_literals;

// What each thread tells reaches the next look, and only that one; where
// the pointer is stays until it moves.
TEST(IdleSignals, EachLookTakesWhatHappenedSinceTheLast) {
  IdleSignals signals;
  const OutputRules::Time t{1h};
  const auto expect = [&](bool inside, bool crossed, bool requested, bool sounded, const char* when) {
    const OutputRules::User look = signals.Take(t);
    EXPECT_EQ(look.inside, inside) << when;
    EXPECT_EQ(look.crossed, crossed) << when;
    EXPECT_EQ(look.requested, requested) << when;
    EXPECT_EQ(look.sounded, sounded) << when;
  };
  expect(false, false, false, false, "at first");
  signals.PointerEntered();
  signals.Requested();
  expect(true, true, true, false, "after entering and a request");
  expect(true, false, false, false, "the look after that");
  signals.PointerLeft();
  signals.PointerEntered();
  signals.PointerLeft();
  expect(false, true, false, false, "after a visit");
}

TEST(IdleSignals, OnlyABlockWithSomethingInItSounds) {
  const struct {
    const char* what;
    std::vector<float> block;
    bool sounded;
  } cases[] = {
      {"silence", std::vector<float>(256, 0.0f), false},
      {"negative zeros", std::vector<float>(256, -0.0f), false},
      {"an empty block", {}, false},
      {"one faint frame at the end", [] {
         std::vector<float> b(256, 0.0f);
         b.back() = 1e-7f;
         return b;
       }(), true},
      {"a negative first frame", [] {
         std::vector<float> b(256, 0.0f);
         b.front() = -0.5f;
         return b;
       }(), true},
  };
  for (const auto& c : cases) {
    IdleSignals signals;
    signals.Rendered(c.block);
    EXPECT_EQ(signals.Take(OutputRules::Clock::time_point{}).sounded, c.sounded) << c.what;
    EXPECT_FALSE(signals.Take(OutputRules::Clock::time_point{}).sounded) << c.what << ", looked at again";
  }
}

// The latest audible block is timed on the render thread, so a rare look
// still knows when the sound was.
TEST(IdleSignals, TheLatestSoundIsTimed) {
  IdleSignals signals;
  const std::vector<float> loud(256, 0.5f);
  const auto before = OutputRules::Clock::now();
  signals.Rendered(loud);
  const auto after = OutputRules::Clock::now();
  signals.Rendered(std::vector<float>(256, 0.0f));
  const OutputRules::User look = signals.Take(after + 1h);
  ASSERT_TRUE(look.sounded);
  EXPECT_GE(look.soundedAt, before);
  EXPECT_LE(look.soundedAt, after);
  signals.Rendered(loud);
  EXPECT_EQ(signals.Take(before).soundedAt, before) << "never after the look";
}

// Crossings and requests are timed where they happen too, so a look long
// after them still counts the quiet from them.
TEST(IdleSignals, TheLatestCrossingOrRequestIsTimed) {
  const std::pair<const char*, void (*)(IdleSignals&)> tells[] = {
      {"entering", [](IdleSignals& s) { s.PointerEntered(); }},
      {"leaving", [](IdleSignals& s) { s.PointerLeft(); }},
      {"a request", [](IdleSignals& s) { s.Requested(); }},
  };
  for (const auto& [what, tell] : tells) {
    IdleSignals signals;
    const auto before = OutputRules::Clock::now();
    tell(signals);
    const auto after = OutputRules::Clock::now();
    const OutputRules::User look = signals.Take(after + 1h);
    EXPECT_GE(look.activityAt, before) << what;
    EXPECT_LE(look.activityAt, after) << what;
    tell(signals);
    EXPECT_EQ(signals.Take(before).activityAt, before) << what << ": never after the look";
  }
}

}  // namespace
}  // namespace tavlinor
