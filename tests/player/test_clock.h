// A clock for the output's rules that moves only when the test moves it:
// the monitor's waits for a rule's time end when the test sets the clock
// past it, however long the machine takes, and never by themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "output_clock.h"
#include "wait_until.h"

namespace tavlinor::testing {

class TestClock final : public OutputClock {
 public:
  // An hour after the steady clock's epoch, so that nothing is at Time{}.
  TestClock() : now_((Time{} + std::chrono::hours(1)).time_since_epoch().count()) {}

  Time Now() const override { return Time(Time::duration(now_.load(std::memory_order_acquire))); }

  // Any thread: moves the clock on. The monitor's wait sees it at its next
  // check (every millisecond).
  void Advance(std::chrono::nanoseconds by) { now_.fetch_add(Time::duration(by).count(), std::memory_order_acq_rel); }

  // Waits for `done` when woken, and looks at this clock every millisecond.
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<Time> until,
            const std::function<bool()>& done) const override {
    std::multiset<Time>::iterator waiting;
    if (until) {
      std::lock_guard hold(waitsLock_);
      waiting = waits_.insert(*until);
    }
    bool answer = false;
    for (;;) {
      if (done()) {
        answer = true;
        break;
      }
      if (until && Now() >= *until) break;
      wake.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (until) {
      std::lock_guard hold(waitsLock_);
      waits_.erase(waiting);
    }
    return answer;
  }

  // Any thread: once some thread waits on this clock for a time (within
  // the test's patience), moves the clock to the latest such time. Gives
  // whether one did. For waits that end only at a time, such as the
  // player's patience with an output that never answers.
  bool AdvanceToAWait(std::chrono::steady_clock::duration patience = std::chrono::seconds(10)) {
    std::optional<Time> to;
    const bool waited = WaitUntil(
        [&] {
          std::lock_guard hold(waitsLock_);
          if (waits_.empty()) return false;
          to = *waits_.rbegin();
          return true;
        },
        patience);
    if (!waited) return false;
    const Time now = Now();
    if (*to > now) Advance(*to - now);
    return true;
  }

 private:
  std::atomic<Time::rep> now_;
  mutable std::mutex waitsLock_;
  mutable std::multiset<Time> waits_;  // the times being waited for
};

}  // namespace tavlinor::testing
