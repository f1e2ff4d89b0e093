/*
 * Builds the list of outputs to try from the user's driver list: names split at commas, empty ones
 * dropped; with none named, the native output comes first, then the default SDL drivers.
 */
#include "output_order.h"

namespace tavlinor {

namespace {

std::vector<std::string> SplitAtCommas(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) names.emplace_back(name);
    // With no comma left, substr(0, npos) took the rest, so the list empties and the loop ends;
    // "alsa,,x," yields "alsa" and "x".
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

}  // namespace

std::vector<OutputChoice> OutputOrder(const char* userDrivers) {
  std::vector<OutputChoice> order;
  // A null list reads as empty, so it falls back to the defaults.
  std::vector<std::string> drivers = SplitAtCommas(userDrivers ? userDrivers : "");
  if (drivers.empty()) {
    order.push_back({true, ""});
    drivers = SplitAtCommas(DefaultSdlDrivers);
  }
  for (std::string& driver : drivers) order.push_back({false, std::move(driver)});
  return order;
}

}  // namespace tavlinor
