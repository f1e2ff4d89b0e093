/*
 * Turns the desktop's DPI setting into a whole-number window scale, and pointer pixels back into
 * twips. ParseDpi reads the setting's text, ScaleForDpi rounds its ratio to 96 dpi within 1..16,
 * and PixelsToTwips divides by that scale.
 */
#include "display_scale.h"

#include <charconv>
#include <cmath>

namespace tavlinor::shell {

std::optional<float> ParseDpi(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  float dpi = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), dpi);
  // Trailing text such as "96x" stops from_chars short of the end and is refused, as are infinity,
  // NaN, zero and negatives.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(dpi) || dpi <= 0.0f) {
    return std::nullopt;
  }
  return dpi;
}

int ScaleForDpi(float dpi) {
  if (!std::isfinite(dpi) || dpi <= 0.0f) return 1;
  // A silly setting must not ask for a window wider than any screen.
  constexpr float MaxScale = 16.0f;
  // For example, 144 dpi gives 1.5, which rounds to 2, while 40 dpi gives 0.4, which rounds to 0
  // and is raised to 1 below.
  const float scale = std::round(std::fmin(dpi / BaseDpi, MaxScale));
  return scale < 1.0f ? 1 : static_cast<int>(scale);
}

float PixelsToTwips(int pixels, int scale) {
  // At scale 2, pixel 100 gives 100 * 15 / 2 = 750 twips.
  return static_cast<float>(pixels) * TwipsPerPixel / static_cast<float>(scale);
}

}  // namespace tavlinor::shell
