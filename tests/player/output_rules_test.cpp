// The sound output's rules (output_rules.h) as the player carries them out
// (output_executor.h), on a clock the test sets: each case is a script of
// what happens (the pointer, requests, sound, outputs that fail, stall,
// appear and disappear) and what the outputs are then told, and what the
// player says, at what time. The executor is the player's own, run here
// without a thread: the test looks when it would look (at the rules'
// NextLook, or at once when something asks for a look), against outputs
// named as the player's that render when the test moves the clock. No
// waiting: the whole table runs in milliseconds.
#include "output_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "named_cases.h"
#include "output_executor.h"
#include "output_times.h"
#include "test_clock.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using namespace output_times;
using ms = std::chrono::milliseconds;
using Time = OutputRules::Time;
using Action = OutputRules::Action;

// An output as the script sets it up.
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
    Stall,           // the open outputs stop calling their render function
    Unstall,         // ... and call it again
    StallOne,        // outputs[output] alone stops calling its render function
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

constexpr int BlockFrames = 4;

class World;

// An output of the script's world: it opens, refuses, sleeps and wakes as
// the world says, and renders one block a millisecond of the test's clock
// while it is open, awake and not stalled.
class ScriptedOutput final : public AudioOutput {
 public:
  ScriptedOutput(World& world, Output setup) : world_(world), setup_(setup) {}

  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override;
  void Close() override;
  bool Failed() const override { return failed; }
  bool Unanswered() const override { return unanswered; }
  bool ReportsLoss() const override { return setup_.reportsLoss; }
  bool MayOpen() const override { return setup_.mayOpen; }
  void SetNotice(NoticeFunction notice, void* context) override {
    notice_ = notice;
    noticeContext_ = context;
  }
  void SetActive(bool active) override;
  std::string Name() const override { return setup_.name; }

  void Fail(bool unanswer) {
    if (!open) return;
    failed = true;
    unanswered = unanswer;
    if (setup_.reportsLoss) notice_(noticeContext_);
  }
  void Set(Step::Kind kind, bool value) { (kind == Step::MayOpen ? setup_.mayOpen : setup_.opens) = value; }
  void RenderBlock() {
    block_.assign(BlockFrames, 0.0f);
    render_(context_, block_);
    ++renders;
  }
  bool Rendering() const { return open && active && !stalled; }
  const std::vector<float>& Block() const { return block_; }

  bool open = false, active = false, stalled = false, failed = false, unanswered = false;
  std::uint64_t renders = 0;

 private:
  World& world_;
  Output setup_;
  RenderFunction render_ = nullptr;
  void* context_ = nullptr;
  NoticeFunction notice_ = nullptr;
  void* noticeContext_ = nullptr;
  std::vector<float> block_;
};

// What the outputs render: half-scale while the script says a sound plays,
// else silence. After a gap it fades in over a block, as the voice does.
class Voice final : public OutputSource {
 public:
  void Render(std::span<float> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float fade = fadeIn_ ? static_cast<float>(i) / static_cast<float>(out.size()) : 1.0f;
      out[i] = sounding ? 0.5f * fade : 0.0f;
    }
    fadeIn_ = false;
  }
  void ResumeAfterGap() override { fadeIn_ = true; }
  bool sounding = false;

 private:
  bool fadeIn_ = false;
};

// The player as the test sees it: the player's executor, on the test's
// clock, and the world it acts on.
class World {
 public:
  World(std::vector<Output> outputs, std::vector<Step> steps) : steps_(std::move(steps)) {
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    OutputExecutor::Outputs owned;
    for (const Output& output : outputs) {
      auto scripted = std::make_unique<ScriptedOutput>(*this, output);
      outputs_.push_back(scripted.get());
      owned.push_back(std::move(scripted));
    }
    executor_ = std::make_unique<OutputExecutor>(std::move(owned), BlockFrames, voice_, clock_);
  }
  ~World() {
    std::unique_lock lock(executor_->Lock());
    executor_->Stop(lock);
  }

