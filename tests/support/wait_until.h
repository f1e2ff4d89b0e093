// Waiting in tests for something another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavlinor::testing {

// Looks at `done` every `step` until it holds, or until `patience` runs out;
// gives its last answer. A bound on every wait, so that a fault fails the
// test instead of hanging it.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::duration patience = std::chrono::seconds(10),
                      std::chrono::steady_clock::duration step = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tavlinor::testing
