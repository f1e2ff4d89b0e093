#include "server_clock.h"

namespace tavlinor::shell {

namespace {

// How much later (positive) or earlier server time b is than a, across the wrap.
std::int64_t Difference(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(b - a);
}

}  // namespace

void ServerClock::Observe(std::uint32_t server, std::uint64_t local) {
  // Offsets compared through the kept observation: this one's offset is smaller
  // if it was read sooner after the kept one than its server time says.
  if (!known_ || static_cast<std::int64_t>(local - local_) < Difference(server_, server)) {
    server_ = server;
    local_ = local;
    known_ = true;
  }
}

std::optional<std::uint64_t> ServerClock::ToLocal(std::uint32_t server) const {
  if (!known_) return std::nullopt;
  const std::int64_t local = static_cast<std::int64_t>(local_) + Difference(server_, server);
  return local < 0 ? 0 : static_cast<std::uint64_t>(local);
}

}  // namespace tavlinor::shell