  // Runs until `end`, looking when the monitor would: at the rules'
  // NextLook, or at once when asked (Woken); gives what the outputs were
  // told and what the player said.
  std::vector<std::string> Until(ms end) {
    for (;;) {
      if (!Locked([&] { return executor_->Woken(); })) {
        const Time due = Locked([&] { return executor_->NextLook(); }).value_or(Time::max());
        if (step_ < steps_.size() && t0_ + steps_[step_].at <= std::min(due, t0_ + end)) {
          Advance(t0_ + steps_[step_].at);
          continue;
        }
        if (due > t0_ + end) break;
        Advance(due);
      }
      looks_.push_back(Now());
      std::string said;
      {
        std::unique_lock lock(executor_->Lock());
        said = executor_->Look(lock);
      }
      // Each line, without the program's name and the newline.
      const std::string name = "tavlinor: ";
      for (std::size_t at = 0; at < said.size();) {
        const std::size_t next = said.find('\n', at);
        Note("say " + said.substr(at + name.size(), next - at - name.size()));
        at = next + 1;
      }
    }
    return log_;
  }
  std::vector<std::string> Log() const { return log_; }
  // Looks made at or after `from` and before `to`.
  int LooksBetween(ms from, ms to) const {
    return static_cast<int>(
        std::count_if(looks_.begin(), looks_.end(), [&](Time t) { return t >= t0_ + from && t < t0_ + to; }));
  }
  // What was heard each millisecond: the sum of the blocks the outputs rendered.
  const std::vector<float>& Heard() const { return heard_; }

  // Moves the clock to `to`, rendering and applying what happens on the
  // way.
  void Advance(Time to) {
    for (;;) {
      const Time step = step_ < steps_.size() ? t0_ + steps_[step_].at : Time::max();
      const Time tick = Now() + 1ms;
      if (step <= to && step < tick) {
        Apply(steps_[step_++]);
      } else if (tick <= to) {
        clock_.Advance(1ms);
        Render();
      } else {
        break;
      }
    }
    if (Now() < to) clock_.Advance(to - Now());
  }
  Time Now() const { return clock_.Now(); }
  void Note(const std::string& what) { log_.push_back(std::to_string((Now() - t0_) / 1ms) + " " + what); }

 private:
  template <class F>
  std::invoke_result_t<F> Locked(F f) {
    std::lock_guard lock(executor_->Lock());
    return f();
  }
  // Each output that renders renders a block: what is heard then.
  void Render() {
    std::vector<float> heard(BlockFrames, 0.0f);
    for (ScriptedOutput* output : outputs_) {
      if (!output->Rendering()) continue;
      output->RenderBlock();
      for (std::size_t i = 0; i < heard.size(); ++i) heard[i] += output->Block()[i];
    }
    heard_.insert(heard_.end(), heard.begin(), heard.end());
  }
  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::Enter:
        executor_->PointerEntered();
        break;
      case Step::Leave:
        executor_->PointerLeft();
        break;
      case Step::Request:
        executor_->Requested();
        break;
      case Step::SoundOn:
      case Step::SoundOff:
        voice_->sounding = step.kind == Step::SoundOn;
        break;
      case Step::Fail:
      case Step::FailUnanswered:
        for (ScriptedOutput* output : outputs_) output->Fail(step.kind == Step::FailUnanswered);
        break;
      case Step::Stall:
      case Step::Unstall:
        for (ScriptedOutput* output : outputs_) output->stalled = step.kind == Step::Stall;
        break;
      case Step::StallOne:
        outputs_[step.output]->stalled = true;
        break;
      case Step::RenderOnce:
        for (ScriptedOutput* output : outputs_) {
          if (output->open && output->active) output->RenderBlock();
        }
        break;
      case Step::MayOpen:
      case Step::Opens:
        outputs_[step.output]->Set(step.kind, step.value);
        break;
    }
  }

  testing::TestClock clock_;
  const Time t0_ = clock_.Now();
  std::vector<Step> steps_;
  std::size_t step_ = 0;
  std::shared_ptr<Voice> voice_ = std::make_shared<Voice>();
  std::vector<ScriptedOutput*> outputs_;
  std::unique_ptr<OutputExecutor> executor_;
  std::vector<std::string> log_;
  std::vector<Time> looks_;
  std::vector<float> heard_;
};

