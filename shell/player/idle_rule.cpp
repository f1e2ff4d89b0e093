/*
 * Keeps the output awake while the pointer is inside, or until QuietLimit after the latest sound,
 * request or crossing.
 */
#include "idle_rule.h"

namespace tavlinor {

bool IdleRule::See(const Look& look) {
  if (look.crossed || look.requested) lastActivity_ = std::max(lastActivity_, look.activityAt);
  if (look.sounded) lastActivity_ = std::max(lastActivity_, look.soundedAt);
  inside_ = look.inside;
  awake_ = look.inside || look.now - lastActivity_ < QuietLimit;
  return awake_;
}

std::optional<IdleRule::Clock::time_point> IdleRule::SleepAt() const {
  if (inside_) return std::nullopt;
  return lastActivity_ + QuietLimit;
}

}  // namespace tavlinor
