// When the sound output may sleep: while nobody can play and nothing sounds,
// it asks the sound server for no cycles (AudioOutput::SetActive(false)), so
// the program does not wake, and the server may suspend the sink. Plain logic
// with the clock passed in, like DeviceWatch: no SDL here, so tests drive it
// offline.
#pragma once

#include <chrono>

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

}  // namespace tavlinor
