#include "surface_map.h"

#include <cmath>

namespace tavlinor {

Zone ZoneAt(float x, float y) {
  Zone zone = Zone::ZoneOff;
  if (Contains(KeyboardArea, x, y)) zone = Zone::ZoneKeys;
  if (Contains(NamePlateArea, x, y)) zone = Zone::ZoneLogo;
  if (Contains(BodyStripArea, x, y)) zone = Zone::ZoneBody;
  return zone;
}

KeyIndex KeyAt(float x, float y) {
  const double xd = x;
  const double yd = y;

  double col = std::floor((xd - LowerRowLeft) / KeyWidth) + 1;
  // The row is kept as a float, as the layout was first worked out; it only
  // ever holds small whole numbers, so nothing is lost.
  const auto row = static_cast<float>(std::floor((yd - KeyboardArea.top) / RowHeight) + 1);
  if (row == 1) {
    // Upper row: cells numbered on from the lower row's twelve. Left of
    // UpperRowLeft the floor of a negative fraction gives cell 12.
    col = std::floor((xd - UpperRowLeft) / KeyWidth) + 12 + 1;
  }

  // Cells 14, 17 and 21 have no upper key: they fall through to the lower key
  // beneath, split close to the lower keys' edge. Exactly on the line, the left key wins.
  if (col == 14) col = ((5247.2 - xd) - 3387 < 0) ? 3 : 2;
  if (col == 17) col = ((6371.6 - xd) - 3387 < 0) ? 6 : 5;
  if (col == 21) col = ((7870.8 - xd) - 3387 < 0) ? 10 : 9;

  // The sliver of the lower row beyond its twelfth key still plays key 12; the
  // left end of the upper row plays nothing.
  if (col == 13 && xd > 5000) col = 12;
  if (col == 12 && xd < 1500) col = 0;

  return static_cast<KeyIndex>(col);
}

bool InVibratoLever(float x, float y) { return Contains(VibratoLever, x, y); }
bool InPowerLever(float x, float y) { return Contains(PowerLever, x, y); }

}  // namespace tavlinor
