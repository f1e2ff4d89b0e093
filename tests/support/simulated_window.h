// A window for driving the instrument without SDL: it records what the
// instrument asks of it, and keeps Timer1 on a clock that moves only when told
// to, delivering the ticks as they fall due, as the real window's loop does.
// Its Timer1 behaves as Form1's does (tests/shell/timer1_test.cpp runs the
// same cases against both): setting the interval restarts a running timer's
// count, starting a running timer leaves its count alone.
// Used by the instrument's tests and by the soak program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument.h"
#include "ports.h"

namespace tavlinor::testing {

class SimulatedWindow : public FormWindow {
 public:
  explicit SimulatedWindow(std::string directory = "/opt/tavlinor") : directory_(std::move(directory)) {}

  // The instrument whose Timer1_Timer the ticks call.
  void Attach(Instrument& instrument) { instrument_ = &instrument; }

  void ShowFace(Face face) override { faces.push_back(face); }
  bool Timer1Enabled() const override { return running_; }
  void SetTimer1Interval(int milliseconds) override {
    interval_ = milliseconds;
    startedAt_ = now_;
  }
  void StartTimer1() override {
    if (!running_) startedAt_ = now_;
    running_ = true;
    ++timerStarts;
  }
  void StopTimer1() override { running_ = false; }
  // Recorded only: whoever drives the window decides what closing means.
  void Close() override { ++closes; }
  std::string ProgramDirectory() const override { return directory_; }

  // Moves the clock on, delivering Timer1's ticks as they fall due.
  void Advance(std::int64_t milliseconds) {
    const std::int64_t until = now_ + milliseconds;
    while (running_ && startedAt_ + interval_ <= until) {
      now_ = startedAt_ + interval_;
      startedAt_ = now_;  // a timer left running ticks again one interval later
      ++ticks;
      instrument_->Timer1_Timer();
    }
    now_ = until;
  }

  std::optional<Face> ShownFace() const {
    return faces.empty() ? std::nullopt : std::optional<Face>(faces.back());
  }
  std::int64_t Now() const { return now_; }
  int Interval() const { return interval_; }

  std::vector<Face> faces;  // every face shown, in order
  long closes = 0;
  long timerStarts = 0;
  long ticks = 0;

 private:
  std::string directory_;
  Instrument* instrument_ = nullptr;
  bool running_ = true;  // Timer1 runs from the window's creation
  int interval_ = StartLockMs;
  std::int64_t now_ = 0;
  std::int64_t startedAt_ = 0;
};

}  // namespace tavlinor::testing
