// A recording sample player and a window with a hand-driven clock, so that the
// handlers can be driven through whole streams of events without SDL.
#pragma once

#include <string>
#include <vector>

#include "instrument.h"
#include "ports.h"

namespace tavlinor::testing {

class RecordingPlayer : public SamplePlayer {
 public:
  bool Play(const std::string& path) override {
    requests.push_back(path);
    return true;
  }
  std::vector<std::string> requests;
};

class FakeWindow : public FormWindow {
 public:
  explicit FakeWindow(std::string directory = "/opt/tavlinor") : directory_(std::move(directory)) {}

  // Like the real window: Timer1 runs from creation.
  void Attach(Instrument& instrument) { instrument_ = &instrument; }

  void ShowFace(Face face) override { faces.push_back(face); }
  bool Timer1Enabled() const override { return running_; }
  void SetTimer1Interval(int milliseconds) override { interval_ = milliseconds; }
  void StartTimer1() override {
    running_ = true;
    started_at_ = now_;
  }
  void StopTimer1() override { running_ = false; }
  void Close() override { ++closes; }
  std::string ProgramDirectory() const override { return directory_; }

  // Moves the clock on, delivering Timer1's ticks as they fall due.
  void Advance(int milliseconds) {
    const int until = now_ + milliseconds;
    while (running_ && started_at_ + interval_ <= until) {
      now_ = started_at_ + interval_;
      started_at_ = now_;  // a timer left running ticks again one interval later
      instrument_->Timer1_Timer();
    }
    now_ = until;
  }

  int Interval() const { return interval_; }

  std::vector<Face> faces;
  int closes = 0;

 private:
  std::string directory_;
  Instrument* instrument_ = nullptr;
  bool running_ = true;
  int interval_ = StartLockMs;
  int now_ = 0;
  int started_at_ = 0;
};

}  // namespace tavlinor::testing
