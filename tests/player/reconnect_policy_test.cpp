// The rules for keeping an audio device, driven with a clock of the test's
// own: no SDL, no device, no waiting.
#include "reconnect_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using Action = ReconnectPolicy::Action;
using Notice = ReconnectPolicy::Notice;
using Names = std::vector<std::string>;

// A watch and its clock, with the render count and the output's state as
// the test sets them. It starts with an output that opened at the first
// look and has played for a second.
class Watch : public ::testing::Test {
 protected:
  using Clock = ReconnectPolicy::Clock;

  void SetUp() override {
    ASSERT_EQ(Look().action, Action::Open) << "the first look opens";
    Open();
    ASSERT_EQ(Play(1s).action, Action::None);
  }

  ReconnectPolicy::Verdict Look(bool requested = false) {
    ReconnectPolicy::Look look;
    look.now = now_;
    look.failed = failed_;
    look.callbacks = callbacks_;
    look.requested = requested;
    look.reportsLoss = reportsLoss_;
    look.better = better_;
    look.quiet = quiet_;
    return watch_.See(look);
  }
  // Render calls every 5 ms over `span`, looking every 100 ms; returns the
  // first verdict with an action or a notice, or a quiet one.
  ReconnectPolicy::Verdict Play(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 100ms) {
      now_ += 100ms;
      callbacks_ += 20;
      if (const auto v = Look(); v.action != Action::None || v.notice != Notice::None) return v;
    }
    return {};
  }
  void Close() {
    watch_.Closed();
    failed_ = false;
  }
  void Open() { watch_.Opened(now_, callbacks_); }

  Clock::time_point now_ = Clock::time_point{} + 1h;
  bool failed_ = false;
  bool reportsLoss_ = false;
  bool better_ = false;
  bool quiet_ = false;
  std::uint64_t callbacks_ = 7;
  ReconnectPolicy watch_;
};

TEST_F(Watch, APlayingDeviceIsKept) {
  const auto v = Play(10s);
  EXPECT_EQ(v.action, Action::None);
  EXPECT_EQ(v.notice, Notice::None);
}

TEST_F(Watch, ADeviceThatSaysItFailedIsLost) {
  failed_ = true;
  const auto v = Look();
  EXPECT_EQ(v.action, Action::Close);
  EXPECT_EQ(v.notice, Notice::Lost);
}

// How long an open output may go without a render call before it counts as
// lost: StallLimit once it plays steadily (calls seen at two looks in a
// row), StartGrace before (a sink slow to start is not closed and reopened
// in a loop; SDL's pulseaudio driver calls once to fill its buffer and then
// waits for the sink), and never for an output that reports its own loss.
enum class Before { Nothing, OneCall, ShortPlay, LongPlay };
struct StallCase {
  const char* name;
  Before before;                  // since the open: no call, one call, 300 ms of play, or play past the start
  std::chrono::milliseconds gap;  // since the last call, or since the open
  bool failed;                    // the output says so
  bool reportsLoss;               // the output reports its own loss
  Action action;
};

// An output lost and opened again, as after a server restart, then rendered
// as `before` says.
class Reopened : public Watch {
 protected:
  void Reopen(Before before, bool reportsLoss) {
    failed_ = true;
    ASSERT_EQ(Look().action, Action::Close);
    Close();
    now_ += ReconnectPolicy::RetryInterval;
    ASSERT_EQ(Look().action, Action::Open);
    Open();
    reportsLoss_ = reportsLoss;
    switch (before) {
      case Before::Nothing: break;
      case Before::OneCall:
        now_ += 10ms;
        ++callbacks_;
        ASSERT_EQ(Look().action, Action::None);
        break;
      case Before::ShortPlay:
        Play(100ms);  // the return is news: Play stops there
        ASSERT_EQ(Play(300ms).action, Action::None);
        break;
      case Before::LongPlay:
        Play(100ms);  // the return is news: Play stops there
        ASSERT_EQ(Play(ReconnectPolicy::StartGrace + 300ms).action, Action::None);
        break;
    }
  }
};

