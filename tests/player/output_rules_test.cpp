// The sound output's rules (output_rules.h) on a virtual clock: each case is
// a script of what happens (the pointer, requests, sound, outputs that fail,
// stall, appear and disappear) and what the player then does and says, at
// what time. The script runs through a small executor of the test's own that
// does what OutputMonitor does (looks at the rules' NextLook, or at once when
// something wakes it; carries out each action; tells the outcome), against
// outputs that only exist as a few flags. No thread, no waiting: the whole
// table runs in milliseconds.
#include "output_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "named_cases.h"
#include "output_times.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using namespace output_times;
using ms = std::chrono::milliseconds;
using Time = OutputRules::Time;
using Action = OutputRules::Action;

// An output as the script sees it.
struct Output {
  const char* name;
  bool reportsLoss = false;  // as the native PipeWire stream; else as SDL's drivers
  bool mayOpen = true;
  bool opens = true;
  ms openTakes = 0ms;  // how long its open blocks
  ms wakeTakes = 0ms;  // how long its SetActive(true) blocks
};

// What happens, at `at` after the start.
struct Step {
  enum Kind {
    Enter,           // the pointer enters the window
    Leave,           // ... and leaves it
    Request,         // a note is asked for
    SoundOn,         // the voice renders something audible from now on (while an output renders)
    SoundOff,        // ... and silence
    Fail,            // the open output says it is gone (and sends its notice, if it reports its loss)
    FailUnanswered,  // ... because its server stopped answering
    Stall,           // the open output stops calling its render function
    Unstall,         // ... and calls it again
    RenderOnce,      // one render call of a stalled output (a driver filling its buffer)
    MayOpen,         // outputs[output].mayOpen = value
    Opens,           // outputs[output].opens = value
  };
  ms at;
  Kind kind;
  std::size_t output = 0;
  bool value = true;
};

struct Case {
  const char* name;
  std::vector<Output> outputs;
  std::vector<Step> steps;
  ms end;
  std::vector<std::string> expected;  // "<ms> <what>", in order
};

constexpr std::size_t None = static_cast<std::size_t>(-1);

// The player as the test sees it: an executor like OutputMonitor, and the
// world it acts on.
class Player {
 public:
  Player(std::vector<Output> outputs, std::vector<Step> steps)
      : outputs_(std::move(outputs)), steps_(std::move(steps)), rules_(t0_) {
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  }

  // Runs until `end`; gives what the player did and said.
  std::vector<std::string> Until(ms end) {
    std::optional<Time> next = t0_;
    for (;;) {
      const Time due = next.value_or(Time::max());
      if (step_ < steps_.size() && t0_ + steps_[step_].at <= std::min(due, t0_ + end)) {
        Advance(t0_ + steps_[step_].at);
        if (!woken_) continue;
      } else if (due <= t0_ + end) {
        Advance(due);
      } else {
        break;
      }
      woken_ = false;
      Look();
      next = woken_ ? std::optional<Time>(now_) : rules_.NextLook();
    }
    return log_;
  }
  std::vector<std::string> Log() const { return log_; }
  // Looks made at or after `from` and before `to`.
  int LooksBetween(ms from, ms to) const {
    return static_cast<int>(std::count_if(looks_.begin(), looks_.end(), [&](Time t) {
      return t >= t0_ + from && t < t0_ + to;
    }));
  }
  const OutputRules& Rules() const { return rules_; }

