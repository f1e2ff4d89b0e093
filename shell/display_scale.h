// How big the window is drawn on this desktop: a whole-number scale that
// follows the desktop's DPI setting, and the pointer's pixels turned back into
// the twips the instrument is laid out in.
// Pure functions: any thread, never block.
#pragma once

#include <optional>
#include <string_view>

namespace tavlinor::shell {

// The DPI at which one face pixel is one screen pixel (scale 1).
inline constexpr float BaseDpi = 96.0f;
// Twips per face pixel: the instrument's areas are laid out for 15, that is
// 1440 twips per inch at 96 dpi.
inline constexpr float TwipsPerPixel = 15.0f;

// A DPI setting as the X resource database holds it ("192", "144.0").
// Nothing for text that is not a positive number.
std::optional<float> ParseDpi(std::string_view text);

// The nearest whole number to dpi / 96 (halves round up, so 144 dpi gives 2),
// never below 1. Anything that is not a positive number gives 1.
int ScaleForDpi(float dpi);

// A pointer position in window pixels, at scale s, in twips: px * 15 / s.
// This is the platform's twips per pixel at 96 s dpi (7.5 at 2x), so every
// area still lies under its picture.
float PixelsToTwips(int pixels, int scale);

}  // namespace tavlinor::shell
