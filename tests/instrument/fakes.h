// A recording sample player (also told where the pointer is), and (from simulated_window.h) a window with a
// hand-driven clock, so that the handlers can be driven through whole streams
// of events without SDL.
#pragma once

#include <string>
#include <vector>

#include "ports.h"
#include "simulated_window.h"

namespace tavlinor::testing {

class RecordingPlayer : public SamplePlayer, public OutputWake {
 public:
  bool Play(const std::string& path) override {
    requests.push_back(path);
    timeline.push_back(path);
    return true;
  }
  void PointerEntered() override { timeline.push_back(Entered); }
  void PointerLeft() override { timeline.push_back(Left); }

  static constexpr const char* Entered = "(entered)";
  static constexpr const char* Left = "(left)";
  std::vector<std::string> requests;
  // The requests, with the pointer's entries and exits among them.
  std::vector<std::string> timeline;
};

}  // namespace tavlinor::testing
