/*
 * Gives the program's OutputClock: it reads std::chrono::steady_clock and waits on a condition
 * variable under the caller's lock, with a deadline or without one.
 */
#include "output_clock.h"

namespace tavlinor {
namespace {

class SteadyClock final : public OutputClock {
 public:
  Time Now() const override { return std::chrono::steady_clock::now(); }
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<Time> until,
            const std::function<bool()>& done) const override {
    // With no deadline the wait ends only once `done` holds, so it always gives true.
    if (!until) {
      wake.wait(lock, done);
      return true;
    }
    return wake.wait_until(lock, *until, done);
  }
};

}  // namespace

std::shared_ptr<const OutputClock> OutputClock::Steady() {
  static const std::shared_ptr<const OutputClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace tavlinor