 private:
  // Moves the clock to `to`, applying what happens on the way; `woken_`
  // tells whether something would have woken the executor.
  void Advance(Time to) {
    while (step_ < steps_.size() && t0_ + steps_[step_].at <= to) {
      const Step& step = steps_[step_++];
      Accumulate(t0_ + step.at);
      Apply(step);
    }
    Accumulate(to);
  }
  // The open output renders between now_ and `to` (one call a millisecond).
  void Accumulate(Time to) {
    if (to <= now_) return;
    if (Rendering()) {
      renders_ += static_cast<std::uint64_t>((to - now_) / 1ms);
      if (sounding_) lastAudible_ = to;
    }
    now_ = to;
  }
  bool Rendering() const { return open_ != None && active_ && !stalled_; }

  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::Enter:
      case Step::Leave:
        inside_ = step.kind == Step::Enter;
        crossed_ = true;
        activityAt_ = now_;
        // An exit always wakes the executor; an entry, as a request, only
        // one that sleeps or has no output.
        woken_ = woken_ || step.kind == Step::Leave || open_ == None || asleep_;
        break;
      case Step::Request:
        requested_ = true;
        activityAt_ = now_;
        woken_ = woken_ || open_ == None || asleep_;
        break;
      case Step::SoundOn:
        sounding_ = true;
        if (Rendering()) lastAudible_ = now_;
        break;
      case Step::SoundOff:
        sounding_ = false;
        break;
      case Step::Fail:
      case Step::FailUnanswered:
        if (open_ == None) break;
        failed_ = true;
        unanswered_ = step.kind == Step::FailUnanswered;
        woken_ = woken_ || outputs_[open_].reportsLoss;  // its notice
        break;
      case Step::Stall:
        stalled_ = true;
        break;
      case Step::Unstall:
        stalled_ = false;
        break;
      case Step::RenderOnce:
        if (open_ != None && active_) ++renders_;
        break;
      case Step::MayOpen:
        outputs_[step.output].mayOpen = step.value;
        break;
      case Step::Opens:
        outputs_[step.output].opens = step.value;
        break;
    }
  }

  bool AnyMayOpen(std::size_t to) const {
    for (std::size_t i = 0; i < to && i < outputs_.size(); ++i) {
      if (outputs_[i].mayOpen) return true;
    }
    return false;
  }
  // Tries outputs [0, to) in order, as OpenOne does; the clock moves by
  // each open's time.
  std::size_t OpenOne(std::size_t to) {
    for (std::size_t i = 0; i < to && i < outputs_.size(); ++i) {
      if (!outputs_[i].mayOpen) continue;
      Advance(now_ + outputs_[i].openTakes);
      if (outputs_[i].opens) return i;
    }
    return None;
  }
  void Say(const OutputRules::Notice& notice, const std::string& detail) {
    if (notice.kind == OutputRules::Notice::Kind::None) return;
    std::string line = OutputRules::Line(notice, detail);
    line = line.substr(std::string("tavlinor: ").size());
    line.pop_back();
    Note("say " + line);
  }
  void Note(const std::string& what) { log_.push_back(std::to_string((now_ - t0_) / 1ms) + " " + what); }
  void Play(std::size_t index) {
    open_ = index;
    active_ = index != None;
    asleep_ = false;
    failed_ = unanswered_ = false;  // a stall is the server's: it stays
  }

  void Look() {
    looks_.push_back(now_);
    OutputRules::Look look;
    look.now = now_;
    look.user.inside = inside_;
    look.user.crossed = std::exchange(crossed_, false);
    look.user.requested = std::exchange(requested_, false);
    look.user.activityAt = activityAt_;
    look.user.sounded = lastAudible_ > lastTake_;
    look.user.soundedAt = lastAudible_;
    lastTake_ = now_;
    look.renders = renders_;
    if (open_ != None) {
      look.failed = failed_;
      look.unanswered = unanswered_;
      look.better = open_ > 0 && AnyMayOpen(open_);
    } else {
      look.mayOpen = AnyMayOpen(outputs_.size());
    }
    const std::string looked = open_ != None ? outputs_[open_].name : "";
    OutputRules::Answer answer = rules_.See(look);
    for (;;) {
      Say(answer.notice, looked);
      switch (answer.action) {
        case Action::None:
          return;
        case Action::Open: {
          const std::size_t opened = OpenOne(outputs_.size());
          if (opened == None) {
            Note("open failed");
            answer = rules_.OpenFailed(now_);
            if (answer.notice.kind != OutputRules::Notice::Kind::None) {
              Say(answer.notice, "why");
              answer.notice = {};
            }
          } else {
            Play(opened);
            Note(std::string("open ") + outputs_[opened].name);
            answer = rules_.Opened({now_, renders_, opened, outputs_[opened].reportsLoss});
          }
          continue;
        }
        case Action::Close:
          Note(std::string("close ") + outputs_[open_].name);
          Play(None);
          answer = {};
          continue;
        case Action::Sleep:
          Note("sleep");
          asleep_ = true;
          active_ = false;
          answer = {};
          continue;
        case Action::Wake:
          asleep_ = false;
          Advance(now_ + outputs_[open_].wakeTakes);
          active_ = true;
          Note("wake");
          answer = rules_.Woke(now_, renders_);
          continue;
        case Action::Return: {
          const std::size_t was = open_;
          const std::size_t opened = OpenOne(was);
          if (opened == None) {
            Note("return failed");
            answer = rules_.ReturnFailed(now_);
            continue;
          }
          Play(opened);
          Note(std::string("return to ") + outputs_[opened].name);
          answer = rules_.Returned({now_, renders_, opened, outputs_[opened].reportsLoss});
          continue;
        }
      }
    }
  }

  const Time t0_ = Time{} + 1h;
  std::vector<Output> outputs_;
  std::vector<Step> steps_;
  std::size_t step_ = 0;
  OutputRules rules_;
  Time now_ = t0_;
  bool woken_ = false;
  std::vector<std::string> log_;
  std::vector<Time> looks_;

  // The world.
  std::size_t open_ = None;
  bool active_ = false, asleep_ = false, failed_ = false, unanswered_ = false, stalled_ = false;
  std::uint64_t renders_ = 0;
  bool sounding_ = false;
  Time lastAudible_{}, lastTake_{};
  bool inside_ = false, crossed_ = false, requested_ = false;
  Time activityAt_{};
};