bool ScriptedOutput::Open(int periodFrames, RenderFunction render, void* context, std::string& why) {
  EXPECT_EQ(periodFrames, BlockFrames);
  world_.Advance(world_.Now() + setup_.openTakes);
  if (!setup_.opens) {
    world_.Note(Name() + " refused");
    why = "refused";
    return false;
  }
  world_.Note("open " + Name());
  render_ = render;
  context_ = context;
  open = active = true;
  failed = unanswered = false;  // a stall is the server's: it stays
  return true;
}

void ScriptedOutput::Close() {
  if (!open) return;
  world_.Note("close " + Name());
  open = active = false;
}

void ScriptedOutput::SetActive(bool on) {
  if (!open) return;
  if (on) world_.Advance(world_.Now() + setup_.wakeTakes);
  world_.Note(on ? "wake " + Name() : "sleep " + Name());
  active = on;
}

// Outputs as the player's default order has them.
const Output Native{"pipewire (native)", true};
const Output Sdl{"pulseaudio"};
const Output Alsa{"alsa"};
Output Absent(Output o) {
  o.mayOpen = false;
  return o;
}
Output Refusing(Output o) {
  o.opens = false;
  return o;
}
Output SlowToOpen(Output o, ms takes) {
  o.openTakes = takes;
  return o;
}
Output SlowToWake(Output o, ms takes) {
  o.wakeTakes = takes;
  return o;
}

std::string At(ms t, const std::string& what) { return std::to_string(t.count()) + " " + what; }
const std::string LostGone = "say audio device lost (the output reports it gone); the instrument stays silent until it is back";
const std::string LostStalled = "say audio device lost (it stopped asking for sound); the instrument stays silent until it is back";
std::string NoDevice(const std::string& why) {
  return "say no audio device (" + why + "); the instrument stays silent until one appears";
}

class Rules : public ::testing::TestWithParam<Case> {};

