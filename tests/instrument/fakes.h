// A recording sample player, and (from simulated_window.h) a window with a
// hand-driven clock, so that the handlers can be driven through whole streams
// of events without SDL.
#pragma once

#include <string>
#include <vector>

#include "ports.h"
#include "simulated_window.h"

namespace tavlinor::testing {

class RecordingPlayer : public SamplePlayer {
 public:
  bool Play(const std::string& path) override {
    requests.push_back(path);
    return true;
  }
  std::vector<std::string> requests;
};

}  // namespace tavlinor::testing