// Outputs as the player's default order has them.
const Output Native{"native", true};
const Output Sdl{"sdl"};
Output Absent(Output o) {
  o.mayOpen = false;
  return o;
}
Output Refusing(Output o) {
  o.opens = false;
  return o;
}
Output SlowToWake(Output o, ms takes) {
  o.wakeTakes = takes;
  return o;
}

std::string At(ms t, const std::string& what) { return std::to_string(t.count()) + " " + what; }
const std::string LostGone = "say audio device lost (the output reports it gone); the instrument stays silent until it is back";
const std::string LostStalled = "say audio device lost (it stopped asking for sound); the instrument stays silent until it is back";
const std::string NoDevice = "say no audio device (why); the instrument stays silent until one appears";

class Rules : public ::testing::TestWithParam<Case> {};

TEST_P(Rules, DoAndSayWhatTheScriptExpects) {
  Player run(GetParam().outputs, GetParam().steps);
  EXPECT_EQ(run.Until(GetParam().end), GetParam().expected);
}

// Each kind of loss, and the start.
INSTANTIATE_TEST_SUITE_P(
    Losing, Rules,
    ::testing::Values(
        Case{"TheFirstLookOpensTheFirstOutputThatOpens",
             {Refusing(Native), Sdl},
             {{0ms, Step::Enter}},
             1s,
             {"0 open sdl", At(ReturnQuiet, "return failed")}},
        Case{"NoOutputSaysSoOnceAndTriesAgainOnlyWhenSoundIsWanted",
             {Refusing(Native)},
             {{5s, Step::Request}, {5100ms, Step::Request}, {7s, Step::Request}},
             8s,
             {"0 open failed", "0 " + NoDevice, "5000 open failed", "6000 open failed", "7000 open failed",
              "8000 open failed"}},
        Case{"AnOutputThatSaysItIsGoneIsClosedAndOpenedAgain",
             {Native},
             {{0ms, Step::Enter}, {2s, Step::Fail}},
             3s,
             {"0 open native", "2000 " + LostGone, "2000 close native", "2000 open native",
              At(2s + LookInterval, "say audio device back (native)")}},
        Case{"AServerThatStoppedAnsweringIsAStall",
             {Native},
             {{0ms, Step::Enter}, {2s, Step::FailUnanswered}},
             3s,
             {"0 open native", "2000 " + LostStalled, "2000 close native", "2000 open native",
              At(2s + LookInterval, "say audio device back (native)")}},
        Case{"ARenderStallOfAnOutputThatCannotTellIsALossPastTheStallLimit",
             {Sdl},
             {{0ms, Step::Enter}, {5s, Step::Stall}},
             7s,
             {"0 open sdl", At(5s + StallLimit, LostStalled), At(5s + StallLimit, "close sdl"),
              At(5s + StallLimit, "open sdl")}},
        Case{"AStallShorterThanTheLimitIsNoLoss",
             {Sdl},
             {{0ms, Step::Enter}, {5s, Step::Stall}, {5s + StallLimit - LookInterval, Step::Unstall}},
             7s,
             {"0 open sdl"}},
        Case{"AnOutputThatReportsItsLossIsNeverJudgedByItsRenderCalls",
             {Native},
             {{0ms, Step::Enter}, {5s, Step::Stall}},
             30s,
             {"0 open native"}},
        // Looks come at the executor's times; an output just opened gets the
        // start grace, not the stall limit.
        Case{"AnOutputThatNeverPlaysGetsTheStartGraceThenIsTriedAgainQuietly",
             {Sdl},
             {{0ms, Step::Enter}, {0ms, Step::Stall}},
             StartGrace + 1s,
             {"0 open sdl", At(StartGrace, LostStalled), At(StartGrace, "close sdl"), At(StartGrace, "open sdl")}},
        // A sink slow to resume: one render call as it opens (a driver filling
        // its buffer), a look with nothing, another call, then nothing for a
        // while: not playing steadily yet, so the start grace, not the stall
        // limit.
        Case{"ASinkSlowToResumeAfterOneRenderCallGetsTheStartGrace",
             {Sdl},
             {{0ms, Step::Enter},
              {0ms, Step::Stall},
              {50ms, Step::RenderOnce},
              {250ms, Step::RenderOnce},
              {2500ms, Step::Unstall}},
             5s,
             {"0 open sdl"}},
        // A lost output is opened again at most once per RetryInterval: a
        // server that flaps does not make the player spin.
        Case{"AServerThatFlapsIsOpenedAtMostOnceARetryInterval",
             {Native},
             {{0ms, Step::Enter},
              {100ms, Step::Fail},
              {200ms, Step::Fail},
              {300ms, Step::Fail},
              {1500ms, Step::Fail}},
             2s,
             {"0 open native", "100 " + LostGone, "100 close native", At(RetryInterval, "open native"),
              At(RetryInterval + LookInterval, "say audio device back (native)"), "1500 " + LostGone,
              "1500 close native", At(2 * RetryInterval, "open native")}},
        // The loss, the return of sound, then a second loss: each is said.
        Case{"EachLossAndEachReturnIsSaidOnce",
             {Native, Sdl},
             {{0ms, Step::Enter},
              {1s, Step::MayOpen, 0, false},
              {1s, Step::Fail},
              {3s, Step::Fail}},
             4s,
             {"0 open native", "1000 " + LostGone, "1000 close native", "1000 open sdl",
              At(1s + LookInterval, "say audio device back (sdl)"), "3000 " + LostGone, "3000 close sdl",
              "3000 open sdl", At(3s + LookInterval, "say audio device back (sdl)")}},
        // The first render call and a failure in one look: no "back"; the
        // real return of sound is.
        Case{"TheFirstSoundAndAFailureInOneLookSayNoFalseBack",
             {Sdl},
             {{0ms, Step::Enter},
              {1s, Step::Fail},  // lost: the reopen renders at once ...
              {1050ms, Step::Fail}},  // ... and fails before the next look
             2500ms,
             {"0 open sdl", "1000 " + LostGone, "1000 close sdl", "1000 open sdl", "1100 close sdl",
              At(RetryInterval * 2, "open sdl"), At(RetryInterval * 2 + LookInterval, "say audio device back (sdl)")}},
        // Without any server: no full open while none may open, a look a
        // second once sound is wanted, and a note asked for right after a
        // server appears opens at once.
        Case{"WithNoServerANoteRightAfterTheServerAppearsOpensAtOnce",
             {Absent(Native)},
             {{1s, Step::Request}, {5300ms, Step::MayOpen, 0, true}, {5400ms, Step::Request}},
             6s,
             {"0 open failed", "0 " + NoDevice, "5400 open native",
              At(5400ms + LookInterval, "say audio device back (native)")}}),
    testing::CaseName{});

