#include "server_clock.h"

namespace tavlinor::shell {

namespace {

// How much later (positive) or earlier server time b is than a, across the wrap.
std::int64_t Difference(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(b - a);
}

}  // namespace

void ServerClock::Observe(std::uint32_t server, std::uint64_t local) {
  // Offsets compared through the kept observation: this one's offset is
  // smaller than the kept one's by how much sooner after it it was read than
  // its server time says. It replaces the kept one when that is more than
  // the drift allowed between them (nothing for an event read sooner).
  const auto elapsed = static_cast<std::int64_t>(local - local_);
  const std::int64_t drift = elapsed > 0 ? elapsed / DriftPeriodMs : 0;
  if (!known_ || elapsed - Difference(server_, server) < drift) {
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