TEST_P(Rules, DoAndSayWhatTheScriptExpects) {
  World run(GetParam().outputs, GetParam().steps);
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
             {"0 pipewire (native) refused", "0 open pulseaudio", At(ReturnQuiet, "pipewire (native) refused")}},
        Case{"NoOutputSaysSoOnceAndTriesAgainOnlyWhenSoundIsWanted",
             {Refusing(Native)},
             {{5s, Step::Request}, {5100ms, Step::Request}, {7s, Step::Request}},
             8s,
             {"0 pipewire (native) refused", "0 " + NoDevice("pipewire (native): refused"),
              "5000 pipewire (native) refused", "6000 pipewire (native) refused", "7000 pipewire (native) refused",
              "8000 pipewire (native) refused"}},
        Case{"AnOutputThatSaysItIsGoneIsClosedAndOpenedAgain",
             {Native},
             {{0ms, Step::Enter}, {2s, Step::Fail}},
             3s,
             {"0 open pipewire (native)", "2000 close pipewire (native)", "2000 " + LostGone, "2000 open pipewire (native)",
              At(2s + LookInterval, "say audio device back (pipewire (native))")}},
        Case{"AServerThatStoppedAnsweringIsAStall",
             {Native},
             {{0ms, Step::Enter}, {2s, Step::FailUnanswered}},
             3s,
             {"0 open pipewire (native)", "2000 close pipewire (native)", "2000 " + LostStalled, "2000 open pipewire (native)",
              At(2s + LookInterval, "say audio device back (pipewire (native))")}},
        Case{"ARenderStallOfAnOutputThatCannotTellIsALossPastTheStallLimit",
             {Sdl},
             {{0ms, Step::Enter}, {5s, Step::Stall}},
             7s,
             {"0 open pulseaudio", At(5s + StallLimit, "close pulseaudio"), At(5s + StallLimit, LostStalled),
              At(5s + StallLimit, "open pulseaudio")}},
        Case{"AStallShorterThanTheLimitIsNoLoss",
             {Sdl},
             {{0ms, Step::Enter}, {5s, Step::Stall}, {5s + StallLimit - LookInterval, Step::Unstall}},
             7s,
             {"0 open pulseaudio"}},
        Case{"AnOutputThatReportsItsLossIsNeverJudgedByItsRenderCalls",
             {Native},
             {{0ms, Step::Enter}, {5s, Step::Stall}},
             30s,
             {"0 open pipewire (native)"}},
        // Looks come at the executor's times; an output just opened gets the
        // start grace, not the stall limit.
        Case{"AnOutputThatNeverPlaysGetsTheStartGraceThenIsTriedAgainQuietly",
             {Sdl},
             {{0ms, Step::Enter}, {0ms, Step::Stall}},
             StartGrace + 1s,
             {"0 open pulseaudio", At(StartGrace, "close pulseaudio"), At(StartGrace, LostStalled), At(StartGrace, "open pulseaudio")}},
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
             {"0 open pulseaudio"}},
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
             {"0 open pipewire (native)", "100 close pipewire (native)", "100 " + LostGone, At(RetryInterval, "open pipewire (native)"),
              At(RetryInterval + LookInterval, "say audio device back (pipewire (native))"), "1500 close pipewire (native)",
              "1500 " + LostGone, At(2 * RetryInterval, "open pipewire (native)")}},
        // The loss, the return of sound, then a second loss: each is said.
        Case{"EachLossAndEachReturnIsSaidOnce",
             {Native, Sdl},
             {{0ms, Step::Enter},
              {1s, Step::MayOpen, 0, false},
              {1s, Step::Fail},
              {3s, Step::Fail}},
             4s,
             {"0 open pipewire (native)", "1000 close pipewire (native)", "1000 " + LostGone, "1000 open pulseaudio",
              At(1s + LookInterval, "say audio device back (pulseaudio)"), "3000 close pulseaudio", "3000 " + LostGone,
              "3000 open pulseaudio", At(3s + LookInterval, "say audio device back (pulseaudio)")}},
        // The first render call and a failure in one look: no "back"; the
        // real return of sound is.
        Case{"TheFirstSoundAndAFailureInOneLookSayNoFalseBack",
             {Sdl},
             {{0ms, Step::Enter},
              {1s, Step::Fail},  // lost: the reopen renders at once ...
              {1050ms, Step::Fail}},  // ... and fails before the next look
             2500ms,
             {"0 open pulseaudio", "1000 close pulseaudio", "1000 " + LostGone, "1000 open pulseaudio", "1100 close pulseaudio",
              At(RetryInterval * 2, "open pulseaudio"), At(RetryInterval * 2 + LookInterval, "say audio device back (pulseaudio)")}},
        // Without any server: no full open while none may open, a look a
        // second once sound is wanted, and a note asked for right after a
        // server appears opens at once.
        Case{"WithNoServerANoteRightAfterTheServerAppearsOpensAtOnce",
             {Absent(Native)},
             {{1s, Step::Request}, {5300ms, Step::MayOpen, 0, true}, {5400ms, Step::Request}},
             6s,
             {"0 " + NoDevice("pipewire (native): its server is not running"), "5400 open pipewire (native)",
              At(5400ms + LookInterval, "say audio device back (pipewire (native))")}},
        // The first attempt tries every output, ALSA too: on a machine with
        // ALSA alone, it plays.
        Case{"OnAMachineWithOnlyAlsaTheFirstOpenTriesIt",
             {Absent(Native), Absent(Sdl), Alsa},
             {},
             1s,
             {"0 open alsa"}},
        // Later attempts leave ALSA out unless it was the one that played.
        Case{"AlsaIsTriedAgainOnlyWhenItPlayed",
             {Refusing(Native), Refusing(Alsa)},
             {{0ms, Step::Request}},
             RetryInterval + 500ms,
             {"0 pipewire (native) refused", "0 alsa refused", "0 " + NoDevice("pipewire (native): refused; alsa: refused"),
              At(RetryInterval, "pipewire (native) refused")}}),
    testing::CaseName{});

