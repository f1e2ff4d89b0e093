/*
 * Carries out ReconnectPolicy's rules: See turns each look into an action and a notice, from state
 * that Opened, Resumed, OpenFailed, Returned, ReturnFailed and Dropped record after the caller
 * acts. Without an output it only times open attempts; with one, it judges loss from the render
 * call count and times returns to a better output.
 */
#include "reconnect_policy.h"

#include <algorithm>

namespace tavlinor {

ReconnectPolicy::Verdict ReconnectPolicy::See(const Look& look) {
  wanted_ = wanted_ || look.requested;
  Verdict verdict;
  if (!open_) {
    // tried_ is false at first, so the first look opens at once whatever else the look says.
    if (!tried_ || (wanted_ && look.mayOpen && look.now - lastTry_ >= RetryInterval)) verdict.action = Action::Open;
    return verdict;
  }

  bool back = false;
  if (look.callbacks == callbacks_) {
    // Once two moving looks in a row are seen, progressed_ stays 2 until Opened or Resumed resets
    // it.
    if (progressed_ < 2) progressed_ = 0;
  } else {
    progressed_ = std::min(progressed_ + 1, 2);
    callbacks_ = look.callbacks;
    lastProgress_ = look.now;
    // Back only for the first progress since an open or wake, and only after the user heard of
    // silence.
    back = !heard_ && toldSilent_;
    heard_ = true;
  }
  // For example, calls moving at one look and not at the next drop progressed_ from 1 to 0, so
  // StartGrace (4000 ms) still applies.
  const auto patience = progressed_ >= 2 ? std::chrono::milliseconds(StallLimit) : StartGrace;
  const bool stalled = !look.reportsLoss && look.now - lastProgress_ >= patience;
  const bool lost = look.failed || stalled;
  if (lost) verdict.action = Action::Close;

  // The user hears of each change once; sound that came and went within one
  // look changes nothing for them.
  if (back && !lost) {
    toldSilent_ = false;
    verdict.notice = Notice::Back;
  } else if (lost && !back && !toldSilent_) {
    toldSilent_ = true;
    verdict.notice = Notice::Lost;
  }

  // An earlier output that has just become openable (its server started)
  // is worth a try at once, whatever the backoff.
  if (look.better && !better_) {
    backoff_ = ReturnBackoff;
    returnAt_ = look.now;
  }
  better_ = look.better;
  if (!lost && look.better && look.quiet && look.now >= returnAt_) verdict.action = Action::Return;
  return verdict;
}

void ReconnectPolicy::Opened(Clock::time_point now, std::uint64_t callbacks) {
  open_ = true;
  tried_ = true;
  heard_ = false;
  lastTry_ = now;
  callbacks_ = callbacks;
  lastProgress_ = now;
  progressed_ = 0;
  wanted_ = true;
}

void ReconnectPolicy::Resumed(Clock::time_point now, std::uint64_t callbacks) {
  heard_ = false;
  callbacks_ = callbacks;
  lastProgress_ = now;
  progressed_ = 0;
}

ReconnectPolicy::Notice ReconnectPolicy::OpenFailed(Clock::time_point now) {
  const bool first = !tried_;
  tried_ = true;
  lastTry_ = now;
  if (!first) return Notice::None;
  toldSilent_ = true;
  return Notice::NoDevice;
}

void ReconnectPolicy::Returned(Clock::time_point now, std::uint64_t callbacks) {
  Opened(now, callbacks);
  backoff_ = ReturnBackoff;
  better_ = false;
}

void ReconnectPolicy::ReturnFailed(Clock::time_point now, std::uint64_t callbacks) {
  Opened(now, callbacks);
  returnAt_ = now + backoff_;
  // Successive failures wait 2000, 4000, 8000, 8000 ms.
  backoff_ = std::min(backoff_ * 2, MaxReturnBackoff);
}

ReconnectPolicy::Notice ReconnectPolicy::Dropped(Clock::time_point now) {
  open_ = false;
  lastTry_ = now;
  if (toldSilent_) return Notice::None;
  toldSilent_ = true;
  return Notice::Lost;
}

}  // namespace tavlinor
