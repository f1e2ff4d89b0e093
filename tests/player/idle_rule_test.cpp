// When the sound output may sleep, driven with a clock of the test's own: no
// SDL, no output, no waiting.
#include "idle_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;

// One look at `ms` after the rule was made, what it tells, and the verdict
// expected.
struct Step {
  int ms;
  bool inside = false;
  bool crossed = false;
  bool requested = false;
  bool sounded = false;
  bool awake = false;
  int soundedMs = -1;  // when the latest audible block was rendered; -1: at the look
  int activityMs = -1;  // when the latest crossing or request was; -1: at the look
  // When the rule would sleep if nothing happened; -1: never (the pointer inside).
  int sleepAtMs = -2;  // -2: not checked
};

struct RuleCase {
  const char* name;
  std::vector<Step> steps;
};

class Rule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rule, SleepsOnlyWhileNobodyCanPlayAndNothingSounds) {
  const IdleRule::Clock::time_point start{1h};
  IdleRule rule(start);
  for (const Step& s : GetParam().steps) {
    IdleRule::Look look;
    look.now = start + std::chrono::milliseconds(s.ms);
    look.inside = s.inside;
    look.crossed = s.crossed;
    look.requested = s.requested;
    look.sounded = s.sounded;
    look.soundedAt = s.soundedMs < 0 ? look.now : start + std::chrono::milliseconds(s.soundedMs);
    look.activityAt = s.activityMs < 0 ? look.now : start + std::chrono::milliseconds(s.activityMs);
    EXPECT_EQ(rule.See(look), s.awake) << "at " << s.ms << " ms";
    EXPECT_EQ(rule.Awake(), s.awake) << "at " << s.ms << " ms";
    if (s.sleepAtMs == -1) {
      EXPECT_EQ(rule.SleepAt(), std::nullopt) << "at " << s.ms << " ms";
    }
    if (s.sleepAtMs >= 0) {
      EXPECT_EQ(rule.SleepAt(), start + std::chrono::milliseconds(s.sleepAtMs)) << "at " << s.ms << " ms";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdleRule, Rule,
    ::testing::Values(
        RuleCase{"StartedWithThePointerElsewhereSleepsAfterTheLimit",
                 {{.ms = 100, .awake = true}, {.ms = 2999, .awake = true}, {.ms = 3000}, {.ms = 60000}}},
        RuleCase{"AwakeWhileThePointerIsInsideHoweverLongNothingSounds",
                 {{.ms = 500, .inside = true, .crossed = true, .awake = true},
                  {.ms = 60000, .inside = true, .awake = true}}},
        RuleCase{"LeavingStartsTheCount",
                 {{.ms = 500, .inside = true, .crossed = true, .awake = true},
                  {.ms = 10000, .crossed = true, .awake = true},
                  {.ms = 12999, .awake = true},
                  {.ms = 13000}}},
        RuleCase{"EnteringWakesAtOnce",
                 {{.ms = 3000}, {.ms = 20000, .inside = true, .crossed = true, .awake = true}}},
        RuleCase{"AVisitInAndOutBetweenTwoLooksWakesItForTheLimit",
                 {{.ms = 3000}, {.ms = 20000, .crossed = true, .awake = true}, {.ms = 22999, .awake = true},
                  {.ms = 23000}}},
        RuleCase{"ARequestWakesItAndItsSoundKeepsItAwake",
                 {{.ms = 3000},
                  {.ms = 20000, .requested = true, .awake = true},
                  {.ms = 20100, .sounded = true, .awake = true},
                  {.ms = 40000, .sounded = true, .awake = true},
                  {.ms = 42999, .awake = true},
                  {.ms = 43000}}},
        RuleCase{"ARequestThatGivesNoSoundKeepsItAwakeForTheLimitOnly",
                 {{.ms = 3000}, {.ms = 20000, .requested = true, .awake = true}, {.ms = 22999, .awake = true},
                  {.ms = 23000}}},
        // The pointer leaves from a lever or the name plate: nothing silences
        // the note, and the output plays it on.
        RuleCase{"ANoteStillSoundingAfterLeavingKeepsItAwake",
                 {{.ms = 500, .inside = true, .crossed = true, .requested = true, .awake = true},
                  {.ms = 1000, .inside = true, .sounded = true, .awake = true},
                  {.ms = 2000, .crossed = true, .sounded = true, .awake = true},
                  {.ms = 30000, .sounded = true, .awake = true},
                  {.ms = 60000, .sounded = true, .awake = true}}},
        // From a key: the window silences the note as the pointer leaves;
        // its fade-out is the last thing heard.
        RuleCase{"LeavingFromAKeySleepsOnceTheFadeOutIsOver",
                 {{.ms = 500, .inside = true, .crossed = true, .requested = true, .awake = true},
                  {.ms = 2000, .crossed = true, .requested = true, .sounded = true, .awake = true},
                  {.ms = 2100, .sounded = true, .awake = true},
                  {.ms = 5099, .awake = true},
                  {.ms = 5100}}},
        // Looked at rarely (at the moment it would sleep), it counts the
        // quiet from the latest audible block, not from the look that saw it.
        RuleCase{"TheQuietCountsFromTheLatestSoundNotFromTheLook",
                 {{.ms = 500, .crossed = true, .requested = true, .awake = true, .sleepAtMs = 3500},
                  {.ms = 3500, .sounded = true, .awake = true, .soundedMs = 3400, .sleepAtMs = 6400},
                  {.ms = 6400, .sounded = true, .awake = true, .soundedMs = 4000, .sleepAtMs = 7000},
                  {.ms = 7000, .sleepAtMs = 7000}}},
        // The pointer leaves from a key and the look at leaving comes just
        // before the window's silencing request: the next look, at the
        // moment to sleep, sees that request, made 2 ms after leaving.
        RuleCase{"ARequestSeenLateCountsFromWhenItWasMade",
                 {{.ms = 500, .inside = true, .crossed = true, .requested = true, .awake = true},
                  {.ms = 10000, .crossed = true, .awake = true, .sleepAtMs = 13000},
                  {.ms = 13000,
                   .requested = true,
                   .sounded = true,
                   .awake = true,
                   .soundedMs = 10004,
                   .activityMs = 10002,
                   .sleepAtMs = 13004},
                  {.ms = 13004, .sleepAtMs = 13004}}},
        RuleCase{"AVisitSeenLateCountsFromWhenItWas",
                 {{.ms = 3000}, {.ms = 20000, .crossed = true, .awake = true, .activityMs = 19000, .sleepAtMs = 22000},
                  {.ms = 22000}}},
        RuleCase{"NoMomentToSleepWhileThePointerIsInside",
                 {{.ms = 100, .inside = true, .crossed = true, .awake = true, .sleepAtMs = -1},
                  {.ms = 9000, .inside = true, .sounded = true, .awake = true, .sleepAtMs = -1},
                  {.ms = 9500, .crossed = true, .awake = true, .soundedMs = 9400, .sleepAtMs = 12500}}},
        RuleCase{"InsideNothingElseCountsAndTheCountStartsAgainOnLeaving",
                 {{.ms = 100, .inside = true, .crossed = true, .requested = true, .sounded = true, .awake = true},
                  {.ms = 50000, .crossed = true, .awake = true},
                  {.ms = 52999, .awake = true},
                  {.ms = 53000}}}),
    testing::CaseName{});

// What each thread tells reaches the next look, and only that one; where
// the pointer is stays until it moves.
TEST(IdleSignals, EachLookTakesWhatHappenedSinceTheLast) {
  IdleSignals signals;
  const IdleRule::Clock::time_point t{1h};
  const auto expect = [&](bool inside, bool crossed, bool requested, bool sounded, const char* when) {
    const IdleRule::Look look = signals.Take(t);
    EXPECT_EQ(look.now, t) << when;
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
    EXPECT_EQ(signals.Take(IdleRule::Clock::time_point{}).sounded, c.sounded) << c.what;
    EXPECT_FALSE(signals.Take(IdleRule::Clock::time_point{}).sounded) << c.what << ", looked at again";
  }
}

// The latest audible block is timed on the render thread, so a rare look
// still knows when the sound was.
TEST(IdleSignals, TheLatestSoundIsTimed) {
  IdleSignals signals;
  const std::vector<float> loud(256, 0.5f);
  const auto before = IdleRule::Clock::now();
  signals.Rendered(loud);
  const auto after = IdleRule::Clock::now();
  signals.Rendered(std::vector<float>(256, 0.0f));
  const IdleRule::Look look = signals.Take(after + 1h);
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
    const auto before = IdleRule::Clock::now();
    tell(signals);
    const auto after = IdleRule::Clock::now();
    const IdleRule::Look look = signals.Take(after + 1h);
    EXPECT_GE(look.activityAt, before) << what;
    EXPECT_LE(look.activityAt, after) << what;
    tell(signals);
    EXPECT_EQ(signals.Take(before).activityAt, before) << what << ": never after the look";
  }
}

TEST(IdleRule, AwakeBeforeTheFirstLook) {
  IdleRule rule(IdleRule::Clock::time_point{1h});
  EXPECT_TRUE(rule.Awake());
}

}  // namespace
}  // namespace tavlinor