// Going back to a better output.
INSTANTIATE_TEST_SUITE_P(
    Returning, Rules,
    ::testing::Values(
        Case{"GoesBackInAPauseOfTheReturnsQuietOnceTheFirstMayOpen",
             {Absent(Native), Sdl},
             {{0ms, Step::Enter}, {0ms, Step::SoundOn}, {2s, Step::MayOpen, 0, true}, {4s, Step::SoundOff}},
             6s,
             {"0 open pulseaudio", At(4s + ReturnQuiet, "open pipewire (native)"), At(4s + ReturnQuiet + LookInterval, "close pulseaudio")}},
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
             {"0 open pulseaudio", At(3s + ReturnQuiet, "open pipewire (native)"), At(3s + ReturnQuiet + LookInterval, "close pulseaudio")}},
        Case{"AFailedReturnKeepsTheOutputThatWorksAndBacksOff",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, true}},
             1s + ReturnBackoff + 2 * ReturnBackoff + 4 * ReturnBackoff + MaxReturnBackoff + 100ms,
             {"0 open pulseaudio", "1000 pipewire (native) refused", At(1s + ReturnBackoff, "pipewire (native) refused"),
              At(1s + 3 * ReturnBackoff, "pipewire (native) refused"), At(1s + 7 * ReturnBackoff, "pipewire (native) refused"),
              At(1s + 7 * ReturnBackoff + MaxReturnBackoff, "pipewire (native) refused")}},
        Case{"AServerThatComesBackIsTriedAtOnceWhateverTheBackoff",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter},
              {1s, Step::MayOpen, 0, true},
              {1500ms, Step::MayOpen, 0, false},
              {2s, Step::Opens, 0, true},
              {2s, Step::MayOpen, 0, true}},
             3s,
             {"0 open pulseaudio", "1000 pipewire (native) refused", "2000 open pipewire (native)", At(2s + LookInterval, "close pulseaudio")}},
        // The fallback stops calling its render function while a note
        // keeps it from handing over: it hands over at the next look, not
        // never.
        Case{"AFallbackThatStopsWhileItHandsOverHandsOverAtTheNextLook",
             {SlowToOpen(Absent(Native), 200ms), Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, true}, {1100ms, Step::SoundOn}, {1250ms, Step::StallOne, 1}},
             2s,
             {"0 open pulseaudio", "1200 open pipewire (native)", At(1200ms + 2 * LookInterval, "close pulseaudio")}},
        // The backoff built up by failed returns starts again from
        // ReturnBackoff when the better output stops and starts being
        // openable (its server came back).
        Case{"TheBackoffStartsAgainWhenTheBetterOutputComesBack",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, true}, {8s, Step::MayOpen, 0, false}, {9s, Step::MayOpen, 0, true}},
             9s + ReturnBackoff + 100ms,
             {"0 open pulseaudio", "1000 pipewire (native) refused", At(1s + ReturnBackoff, "pipewire (native) refused"),
              At(1s + 3 * ReturnBackoff, "pipewire (native) refused"), "9000 pipewire (native) refused",
              At(9s + ReturnBackoff, "pipewire (native) refused")}},
        // A request within the retry interval of a failed return (after
        // which the output that worked was lost) does not open at once.
        Case{"ARequestWithinTheRetryIntervalOfAFailedReturnDoesNotOpenAtOnce",
             {Refusing(Absent(Native)), Sdl},
             {{0ms, Step::Enter},
              {2s, Step::MayOpen, 0, true},
              {2200ms, Step::Fail},
              {2300ms, Step::Request}},
             3500ms,
             {"0 open pulseaudio", "2000 pipewire (native) refused", "2200 close pulseaudio", At(2200ms, LostGone),
              At(2s + RetryInterval, "pipewire (native) refused"), At(2s + RetryInterval, "open pulseaudio"), At(2s + RetryInterval + LookInterval, "say audio device back (pulseaudio)")}},
        // An outage of the first output: one "lost", the fallback, one
        // "back", and the first again once its server is back.
        Case{"AfterAnOutageTheFirstPlaysAgainWithOneLostAndOneBack",
             {Native, Sdl},
             {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, false}, {1s, Step::Fail}, {5s, Step::MayOpen, 0, true}},
             7s,
             {"0 open pipewire (native)", "1000 close pipewire (native)", "1000 " + LostGone, "1000 open pulseaudio",
              "1100 say audio device back (pulseaudio)", "5000 open pipewire (native)", At(5s + LookInterval, "close pulseaudio")}}),
    testing::CaseName{});

