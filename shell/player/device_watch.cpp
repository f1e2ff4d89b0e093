/*
 * Decides from each look at the open output whether to open, close or return to a better output,
 * and what to tell the user. The monitor reports each outcome back through Opened, OpenFailed,
 * Returned, ReturnFailed or Dropped, which reset the progress count and the retry timers that See
 * reads.
 */
#include "device_watch.h"

#include <algorithm>

namespace tavlinor {

namespace {

// Empty names are skipped, so "a,,b," gives {"a", "b"}.
std::vector<std::string> SplitAtCommas(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) names.emplace_back(name);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

}  // namespace

std::vector<OutputChoice> OutputOrder(const char* userDrivers) {
  std::vector<OutputChoice> order;
  // A null list counts as empty; a user's list replaces the first choice and the default drivers.
  std::vector<std::string> drivers = SplitAtCommas(userDrivers ? userDrivers : "");
  if (drivers.empty()) {
    order.push_back({true, ""});
    drivers = SplitAtCommas(DefaultSdlDrivers);
  }
  for (std::string& driver : drivers) order.push_back({false, std::move(driver)});
  return order;
}

bool TriedAgain(std::string_view name, std::string_view lastOpened) {
  // ALSA is tried again only if it was the driver last opened.
  return name != "alsa" || lastOpened == "alsa";
}

DeviceWatch::Verdict DeviceWatch::See(const Look& look) {
  wanted_ = wanted_ || look.requested;
  Verdict verdict;
  if (!open_) {
    // The first look always opens. Later ones open only when sound is wanted, MayOpen allows it,
    // and RetryInterval has passed.
    if (!tried_ || (wanted_ && look.mayOpen && look.now - lastTry_ >= RetryInterval)) verdict.action = Action::Open;
    return verdict;
  }

  bool back = false;
  if (look.callbacks == callbacks_) {
    // Once two looks in a row have seen the callback count move, a still look no longer resets
    // progressed_ to zero. From then on the patience is StallLimit rather than StartGrace.
    if (progressed_ < 2) progressed_ = 0;
  } else {
    progressed_ = std::min(progressed_ + 1, 2);
    callbacks_ = look.callbacks;
    lastProgress_ = look.now;
    // Back is due only for the first progress after an open, and only if the user was told of
    // silence.
    back = !heard_ && toldSilent_;
    heard_ = true;
  }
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
    // Rising edge of `better`: the return is due at once.
    backoff_ = ReturnBackoff;
    returnAt_ = look.now;
  }
  better_ = look.better;
  if (!lost && look.better && look.quiet && look.now >= returnAt_) verdict.action = Action::Return;
  return verdict;
}

void DeviceWatch::Opened(Clock::time_point now, std::uint64_t callbacks) {
  open_ = true;
  tried_ = true;
  heard_ = false;
  lastTry_ = now;
  callbacks_ = callbacks;
  lastProgress_ = now;
  progressed_ = 0;
  // The output is wanted from now on, so a later drop reopens without a new request.
  wanted_ = true;
}

void DeviceWatch::Resumed(Clock::time_point now, std::uint64_t callbacks) {
  heard_ = false;
  callbacks_ = callbacks;
  lastProgress_ = now;
  progressed_ = 0;
}

DeviceWatch::Notice DeviceWatch::OpenFailed(Clock::time_point now) {
  const bool first = !tried_;
  tried_ = true;
  lastTry_ = now;
  // Only the very first failure is reported.
  if (!first) return Notice::None;
  toldSilent_ = true;
  return Notice::NoDevice;
}

void DeviceWatch::Returned(Clock::time_point now, std::uint64_t callbacks) {
  Opened(now, callbacks);
  backoff_ = ReturnBackoff;
  better_ = false;
}

void DeviceWatch::ReturnFailed(Clock::time_point now, std::uint64_t callbacks) {
  Opened(now, callbacks);
  // Each failed return delays the next by the current backoff, then doubles it up to
  // MaxReturnBackoff.
  returnAt_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, MaxReturnBackoff);
}

DeviceWatch::Notice DeviceWatch::Dropped(Clock::time_point now) {
  open_ = false;
  lastTry_ = now;
  if (toldSilent_) return Notice::None;
  toldSilent_ = true;
  return Notice::Lost;
}

}  // namespace tavlinor
