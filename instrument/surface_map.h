// The instrument's geometry: which part of the pictured instrument lies under a
// point of the window's client area, and which key of the keyboard.
//
// Positions are in twips (1/1440 inch, 15 per pixel at 96 dpi), origin at the
// top-left of the client area, y downwards. They arrive as 32-bit floats and are
// widened to double before any arithmetic, so that every float lands on the same
// side of each dividing line every time.
#pragma once

#include <cstdint>

namespace tavlinor {

using KeyIndex = std::int16_t;

enum class Zone : std::int16_t {
  ZoneOff = 0,   // on none of the listed areas: the grille, the margins
  ZoneKeys = 1,  // the keyboard
  ZoneLogo = 2,  // the name plate
  ZoneBody = 3,  // a strip of the instrument's top, left of and under the name plate
};

// An open rectangle in twips: the edges belong to nobody.
struct Area {
  double left, right, top, bottom;
};

constexpr bool Contains(const Area& a, float x, float y) {
  const double xd = x;
  const double yd = y;
  return a.left < xd && xd < a.right && a.top < yd && yd < a.bottom;
}

// Every area the instrument knows; the face artwork is drawn to fit these.
inline constexpr Area KeyboardArea{1095, 5690, 2670, 3390};
inline constexpr Area NamePlateArea{2940, 5670, 180, 720};
inline constexpr Area BodyStripArea{1905, 3650, 150, 540};
inline constexpr Area VibratoLever{550, 730, 2835, 3210};
inline constexpr Area PowerLever{180, 350, 2830, 3210};

// Keyboard layout: the width of one key, and where each row's first cell starts.
inline constexpr double KeyWidth = 374.58;
inline constexpr double LowerRowLeft = 1095;
inline constexpr double UpperRowLeft = 1280;
inline constexpr double RowHeight = 360;

// Later areas win: a point where the name plate and the body strip overlap is ZoneBody.
Zone ZoneAt(float x, float y);

// The key index under a point inside KeyboardArea: 1..12 on the lower row, 13..24
// on the upper row with its gaps (14, 17, 21) resolved to the lower key beneath,
// and 0 for the left end of the upper row, which holds no key.
KeyIndex KeyAt(float x, float y);

bool InVibratoLever(float x, float y);
bool InPowerLever(float x, float y);

}  // namespace tavlinor
