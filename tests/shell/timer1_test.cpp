// Timer1 as the instrument sees it, in the real window and in the simulated
// one that the instrument's tests and the soak use: one table of cases runs
// against both, so the two cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "instrument.h"
#include "ports.h"
#include "sdl_session.h"
#include "simulated_window.h"

namespace tavlinor {
namespace {

// A window whose Timer1 the table drives; ticks go to the instrument, whose
// Timer1_Timer stops the timer.
class TimerHarness {
 public:
  virtual ~TimerHarness() = default;
  virtual FormWindow& Window() = 0;
  // Moves the clock on, delivering Timer1's ticks as they fall due.
  virtual void Advance(int milliseconds) = 0;
};

// Declaration order matters: instrument_ takes references to player_ and window_, which are built
// before it because they are declared first; the constructor then attaches the instrument so the
// window's ticks reach Timer1_Timer.
class SimulatedHarness final : public TimerHarness {
 public:
  SimulatedHarness() { window_.Attach(instrument_); }
  FormWindow& Window() override { return window_; }
  void Advance(int milliseconds) override { window_.Advance(milliseconds); }

 private:
  testing::RecordingPlayer player_;
  testing::SimulatedWindow window_;
  Instrument instrument_{player_, window_};
};

// Each Form1Session brings up SDL video and runs Form_Load in its constructor, and its Advance
// steps the clock a millisecond at a time with a RunPending call after each.
class Form1Harness final : public TimerHarness {
 public:
  FormWindow& Window() override { return *session_.form; }
  void Advance(int milliseconds) override { session_.Advance(milliseconds); }

 private:
  testing::Form1Session session_;
};

enum class Op { Advance, SetInterval, Start, Stop, ExpectRunning, ExpectStopped };
struct Step {
  Op op;
  // Used by Advance as the milliseconds to move and by SetInterval as the new interval; the other
  // ops ignore it, and the zero default lets them be written as {Op::Start}.
  int ms = 0;
};
struct TimerCase {
  const char* what;
  std::vector<Step> steps;
};

// Durations are written in StartLockMs and SwitchLockMs rather than numbers, so the table keeps
// holding if the locks change. In the start-after-tick case, StartLockMs + 50 ms lets the first
// count end, then Start must run a full StartLockMs again: running at StartLockMs - 1, stopped one
// millisecond later.
const TimerCase kCases[] = {
    {"runs for the start-up lock from the window's creation",
     {{Op::ExpectRunning}, {Op::Advance, StartLockMs - 1}, {Op::ExpectRunning}, {Op::Advance, 1}, {Op::ExpectStopped}}},
    {"starting a running timer leaves its count alone",
     {{Op::Advance, 100}, {Op::Start}, {Op::Advance, StartLockMs - 100}, {Op::ExpectStopped}}},
    {"setting the interval of a running timer starts its count again",
     {{Op::Advance, 100}, {Op::SetInterval, 500}, {Op::Advance, 499}, {Op::ExpectRunning}, {Op::Advance, 1},
      {Op::ExpectStopped}}},
    {"setting the interval of a stopped timer does not start it",
     {{Op::Advance, StartLockMs}, {Op::SetInterval, 500}, {Op::ExpectStopped}, {Op::Advance, 1000},
      {Op::ExpectStopped}}},
    {"a start after a tick counts from the start",
     {{Op::Advance, StartLockMs + 50}, {Op::Start}, {Op::Advance, StartLockMs - 1}, {Op::ExpectRunning},
      {Op::Advance, 1}, {Op::ExpectStopped}}},
    {"the lever's lock: interval, then start",
     {{Op::Advance, StartLockMs}, {Op::SetInterval, SwitchLockMs}, {Op::Start}, {Op::Advance, SwitchLockMs - 1},
      {Op::ExpectRunning}, {Op::Advance, 1}, {Op::ExpectStopped}}},
    {"a stopped timer does not tick, and starts afresh",
     {{Op::Advance, 100}, {Op::Stop}, {Op::ExpectStopped}, {Op::Advance, 1000}, {Op::ExpectStopped}, {Op::Start},
      {Op::Advance, StartLockMs - 1}, {Op::ExpectRunning}, {Op::Advance, 1}, {Op::ExpectStopped}}},
};

void RunCase(TimerHarness& harness, const TimerCase& c) {
  FormWindow& window = harness.Window();
  // Sum of the Advance steps so far, only for placing a failure in the case's messages.
  int elapsed = 0;
  for (const Step& step : c.steps) {
    switch (step.op) {
      case Op::Advance: harness.Advance(step.ms); elapsed += step.ms; break;
      case Op::SetInterval: window.SetTimer1Interval(step.ms); break;
      case Op::Start: window.StartTimer1(); break;
      case Op::Stop: window.StopTimer1(); break;
      case Op::ExpectRunning: EXPECT_TRUE(window.Timer1Enabled()) << c.what << ", at " << elapsed << " ms"; break;
      case Op::ExpectStopped: EXPECT_FALSE(window.Timer1Enabled()) << c.what << ", at " << elapsed << " ms"; break;
    }
  }
}

TEST(Timer1, SimulatedWindow) {
  // A fresh harness per case, so no timer state or clock carries over from the case before.
  for (const TimerCase& c : kCases) {
    SimulatedHarness harness;
    RunCase(harness, c);
  }
}

TEST(Timer1, Form1) {
  for (const TimerCase& c : kCases) {
    Form1Harness harness;
    RunCase(harness, c);
  }
}

}  // namespace
}  // namespace tavlinor
