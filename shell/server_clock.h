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
  // An event the server stamped `server` was read at `local` (or later). The
  // offset between the two clocks is at most local - server; the smallest
  // seen is kept, the one with the least delay.
  void Observe(std::uint32_t server, std::uint64_t local);
  // When an event stamped `server` happened, on the local clock; nothing
  // before the first observation.
  std::optional<std::uint64_t> ToLocal(std::uint32_t server) const;

 private:
  bool known_ = false;
  std::uint32_t server_ = 0;  // the observation that gave the smallest offset
  std::uint64_t local_ = 0;
};

}  // namespace tavlinor::shell