class Stall : public Reopened, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, IsALossOnlyPastItsLimit) {
  ASSERT_NO_FATAL_FAILURE(Reopen(GetParam().before, GetParam().reportsLoss));
  now_ += GetParam().gap;
  failed_ = GetParam().failed;
  EXPECT_EQ(Look().action, GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    ReconnectPolicy, Stall,
    ::testing::Values(
        StallCase{"PlayingJustInsideTheLimit", Before::LongPlay, ReconnectPolicy::StallLimit - 1ms, false, false,
                  Action::None},
        StallCase{"PlayingThenStoppedAtTheLimit", Before::LongPlay, ReconnectPolicy::StallLimit, false, false,
                  Action::Close},
        StallCase{"NotYetCalledPastTheStallLimit", Before::Nothing, ReconnectPolicy::StallLimit, false, false,
                  Action::None},
        StallCase{"NotYetCalledJustInsideTheGrace", Before::Nothing, ReconnectPolicy::StartGrace - 1ms, false, false,
                  Action::None},
        StallCase{"NeverCalledWithinTheGrace", Before::Nothing, ReconnectPolicy::StartGrace, false, false,
                  Action::Close},
        StallCase{"OneCallThenWaitingForTheSink", Before::OneCall, ReconnectPolicy::StartGrace - 1ms, false, false,
                  Action::None},
        StallCase{"OneCallThenNothingForTheGrace", Before::OneCall, ReconnectPolicy::StartGrace, false, false,
                  Action::Close},
        StallCase{"PlayingBrieflyThenStopped", Before::ShortPlay, ReconnectPolicy::StallLimit, false, false,
                  Action::Close},
        StallCase{"FailedWithinTheGrace", Before::Nothing, 10ms, true, false, Action::Close},
        StallCase{"ReportingItsLossNeverCalled", Before::Nothing, 10 * ReconnectPolicy::StartGrace, false, true,
                  Action::None},
        StallCase{"ReportingItsLossPaused", Before::LongPlay, 10 * ReconnectPolicy::StartGrace, false, true,
                  Action::None},
        StallCase{"ReportingItsLossFailed", Before::LongPlay, 10ms, true, true, Action::Close}),
    testing::CaseName{});

// Whether the open output may be put to sleep: not while one that cannot
// tell of its loss has stood still for StallLimit after it was heard, even
// before it played steadily (a server that stops right after the first
// note), since asleep it would never be judged lost, and the sound in
// progress would never come back; it is judged first.
struct SleepCase {
  const char* name;
  Before before;                  // since the open, as above
  std::chrono::milliseconds gap;  // since the last call, or since the open
  bool reportsLoss;
  bool maySleep;
};

class SleepWhileInDoubt : public Reopened, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepWhileInDoubt, WaitsForTheVerdictOnAnOutputThatStoodStill) {
  ASSERT_NO_FATAL_FAILURE(Reopen(GetParam().before, GetParam().reportsLoss));
  now_ += GetParam().gap;
  EXPECT_EQ(watch_.MaySleep(now_, reportsLoss_), GetParam().maySleep);
}

INSTANTIATE_TEST_SUITE_P(
    ReconnectPolicy, SleepWhileInDoubt,
    ::testing::Values(
        SleepCase{"PlayingSteadily", Before::LongPlay, ReconnectPolicy::StallLimit - 1ms, false, true},
        SleepCase{"StoppedAfterPlayingSteadily", Before::LongPlay, ReconnectPolicy::StallLimit, false, false},
        SleepCase{"StoppedRightAfterItWasFirstHeard", Before::OneCall, ReconnectPolicy::StallLimit, false, false},
        SleepCase{"StoppedAfterAShortPlay", Before::ShortPlay, ReconnectPolicy::StallLimit, false, false},
        SleepCase{"NeverCalledYet", Before::Nothing, ReconnectPolicy::StartGrace - 1ms, false, true},
        SleepCase{"ReportingItsLossStoppedLong", Before::LongPlay, 10 * ReconnectPolicy::StartGrace, true, true}),
    testing::CaseName{});

// After a loss: open again, at once when the last open was long ago, then
// at most once per RetryInterval, requests or not, until one opens; the
// user hears of the loss once and of the return once.
TEST_F(Watch, ALostDeviceIsOpenedAgainAtMostOnceASecond) {
  Play(5s);
  failed_ = true;
  ASSERT_EQ(Look().action, Action::Close);
  Close();
  EXPECT_EQ(Look().action, Action::Open) << "the last open was long ago";
  EXPECT_EQ(watch_.OpenFailed(now_), Notice::None) << "the user was told of the loss";

  int opens = 0;
  for (int i = 0; i < 50; ++i) {  // five seconds, a request at every look
    now_ += 100ms;
    const auto v = Look(true);
    EXPECT_EQ(v.notice, Notice::None);
    if (v.action == Action::Open) {
      ++opens;
      EXPECT_EQ(watch_.OpenFailed(now_), Notice::None);
    }
  }
  EXPECT_EQ(opens, 5);

  now_ += ReconnectPolicy::RetryInterval;
  ASSERT_EQ(Look().action, Action::Open);
  Open();
  EXPECT_EQ(Look().notice, Notice::None) << "back only once sound flows";
  const auto v = Play(1s);
  EXPECT_EQ(v.action, Action::None);
  EXPECT_EQ(v.notice, Notice::Back);
  EXPECT_EQ(Play(5s).notice, Notice::None) << "said once";
}