// Going back to a better output.
INSTANTIATE_TEST_SUITE_P(
    Returning, Rules,
    ::testing::Values(
        Case{"GoesBackInAPauseOfTheReturnsQuietOnceTheFirstMayOpen",
             {Absent(Native), Sdl},
             {{0ms, Step::Enter}, {0ms, Step::SoundOn}, {2s, Step::MayOpen, 0, true}, {4s, Step::SoundOff}},
             6s,
             {"0 open sdl", At(4s + ReturnQuiet, "return to native")}},
        // Notes in a row with gaps shorter than the return's quiet: no
        // switch between them.
        Case{"NeverInAShortGapBetweenNotes",
             {Absent(Native), Sdl},
             {{0ms, Step::Enter},
              {0ms, Step::SoundOn},
              {1ms, Step::MayOpen, 0, true},
              {1s, Step::SoundOff},
              {1s + ReturnQuiet - 2 * LookInterval, Step::SoundOn},
              {2s, Step::SoundOff},
              {2s + ReturnQuiet - 2 * LookInterval, Step::SoundOn},
              {3s, Step::SoundOff}},
             5s,
             {"0 open sdl", At(3s + ReturnQuiet, "return to native")}},
        Case{"AFailedReturnKeepsTheOutputThatWorksAndBacksOff",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, true}},
             1s + ReturnBackoff + 2 * ReturnBackoff + 4 * ReturnBackoff + MaxReturnBackoff + 100ms,
             {"0 open sdl", "1000 return failed", At(1s + ReturnBackoff, "return failed"),
              At(1s + 3 * ReturnBackoff, "return failed"), At(1s + 7 * ReturnBackoff, "return failed"),
              At(1s + 7 * ReturnBackoff + MaxReturnBackoff, "return failed")}},
        Case{"AServerThatComesBackIsTriedAtOnceWhateverTheBackoff",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter},
              {1s, Step::MayOpen, 0, true},
              {1500ms, Step::MayOpen, 0, false},
              {2s, Step::Opens, 0, true},
              {2s, Step::MayOpen, 0, true}},
             3s,
             {"0 open sdl", "1000 return failed", "2000 return to native"}},
        // A request within the retry interval of a failed return (after
        // which the output that worked was lost) does not open at once.
        Case{"ARequestWithinTheRetryIntervalOfAFailedReturnDoesNotOpenAtOnce",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter},
              {2s, Step::MayOpen, 0, true},
              {2200ms, Step::Fail},
              {2300ms, Step::Request}},
             3500ms,
             {"0 open sdl", "2000 return failed", At(2200ms, LostGone), "2200 close sdl",
              At(2s + RetryInterval, "open sdl"), At(2s + RetryInterval + LookInterval, "say audio device back (sdl)")}},
        // An outage of the first output: one "lost", the fallback, one
        // "back", and the first again once its server is back.
        Case{"AfterAnOutageTheFirstPlaysAgainWithOneLostAndOneBack",
             {Native, Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, false}, {1s, Step::Fail}, {5s, Step::MayOpen, 0, true}},
             7s,
             {"0 open native", "1000 " + LostGone, "1000 close native", "1000 open sdl",
              "1100 say audio device back (sdl)", "5000 return to native"}}),
    testing::CaseName{});

