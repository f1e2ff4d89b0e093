#include "idle_rule.h"

namespace tavlinor {

bool IdleRule::See(const Look& look) {
  if (look.crossed || look.requested || look.sounded) lastActivity_ = look.now;
  awake_ = look.inside || look.now - lastActivity_ < QuietLimit;
  return awake_;
}

}  // namespace tavlinor
