// The clock the sound output's rules go by, and the monitor's waits for it:
// the steady clock in the program; in tests, a clock the test sets
// (tests/player/test_clock.h), so that no test waits out a rule's time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavlinor {

class OutputClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  virtual ~OutputClock() = default;

  // Any thread, the output's real-time one included: takes no lock,
  // allocates nothing, never waits.
  virtual Time Now() const = 0;

  // Any thread but a real-time one, holding `lock` on the mutex that
  // `wake` goes with; blocks. Waits until `done` holds (checked when `wake`
  // is notified) or, given `until`, until this clock reaches it. Gives
  // whether `done` holds.
  virtual bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<Time> until,
                    const std::function<bool()>& done) const = 0;

  // The program's clock: std::chrono::steady_clock. Shared by all.
  static std::shared_ptr<const OutputClock> Steady();
};

}  // namespace tavlinor
