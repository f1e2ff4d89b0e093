#include "surface_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavlinor {
namespace {

constexpr float kUpperY = 2800;  // inside the keyboard, upper half
constexpr float kLowerY = 3200;  // inside the keyboard, lower half

struct KeyCase {
  float x, y;
  KeyIndex key;
};

// Positions worked out by hand from the key width of 374.58 twips: the lower
// row starts at 1095, the upper at 1280.
TEST(KeyAt, LowerRow) {
  const KeyCase cases[] = {
      {1095.5f, kLowerY, 1},  {1469.5f, kLowerY, 1},  {1469.6f, kLowerY, 2},  {1900, kLowerY, 3},
      {2300, kLowerY, 4},     {2700, kLowerY, 5},     {3000, kLowerY, 6},     {3400, kLowerY, 7},
      {3800, kLowerY, 8},     {4100, kLowerY, 9},     {4500, kLowerY, 10},    {4900, kLowerY, 11},
      {5215, kLowerY, 11},    {5216, kLowerY, 12},    {5589.9f, kLowerY, 12},
      // The sliver beyond the twelfth key still belongs to key 12, never 13.
      {5590, kLowerY, 12},    {5689.9f, kLowerY, 12},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(KeyAt(c.x, c.y), c.key) << "x=" << c.x;
}

TEST(KeyAt, UpperRowWithGapsFallingToTheLowerKey) {
  const KeyCase cases[] = {
      {1095.5f, kUpperY, 0},  // left end of the upper row: no key
      {1279.9f, kUpperY, 0},  {1280, kUpperY, 13},  {1654.5f, kUpperY, 13},
      {1654.6f, kUpperY, 2},  // gap 14, left of its dividing line
      {1900, kUpperY, 3},     // gap 14, right of it
      {2100, kUpperY, 15},    {2500, kUpperY, 16},
      {2960, kUpperY, 5},     // gap 17
      {3000, kUpperY, 6},     {3200, kUpperY, 18},  {3600, kUpperY, 19}, {4000, kUpperY, 20},
      {4450, kUpperY, 9},     // gap 21
      {4500, kUpperY, 10},    {4800, kUpperY, 22},  {5200, kUpperY, 23}, {5400, kUpperY, 23},
      {5401, kUpperY, 24},    // right end of the upper row
      {5689.9f, kUpperY, 24},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(KeyAt(c.x, c.y), c.key) << "x=" << c.x;
}

TEST(KeyAt, RowsMeetWhereYIs360BelowTheKeyboardTop) {
  EXPECT_EQ(KeyAt(2700, 2670.5f), 16);
  EXPECT_EQ(KeyAt(2700, 3029.9f), 16);
  EXPECT_EQ(KeyAt(2700, 3030), 5);  // exactly 360 below: the lower row
  EXPECT_EQ(KeyAt(2700, 3389.9f), 5);
  EXPECT_EQ(KeyAt(1100, 2700), 0);
  EXPECT_EQ(KeyAt(1100, 3100), 1);
}

// The gap cells split at lines that fall between two neighbouring floats, so
// each float lands on one side for good.
TEST(KeyAt, GapDividingLinesBetweenNeighbouringFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const float line14 = static_cast<float>(5247.2 - 3387);
  const float line17 = static_cast<float>(6371.6 - 3387);
  const float line21 = static_cast<float>(7870.8 - 3387);

  EXPECT_EQ(KeyAt(line14, kUpperY), 2);
  EXPECT_EQ(KeyAt(std::nextafter(line14, inf), kUpperY), 3);
  EXPECT_EQ(KeyAt(line17, kUpperY), 6);
  EXPECT_EQ(KeyAt(std::nextafter(line17, -inf), kUpperY), 5);
  EXPECT_EQ(KeyAt(line21, kUpperY), 9);
  EXPECT_EQ(KeyAt(std::nextafter(line21, inf), kUpperY), 10);
}

struct ZoneCase {
  float x, y;
  Zone zone;
};

TEST(ZoneAt, AreasAreOpenAndLaterAreasWin) {
  const ZoneCase cases[] = {
      {3000, 3000, Zone::ZoneKeys},
      // Every edge of the keyboard is outside it.
      {1095, 3000, Zone::ZoneOff}, {5690, 3000, Zone::ZoneOff},
      {3000, 2670, Zone::ZoneOff}, {3000, 3390, Zone::ZoneOff},
      {1095.5f, 2670.5f, Zone::ZoneKeys}, {5689.5f, 3389.5f, Zone::ZoneKeys},
      // Name plate, body strip and their overlap.
      {5000, 300, Zone::ZoneLogo},  {2000, 300, Zone::ZoneBody},
      {3000, 300, Zone::ZoneBody},  // overlap: the body strip is tested last
      {3000, 600, Zone::ZoneLogo},  // plate below the strip
      {3000, 540, Zone::ZoneLogo},  // the strip's bottom edge is the plate's
      {3650, 400, Zone::ZoneLogo},  {2940, 400, Zone::ZoneBody},
      {2940, 600, Zone::ZoneOff},   {5670, 400, Zone::ZoneOff},
      {1905, 300, Zone::ZoneOff},   {2000, 150, Zone::ZoneOff},
      // Grille, margins and the levers lie on no zone.
      {100, 100, Zone::ZoneOff},    {640, 3000, Zone::ZoneOff}, {3000, 1500, Zone::ZoneOff},
  };
  for (const ZoneCase& c : cases) {
    EXPECT_EQ(ZoneAt(c.x, c.y), c.zone) << "x=" << c.x << " y=" << c.y;
  }
}

TEST(Levers, AreasAreOpenAndApart) {
  struct LeverCase {
    float x, y;
    bool vibrato, power;
  };
  const LeverCase cases[] = {
      {640, 3000, true, false},  {550.5f, 2835.5f, true, false}, {729.5f, 3209.5f, true, false},
      {550, 3000, false, false}, {730, 3000, false, false},
      {640, 2835, false, false}, {640, 3210, false, false},
      {265, 3000, false, true},  {180.5f, 2830.5f, false, true},
      {180, 3000, false, false}, {350, 3000, false, false},
      {265, 2830, false, false}, {265, 3210, false, false},
      {450, 3000, false, false}, {3000, 3000, false, false},
  };
  for (const LeverCase& c : cases) {
    EXPECT_EQ(InVibratoLever(c.x, c.y), c.vibrato) << "x=" << c.x << " y=" << c.y;
    EXPECT_EQ(InPowerLever(c.x, c.y), c.power) << "x=" << c.x << " y=" << c.y;
  }
}

}  // namespace
}  // namespace tavlinor
