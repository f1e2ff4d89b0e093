#include "device_watch.h"

namespace tavlinor {

namespace {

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

std::vector<std::string> AudioDriverOrder(std::string_view hint) {
  std::vector<std::string> drivers = SplitAtCommas(hint);
  return drivers.empty() ? SplitAtCommas(DefaultAudioDrivers) : drivers;
}

std::vector<std::string> RetryDriverOrder(const std::vector<std::string>& order, std::string_view lastOpened) {
  std::vector<std::string> drivers;
  for (const std::string& name : order) {
    if (name != "alsa" || lastOpened == "alsa") drivers.push_back(name);
  }
  return drivers;
}

DeviceWatch::DeviceWatch(bool open, Clock::time_point now, std::uint64_t callbacks)
    : open_(open), toldSilent_(!open), wanted_(open), lastTry_(now), callbacks_(callbacks), lastProgress_(now) {}

DeviceWatch::Verdict DeviceWatch::See(const Look& look) {
  wanted_ = wanted_ || look.requested;
  Verdict verdict;
  if (!open_) {
    if (wanted_ && look.now - lastTry_ >= RetryInterval) verdict.action = Action::Open;
    return verdict;
  }

  bool back = false;
  if (look.callbacks != callbacks_) {
    callbacks_ = look.callbacks;
    lastProgress_ = look.now;
    back = !heard_ && toldSilent_;
    heard_ = true;
  }
  const bool lost = look.stopped || look.now - lastProgress_ >= StallLimit;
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
  return verdict;
}

void DeviceWatch::Opened(Clock::time_point now, std::uint64_t callbacks) {
  open_ = true;
  heard_ = false;
  lastTry_ = now;
  callbacks_ = callbacks;
  lastProgress_ = now;
  wanted_ = true;
}

void DeviceWatch::OpenFailed(Clock::time_point now) { lastTry_ = now; }

}  // namespace tavlinor