// Sleeping and waking.
INSTANTIATE_TEST_SUITE_P(
    Sleeping, Rules,
    ::testing::Values(
        Case{"AProgramStartedWithThePointerElsewhereSleepsAfterTheQuietLimit",
             {Native},
             {},
             10s,
             {"0 open native", At(QuietLimit, "sleep")}},
        Case{"ThePointerInsideKeepsItAwake", {Native}, {{0ms, Step::Enter}}, 30s, {"0 open native"}},
        // The worst fault: after an entry and an exit the native output
        // must still sleep, or the sink never suspends.
        Case{"AfterAnEntryAndAnExitTheNativeOutputStillSleeps",
             {Native},
             {{1s, Step::Enter}, {5s, Step::Leave}},
             20s,
             {"0 open native", At(5s + QuietLimit, "sleep")}},
        Case{"AnEntryOrARequestWakesIt",
             {Native},
             {{10s, Step::Enter}, {12s, Step::Leave}, {20s, Step::Request}},
             25s,
             {"0 open native", At(QuietLimit, "sleep"), "10000 wake", At(12s + QuietLimit, "sleep"), "20000 wake",
              At(20s + QuietLimit, "sleep")}},
        Case{"ANoteThatSoundsKeepsItAwakeSilenceLetsItSleep",
             {Native},
             {{0ms, Step::Request}, {0ms, Step::SoundOn}, {8s, Step::SoundOff}},
             20s,
             {"0 open native", At(8s + QuietLimit, "sleep")}},
        Case{"ARequestThatGivesNoSoundKeepsItAwakeForTheQuietLimitOnly",
             {Native},
             {{2s, Step::Request}},
             10s,
             {"0 open native", At(2s + QuietLimit, "sleep")}},
        Case{"AVisitInAndOutWhileAsleepWakesItForTheQuietLimit",
             {Native},
             {{10s, Step::Enter}, {10010ms, Step::Leave}},
             20s,
             {"0 open native", At(QuietLimit, "sleep"), "10000 wake", At(10010ms + QuietLimit, "sleep")}},
        // A leave seen in the same look as an earlier sound: the quiet counts
        // from the leave.
        Case{"ALeaveInTheSameLookAsAnEarlierSoundCountsFromTheLeave",
             {Sdl},
             {{0ms, Step::Enter}, {0ms, Step::SoundOn}, {1010ms, Step::SoundOff}, {1050ms, Step::Leave}},
             10s,
             {"0 open sdl", At(1050ms + QuietLimit, "sleep")}},
        // An entry just as the quiet limit runs out: it stays awake.
        Case{"AnEntryAsTheQuietLimitRunsOutKeepsItAwake",
             {Native},
             {{QuietLimit - 1ms, Step::Enter}},
             20s,
             {"0 open native"}},
        // An output that cannot tell stops right after the first note is
        // heard (before it plays steadily, so it has the start grace, longer
        // than the quiet limit), the pointer outside: it is judged and
        // opened again, not put to sleep with its loss unseen, and the sound
        // in progress comes back.
        Case{"AnOutputThatStoodStillAfterItWasHeardIsJudgedBeforeItSleeps",
             {Sdl},
             {{0ms, Step::Request}, {0ms, Step::SoundOn}, {50ms, Step::Stall}, {StartGrace + 1s, Step::Unstall}},
             StartGrace + 2s,
             {"0 open sdl", At(LookInterval + StartGrace, LostStalled), At(LookInterval + StartGrace, "close sdl"),
              At(LookInterval + StartGrace, "open sdl"),
              At(LookInterval + StartGrace + 1s, "say audio device back (sdl)")}},
        // A wake that blocks (SDL's outputs reopen their device), and a sink
        // that then takes a while more to resume: judged with the start
        // grace from the end of the wake, not as a stall.
        Case{"AWakeWhoseActivationBlocksIsNoLoss",
             {SlowToWake(Sdl, 2 * StallLimit)},
             {{9s, Step::Stall}, {10s, Step::Enter}, {10s + 2 * StallLimit + 2s, Step::Unstall}},
             15s,
             {"0 open sdl", At(QuietLimit, "sleep"), At(10s + 2 * StallLimit, "wake")}},
        // A wake while a better output may open opens that one, without
        // waking the fallback first.
        Case{"AWakeWhileABetterOutputMayOpenGoesThere",
             {Absent(Native), Sdl},
             {{5s, Step::MayOpen, 0, true}, {10s, Step::Enter}},
             12s,
             {"0 open sdl", At(QuietLimit, "sleep"), "10000 return to native"}},
        Case{"AWakeWhoseReturnFailsWakesTheFallback",
             {Refusing(Absent(Native)), Sdl},
             {{5s, Step::MayOpen, 0, true}, {10s, Step::Enter}},
             13s,
             {"0 open sdl", At(QuietLimit, "sleep"), "10000 return failed", "10000 wake",
              At(10s + ReturnBackoff, "return failed")}},
        Case{"ALossWhileAsleepIsToldAndTheOutputOpensAgain",
             {Native},
             {{10s, Step::Fail}},
             14s,
             {"0 open native", At(QuietLimit, "sleep"), "10000 " + LostGone, "10000 close native",
              "10000 open native", At(10s + LookInterval, "say audio device back (native)"),
              At(10s + QuietLimit, "sleep")}},
        // After an outage longer than the quiet limit, the sound in progress
        // comes back with the output: the reopened output gets the quiet
        // limit to be heard before it sleeps, whatever the pointer did.
        Case{"AfterALongOutageTheReopenedOutputGetsTheQuietLimit",
             {Native},
             {{0ms, Step::Enter},
              {0ms, Step::Request},
              {0ms, Step::SoundOn},
              {1s, Step::MayOpen, 0, false},
              {1s, Step::Fail},
              {2s, Step::Leave},
              {10s, Step::MayOpen, 0, true},
              {10s, Step::SoundOff}},
             20s,
             {"0 open native", "1000 " + LostGone, "1000 close native", "10000 open native",
              At(10s + LookInterval, "say audio device back (native)"), At(10s + QuietLimit, "sleep")}}),
    testing::CaseName{});

