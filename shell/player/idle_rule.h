// When the sound output may sleep: while nobody can play and nothing sounds,
// it asks the sound server for no cycles (AudioOutput::SetActive(false)), so
// the program does not wake, and the server may suspend the sink. Plain logic
// with the clock passed in, like ReconnectPolicy: no SDL here, so tests drive it
// offline.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace tavlinor {

// The output sleeps once the pointer is outside the window and the
// instrument has sounded nothing for QuietLimit: nothing audible rendered,
// no sound requested, the pointer neither entered nor left meanwhile. It
// wakes at once when the pointer enters or a sound is requested. So a note
// that still sounds after the pointer left (from a lever or the name plate)
// keeps it awake, a visit that goes in and out again keeps it awake for
// QuietLimit after, and a program started with the pointer elsewhere sleeps
// QuietLimit after it starts.
//
// The owner looks at it whenever it likes (the player's output monitor: at
// each of its looks, and at SleepAt, the one moment the verdict can change
// without anything happening), telling it what happened since the last
// look. Sound is known to the rule as "something audible was rendered since
// the last look, the latest at soundedAt", and the pointer's crossings and
// the requests as having happened, the latest at activityAt, so the quiet is
// counted from the latest of them itself, however far apart the looks are.
//
// Not thread-safe: one thread owns it.
class IdleRule {
 public:
  using Clock = std::chrono::steady_clock;
  // About as long as PipeWire's session manager waits before it suspends a
  // sink that nothing plays into.
  static constexpr std::chrono::milliseconds QuietLimit{3000};

  struct Look {
    Clock::time_point now;
    bool inside = false;     // the pointer is over the window now
    bool crossed = false;    // the pointer entered or left the window since the last look
    bool requested = false;  // a sound was requested since the last look
    Clock::time_point activityAt;  // the latest crossing or request, if any (not after `now`)
    bool sounded = false;    // the output rendered something audible since the last look,
    Clock::time_point soundedAt;  // the latest of it at this time (not after `now`)
  };

  // Awake, with the quiet counted from `now`.
  explicit IdleRule(Clock::time_point now) : lastActivity_(now) {}

  // Whether the output should be awake after what `look` tells. Looks come
  // in the order of their times.
  bool See(const Look& look);

  // The latest verdict (true before the first look).
  bool Awake() const { return awake_; }
  // When the verdict turns to sleep if nothing happens meanwhile: never
  // (nothing) while the pointer is inside, as of the latest look.
  std::optional<Clock::time_point> SleepAt() const;
  // The latest sound, request, entry or exit seen.
  Clock::time_point LastActivity() const { return lastActivity_; }

 private:
  Clock::time_point lastActivity_;  // the latest sound, request, entry or exit seen
  bool inside_ = false;             // the pointer, at the latest look
  bool awake_ = true;
};

// What the rule needs to know, gathered from the threads that know it
// without a lock: the window's event thread (the pointer, requests), the
// output's real-time thread (whether it rendered anything audible), and the
// thread that owns the rule, which takes it all at each look.
class IdleSignals {
  static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the render thread takes no lock");

 public:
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
  // silence, a read of the clock (no system call) and one relaxed store.
  void Rendered(std::span<const float> block) {
    for (const float sample : block) {
      if (sample != 0.0f) {
        // Never 0, which means "nothing since the last Take".
        sounded_.store(std::max<std::int64_t>(Now(), 1), std::memory_order_relaxed);
        return;
      }
    }
  }

  // The rule's thread; never blocks. What happened since the last Take.
  IdleRule::Look Take(IdleRule::Clock::time_point now) {
    IdleRule::Look look;
    look.now = now;
    // Acquire: a crossing or request seen here is timed no earlier than it was.
    look.crossed = crossed_.exchange(false, std::memory_order_acquire);
    look.inside = inside_.load(std::memory_order_relaxed);
    look.requested = requested_.exchange(false, std::memory_order_acquire);
    if (look.crossed || look.requested) look.activityAt = NoLaterThan(now, activity_.load(std::memory_order_relaxed));
    const std::int64_t sounded = sounded_.exchange(0, std::memory_order_relaxed);
    look.sounded = sounded != 0;
    if (look.sounded) {
      look.soundedAt = NoLaterThan(now, sounded);
    }
    return look;
  }

 private:
  static std::int64_t Now() { return IdleRule::Clock::now().time_since_epoch().count(); }
  static IdleRule::Clock::time_point NoLaterThan(IdleRule::Clock::time_point now, std::int64_t at) {
    return std::min(now, IdleRule::Clock::time_point(IdleRule::Clock::duration(at)));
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

  std::atomic<bool> inside_{false};
  std::atomic<bool> crossed_{false};
  std::atomic<bool> requested_{false};
  std::atomic<std::int64_t> sounded_{0};  // the steady clock at the latest audible block; 0: none
  std::atomic<std::int64_t> activity_{0};  // the steady clock at the latest crossing or request
};

}  // namespace tavlinor
