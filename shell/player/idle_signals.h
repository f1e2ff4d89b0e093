// What the sound output's rules are told of the user and of the sound,
// gathered without a lock from the threads that know it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>

#include "output_clock.h"
#include "output_rules.h"

namespace tavlinor {

// What the user did, as OutputRules needs to know it, gathered from the
// threads that know it without a lock: the window's event thread (the
// pointer, requests), the output's real-time thread (whether it rendered
// anything audible), and the thread that owns the rules, which takes it all
// at each look. Sound is known to the rules as "something audible was
// rendered since the last look, the latest at soundedAt", and the crossings
// and requests as having happened, the latest at activityAt, so the quiet is
// counted from the latest of them, however far apart the looks are. Each
// is timed on `clock` (the steady clock, or a test's), which must outlive it.
class IdleSignals {
  static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the render thread takes no lock");

 public:
  explicit IdleSignals(const OutputClock& clock = *OutputClock::Steady()) : clock_(clock) {}

  // Event thread; never blocks.
  void PointerEntered() { Crossed(true); }
  void PointerLeft() { Crossed(false); }
  // Event thread or a loader thread (a hand-over); never blocks.
  void Requested() {
    Acted();
    requested_.store(true, std::memory_order_release);
  }

  // The output's real-time thread, once per rendered block; never blocks,
  // allocates nothing: a look at each sample, and when one of them is not
  // silence, a read of the clock (OutputClock::Now) and one relaxed store.
  // Gives whether the block was audible.
  bool Rendered(std::span<const float> block) {
    for (const float sample : block) {
      if (sample != 0.0f) {
        // Never 0, which means "nothing since the last Take".
        sounded_.store(std::max<std::int64_t>(Now(), 1), std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }

  // The rule's thread; never blocks. What happened since the last Take.
  OutputRules::User Take(OutputRules::Time now) {
    OutputRules::User user;
    // Acquire: a crossing or request seen here is timed no earlier than it was.
    user.crossed = crossed_.exchange(false, std::memory_order_acquire);
    user.inside = inside_.load(std::memory_order_relaxed);
    user.requested = requested_.exchange(false, std::memory_order_acquire);
    if (user.crossed || user.requested) user.activityAt = NoLaterThan(now, activity_.load(std::memory_order_relaxed));
    const std::int64_t sounded = sounded_.exchange(0, std::memory_order_relaxed);
    user.sounded = sounded != 0;
    if (user.sounded) {
      user.soundedAt = NoLaterThan(now, sounded);
    }
    return user;
  }

 private:
  std::int64_t Now() const { return clock_.Now().time_since_epoch().count(); }
  static OutputRules::Clock::time_point NoLaterThan(OutputRules::Clock::time_point now, std::int64_t at) {
    return std::min(now, OutputRules::Clock::time_point(OutputRules::Clock::duration(at)));
  }
  // Times a crossing or a request. Two threads may tell at once: the later
  // time stays.
  void Acted() {
    const std::int64_t now = Now();
    std::int64_t seen = activity_.load(std::memory_order_relaxed);
    while (seen < now && !activity_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  void Crossed(bool inside) {
    Acted();
    inside_.store(inside, std::memory_order_relaxed);
    crossed_.store(true, std::memory_order_release);
  }

  const OutputClock& clock_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> crossed_{false};
  std::atomic<bool> requested_{false};
  std::atomic<std::int64_t> sounded_{0};  // the steady clock at the latest audible block; 0: none
  std::atomic<std::int64_t> activity_{0};  // the steady clock at the latest crossing or request
};

}  // namespace tavlinor