// Sleeping and waking.
INSTANTIATE_TEST_SUITE_P(
    Sleeping, Rules,
    ::testing::Values(
        Case{"AProgramStartedWithThePointerElsewhereSleepsAfterTheQuietLimit",
             {Native},
             {},
             10s,
             {"0 open pipewire (native)", At(QuietLimit, "sleep pipewire (native)")}},
        Case{"ThePointerInsideKeepsItAwake", {Native}, {{0ms, Step::Enter}}, 30s, {"0 open pipewire (native)"}},
        // The worst fault: after an entry and an exit the native output
        // must still sleep, or the sink never suspends.
        Case{"AfterAnEntryAndAnExitTheNativeOutputStillSleeps",
             {Native},
             {{1s, Step::Enter}, {5s, Step::Leave}},
             20s,
             {"0 open pipewire (native)", At(5s + QuietLimit, "sleep pipewire (native)")}},
        Case{"AnEntryOrARequestWakesIt",
             {Native},
             {{10s, Step::Enter}, {12s, Step::Leave}, {20s, Step::Request}},
             25s,
             {"0 open pipewire (native)", At(QuietLimit, "sleep pipewire (native)"), "10000 wake pipewire (native)", At(12s + QuietLimit, "sleep pipewire (native)"), "20000 wake pipewire (native)",
              At(20s + QuietLimit, "sleep pipewire (native)")}},
        Case{"ANoteThatSoundsKeepsItAwakeSilenceLetsItSleep",
             {Native},
             {{0ms, Step::Request}, {0ms, Step::SoundOn}, {8s, Step::SoundOff}},
             20s,
             {"0 open pipewire (native)", At(8s + QuietLimit, "sleep pipewire (native)")}},
        Case{"ARequestThatGivesNoSoundKeepsItAwakeForTheQuietLimitOnly",
             {Native},
             {{2s, Step::Request}},
             10s,
             {"0 open pipewire (native)", At(2s + QuietLimit, "sleep pipewire (native)")}},
        Case{"AVisitInAndOutWhileAsleepWakesItForTheQuietLimit",
             {Native},
             {{10s, Step::Enter}, {10010ms, Step::Leave}},
             20s,
             {"0 open pipewire (native)", At(QuietLimit, "sleep pipewire (native)"), "10000 wake pipewire (native)", At(10010ms + QuietLimit, "sleep pipewire (native)")}},
        // A leave seen in the same look as an earlier sound: the quiet counts
        // from the leave.
        Case{"ALeaveInTheSameLookAsAnEarlierSoundCountsFromTheLeave",
             {Sdl},
             {{0ms, Step::Enter}, {0ms, Step::SoundOn}, {1010ms, Step::SoundOff}, {1050ms, Step::Leave}},
             10s,
             {"0 open pulseaudio", At(1050ms + QuietLimit, "sleep pulseaudio")}},
        // An entry just as the quiet limit runs out: it stays awake.
        Case{"AnEntryAsTheQuietLimitRunsOutKeepsItAwake",
             {Native},
             {{QuietLimit - 1ms, Step::Enter}},
             20s,
             {"0 open pipewire (native)"}},
        // An output that cannot tell stops right after the first note is
        // heard (before it plays steadily, so it has the start grace, longer
        // than the quiet limit), the pointer outside: it is judged and
        // opened again, not put to sleep with its loss unseen, and the sound
        // in progress comes back.
        Case{"AnOutputThatStoodStillAfterItWasHeardIsJudgedBeforeItSleeps",
             {Sdl},
             {{0ms, Step::Request}, {0ms, Step::SoundOn}, {50ms, Step::Stall}, {StartGrace + 1s, Step::Unstall}},
             StartGrace + 2s,
             {"0 open pulseaudio", At(LookInterval + StartGrace, "close pulseaudio"), At(LookInterval + StartGrace, LostStalled),
              At(LookInterval + StartGrace, "open pulseaudio"),
              At(LookInterval + StartGrace + 1s, "say audio device back (pulseaudio)")}},
        // A wake that blocks (SDL's outputs reopen their device), and a sink
        // that then takes a while more to resume: judged with the start
        // grace from the end of the wake, not as a stall: the sink resumes
        // after the grace counted from the start of the wake, and within the
        // one counted from its end.
        Case{"AWakeWhoseActivationBlocksIsNoLoss",
             {SlowToWake(Sdl, StartGrace / 2)},
             {{9s, Step::Stall}, {10s, Step::Enter}, {10s + StartGrace / 2 + StartGrace - 500ms, Step::Unstall}},
             10s + 2 * StartGrace,
             {"0 open pulseaudio", At(QuietLimit, "sleep pulseaudio"), At(10s + StartGrace / 2, "wake pulseaudio")}},
        // A wake while a better output may open opens that one, without
        // waking the fallback first.
        Case{"AWakeWhileABetterOutputMayOpenGoesThere",
             {Absent(Native), Sdl},
             {{5s, Step::MayOpen, 0, true}, {10s, Step::Enter}},
             12s,
             {"0 open pulseaudio", At(QuietLimit, "sleep pulseaudio"), "10000 open pipewire (native)", "10000 close pulseaudio"}},
        Case{"AWakeWhoseReturnFailsWakesTheFallback",
             {Refusing(Absent(Native)), Sdl},
             {{5s, Step::MayOpen, 0, true}, {10s, Step::Enter}},
             13s,
             {"0 open pulseaudio", At(QuietLimit, "sleep pulseaudio"), "10000 pipewire (native) refused", "10000 wake pulseaudio",
              At(10s + ReturnBackoff, "pipewire (native) refused")}},
        Case{"ALossWhileAsleepIsToldAndTheOutputOpensAgain",
             {Native},
             {{10s, Step::Fail}},
             14s,
             {"0 open pipewire (native)", At(QuietLimit, "sleep pipewire (native)"), "10000 close pipewire (native)", "10000 " + LostGone,
              "10000 open pipewire (native)", At(10s + LookInterval, "say audio device back (pipewire (native))"),
              At(10s + QuietLimit, "sleep pipewire (native)")}},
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
             {"0 open pipewire (native)", "1000 close pipewire (native)", "1000 " + LostGone, "10000 open pipewire (native)",
              At(10s + LookInterval, "say audio device back (pipewire (native))"), At(10s + QuietLimit, "sleep pipewire (native)")}}),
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
  World run(GetParam().outputs, GetParam().steps);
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
        LookCase{"NativePlayingARequestAddsNoLook", {Native}, {{0ms, Step::Enter}, {15s, Step::Request}}, 10s, 20s,
                 0}),
    testing::CaseName{});

