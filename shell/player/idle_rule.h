// When the sound output may sleep: while nobody can play and nothing sounds,
// it asks the sound server for no cycles (AudioOutput::SetActive(false)), so
// the program does not wake, and the server may suspend the sink. Plain logic
// with the clock passed in, like DeviceWatch: no SDL here, so tests drive it
// offline.
#pragma once

#include <atomic>
#include <chrono>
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
// The owner looks at it as often as it likes (the player's device monitor:
// at every look while the output is awake, and whenever it is woken while
// the output sleeps), telling it what happened since the last look. Sound is
// known to the rule only as "something audible was rendered since the last
// look", so the quiet is counted from the look that saw the sound last;
// looks a tenth of a second apart make the limit a tenth of a second late
// at most.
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
    bool sounded = false;    // the output rendered something audible since the last look
  };

  // Awake, with the quiet counted from `now`.
  explicit IdleRule(Clock::time_point now) : lastActivity_(now) {}

  // Whether the output should be awake after what `look` tells. Looks come
  // in the order of their times.
  bool See(const Look& look);

  // The latest verdict (true before the first look).
  bool Awake() const { return awake_; }

 private:
  Clock::time_point lastActivity_;  // the latest sound, request, entry or exit seen
  bool awake_ = true;
};

// What the rule needs to know, gathered from the threads that know it
// without a lock: the window's event thread (the pointer, requests), the
// output's real-time thread (whether it rendered anything audible), and the
// thread that owns the rule, which takes it all at each look.
class IdleSignals {
 public:
  // Event thread; never blocks.
  void PointerEntered() { Crossed(true); }
  void PointerLeft() { Crossed(false); }
  void Requested() { requested_.store(true, std::memory_order_relaxed); }

  // The output's real-time thread, once per rendered block; never blocks,
  // allocates nothing: a look at each sample, and one relaxed store when
  // one of them is not silence.
  void Rendered(std::span<const float> block) {
    for (const float sample : block) {
      if (sample != 0.0f) {
        audible_.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  // The rule's thread; never blocks. What happened since the last Take.
  IdleRule::Look Take(IdleRule::Clock::time_point now) {
    IdleRule::Look look;
    look.now = now;
    look.crossed = crossed_.exchange(false, std::memory_order_relaxed);
    look.inside = inside_.load(std::memory_order_relaxed);
    look.requested = requested_.exchange(false, std::memory_order_relaxed);
    look.sounded = audible_.exchange(false, std::memory_order_relaxed);
    return look;
  }

 private:
  void Crossed(bool inside) {
    inside_.store(inside, std::memory_order_relaxed);
    crossed_.store(true, std::memory_order_relaxed);
  }

  std::atomic<bool> inside_{false};
  std::atomic<bool> crossed_{false};
  std::atomic<bool> requested_{false};
  std::atomic<bool> audible_{false};
};

}  // namespace tavlinor