// On a fallback: back to the better output once it may open and nothing
// sounds; after a failed try, the next waits ReturnBackoff, then twice that
// (up to MaxReturnBackoff), unless the better output stops and starts being
// openable again (its server came back), which makes it worth a try at once.
TEST_F(Watch, GoesBackToABetterOutputInAPauseAndBacksOffWhenItFails) {
  better_ = true;
  EXPECT_EQ(Play(1s).action, Action::None) << "not while it sounds";
  quiet_ = true;
  ASSERT_EQ(Look().action, Action::Return);
  watch_.ReturnFailed(now_, callbacks_);
  // The times of the next tries over a minute, each failing.
  std::vector<std::chrono::milliseconds> gaps;
  auto last = now_;
  for (int i = 0; i < 600; ++i) {
    now_ += 100ms;
    callbacks_ += 20;
    if (Look().action == Action::Return) {
      gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - last));
      last = now_;
      watch_.ReturnFailed(now_, callbacks_);
    }
  }
  ASSERT_GE(gaps.size(), 4u);
  EXPECT_EQ(gaps[0], ReconnectPolicy::ReturnBackoff);
  EXPECT_EQ(gaps[1], 2 * ReconnectPolicy::ReturnBackoff);
  for (std::size_t i = 2; i < gaps.size(); ++i) EXPECT_EQ(gaps[i], ReconnectPolicy::MaxReturnBackoff) << i;

  better_ = false;
  EXPECT_EQ(Look().action, Action::None);
  better_ = true;
  ASSERT_EQ(Look().action, Action::Return) << "openable again: at once";
  watch_.Returned(now_, callbacks_);
  EXPECT_EQ(Play(1s).notice, Notice::None) << "a return is no news";
}

// An output that opens but never plays (a server still starting up) is
// closed after the grace and tried again without telling the user anything
// new.
TEST_F(Watch, ADeviceThatOpensButNeverPlaysIsTriedAgainQuietly) {
  failed_ = true;
  ASSERT_EQ(Look().notice, Notice::Lost);
  Close();
  for (int attempt = 0; attempt < 3; ++attempt) {
    now_ += ReconnectPolicy::RetryInterval;
    ASSERT_EQ(Look().action, Action::Open);
    Open();
    now_ += ReconnectPolicy::StartGrace;
    const auto v = Look();
    EXPECT_EQ(v.action, Action::Close);
    EXPECT_EQ(v.notice, Notice::None);
    Close();
  }
}

// The first attempt opens nothing: the user is told once, and the watch
// waits for a request before it tries again.
TEST(ReconnectPolicyWithoutDevice, WaitsForARequestBeforeTrying) {
  using Clock = ReconnectPolicy::Clock;
  Clock::time_point now{};
  ReconnectPolicy watch;
  ASSERT_EQ(watch.See({now, false, 0, false}).action, Action::Open) << "the first look opens";
  EXPECT_TRUE(watch.FirstAttempt());
  EXPECT_EQ(watch.OpenFailed(now), Notice::NoDevice);
  EXPECT_FALSE(watch.FirstAttempt());
  for (int i = 0; i < 30; ++i) {
    now += 100ms;
    EXPECT_EQ(watch.See({now, false, 0, false}).action, Action::None) << "nothing to play yet";
  }
  now += 100ms;
  EXPECT_EQ(watch.See({now, false, 0, true}).action, Action::Open);
  EXPECT_EQ(watch.OpenFailed(now), Notice::None) << "said once";
  // Tried again without further requests: the request is still waiting.
  now += ReconnectPolicy::RetryInterval;
  ASSERT_EQ(watch.See({now, false, 0, false}).action, Action::Open);
  watch.Opened(now, 0);
  now += 100ms;
  const auto v = watch.See({now, false, 20, false});
  EXPECT_EQ(v.notice, Notice::Back) << "the user was told at the start that there is no sound";
}

TEST(ReconnectPolicyWithoutDevice, ARequestSoonAfterTheFailedStartWaitsForTheInterval) {
  using Clock = ReconnectPolicy::Clock;
  const Clock::time_point start{};
  ReconnectPolicy watch;
  ASSERT_EQ(watch.See({start, false, 0, false}).action, Action::Open);
  watch.OpenFailed(start);
  EXPECT_EQ(watch.See({start + 10ms, false, 0, true}).action, Action::None);
  EXPECT_EQ(watch.See({start + ReconnectPolicy::RetryInterval, false, 0, false}).action, Action::Open);
}

// A first open that works is no news; an output that opens and never
// plays is then lost after the grace.
TEST(ReconnectPolicyFirstOpen, SaysNothingUntilTheOutputIsLost) {
  using Clock = ReconnectPolicy::Clock;
  const Clock::time_point start{};
  ReconnectPolicy watch;
  ASSERT_EQ(watch.See({start, false, 0, false}).action, Action::Open);
  watch.Opened(start, 0);
  EXPECT_EQ(watch.See({start + 100ms, false, 3, false}).notice, Notice::None);
  const auto v = watch.See({start + 100ms + ReconnectPolicy::StartGrace, false, 3, false});
  EXPECT_EQ(v.action, Action::Close);
  EXPECT_EQ(v.notice, Notice::Lost);
}

}  // namespace
}  // namespace tavlinor