// How often the rules have the executor look, per state: no more than a
// rule's time needs.
struct LookCase {
  const char* name;
  std::vector<Output> outputs;
  std::vector<Step> steps;
  ms from, to;  // the span counted
  int looks;
};
class Looks : public ::testing::TestWithParam<LookCase> {};

TEST_P(Looks, ComeOnlyWhenARulesTimeComes) {
  Player run(GetParam().outputs, GetParam().steps);
  run.Until(GetParam().to + 1s);
  EXPECT_EQ(run.LooksBetween(GetParam().from, GetParam().to), GetParam().looks) << ::testing::PrintToString(run.Log());
}

INSTANTIATE_TEST_SUITE_P(
    OutputRules, Looks,
    ::testing::Values(
        // Ten seconds in each state.
        LookCase{"NativePlayingPointerInside", {Native}, {{0ms, Step::Enter}}, 10s, 20s, 0},
        LookCase{"NativeAsleep", {Native}, {}, 10s, 20s, 0},
        LookCase{"SdlPlaying", {Sdl}, {{0ms, Step::Enter}}, 10s, 20s, static_cast<int>(10s / LookInterval)},
        LookCase{"SdlAsleep", {Sdl}, {}, 10s, 20s, 0},
        LookCase{"NoServerSoundWanted", {Absent(Native)}, {{0ms, Step::Request}}, 10s, 20s,
                 static_cast<int>(10s / RetryInterval)},
        LookCase{"NoServerNothingWanted", {Absent(Native)}, {}, 10s, 20s, 0},
        // A native output that waits for a sink after an outage, the user
        // owed a "back": past the start grace, once a SlowLookInterval, not
        // ten times a second.
        LookCase{"NativeWaitingForASinkOwingBack",
                 {Native},
                 {{0ms, Step::Enter}, {1s, Step::Fail}, {1s, Step::Stall}},
                 10s,
                 20s,
                 static_cast<int>(10s / SlowLookInterval)},
        LookCase{"NativePlayingARequestAddsNoLook", {Native}, {{0ms, Step::Enter}, {5s, Step::Request}}, 10s, 20s,
                 0}),
    testing::CaseName{});

TEST(OutputRules, EachCauseHasItsOwnWords) {
  EXPECT_NE(OutputRules::Words(OutputRules::Cause::Gone), OutputRules::Words(OutputRules::Cause::Stalled));
}

}  // namespace
}  // namespace tavlinor
