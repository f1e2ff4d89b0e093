// The window system's own event times on the window's clock. SDL 2 stamps an
// event when it reads it from the window system, which can be long after it
// happened if the event thread was busy; the X server stamps it when it
// happened, on a clock of its own (milliseconds, wrapping at 32 bits).
// Used on the event thread only; nothing here blocks.
#pragma once

#include <cstdint>
#include <optional>

namespace tavlinor::shell {

class ServerClock {
 public:
  // How far the two clocks may drift apart, at most: one millisecond in
  // DriftPeriodMs (1000 ppm). SDL's ticks follow the machine's raw clock,
  // while the X server's follow the clock NTP corrects: its frequency by at
  // most 500 ppm, plus at most 500 ppm while it slews away an offset (a
  // remote server's own crystal is off by far less).
  static constexpr std::int64_t DriftPeriodMs = 1000;

  // An event the server stamped `server` was read at `local` (or later). The
  // offset between the two clocks is at most local - server. The observation
  // that bounds the offset most tightly now is kept: an older one's bound
  // loosens by the drift allowed since it was made, so the offset follows the
  // clocks as they drift apart, while an event read late (the thread was
  // busy) does not replace a recent one read at once.
  void Observe(std::uint32_t server, std::uint64_t local);
  // When an event stamped `server` happened, on the local clock; nothing
  // before the first observation.
  std::optional<std::uint64_t> ToLocal(std::uint32_t server) const;

 private:
  bool known_ = false;
  std::uint32_t server_ = 0;  // the kept observation
  std::uint64_t local_ = 0;
};

}  // namespace tavlinor::shell