// A note that starts while the better output opens goes on, on the output
// that plays it, to its end: what is heard has no step in it, not a block of
// silence, nor a fade from nothing. The better output takes over in the
// pause after it.
TEST(OutputRulesReturn, ANoteThatStartsDuringTheOpenIsHeardWholeAndTheSwitchComesInThePauseAfterIt) {
  Output slow = Absent(Native);
  slow.openTakes = 200ms;
  World run({slow, Sdl},
            {{0ms, Step::Enter}, {1s, Step::MayOpen, 0, true}, {1100ms, Step::SoundOn}, {3s, Step::SoundOff}});
  const std::vector<std::string> log = run.Until(4s);
  ASSERT_GE(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], "1200 open pipewire (native)") << "the open, begun in the pause before the note, takes its time";
  EXPECT_EQ(log[2], At(3s + LookInterval, "close pulseaudio")) << "the fallback plays the note to its end";
  const std::vector<float>& heard = run.Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](float x) { return x != 0.0f; });
  const auto last = std::find_if(heard.rbegin(), heard.rend(), [](float x) { return x != 0.0f; }).base();
  ASSERT_NE(first, heard.end()) << "the note is heard";
  EXPECT_EQ(static_cast<std::size_t>(last - first), static_cast<std::size_t>((3s - 1100ms) / 1ms) * BlockFrames)
      << "heard from its start to its end";
  for (auto at = first; at != last; ++at) {
    ASSERT_EQ(*at, 0.5f) << "a step in the note, " << (at - heard.begin()) / BlockFrames << " ms in";
  }
}

TEST(OutputRules, EachCauseHasItsOwnWords) {
  EXPECT_NE(OutputRules::Words(OutputRules::Cause::Gone), OutputRules::Words(OutputRules::Cause::Stalled));
}

}  // namespace
}  // namespace tavlinor
