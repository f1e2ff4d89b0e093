// The two faces: that they load as the window loads them, that they differ
// only where the vibrato lever is, and that the keys, the levers and the name
// plate are drawn where the instrument's geometry (surface_map.h) listens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "assets.h"
#include "surface.h"
#include "surface_map.h"
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using test::ColourAt;
using test::IndexAt;
using test::LoadBmp;
using test::Luminance;
using test::Surface;

constexpr int kFaceWidth = 394;
constexpr int kFaceHeight = 242;
constexpr double kTwipsPerPixel = 15;

double Px(double twips) { return twips / kTwipsPerPixel; }
int Floor(double v) { return static_cast<int>(std::floor(v)); }
int Ceil(double v) { return static_cast<int>(std::ceil(v)); }

// The pixels an area touches; right and bottom excluded.
struct PixelRect {
  int left, right, top, bottom;
  bool Contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }
};

PixelRect Touched(const Area& a) {
  return {Floor(Px(a.left)), Ceil(Px(a.right)), Floor(Px(a.top)), Ceil(Px(a.bottom))};
}

// The keys, the plate and the levers' bats are bright metal; the board, the
// body and the grille are dark.
bool IsMetal(const SDL_Surface& face, int x, int y) { return Luminance(ColourAt(face, x, y)) >= 120; }

Surface LoadFace(std::span<const unsigned char> bytes) {
  Surface face = LoadBmp(bytes);
  EXPECT_NE(face, nullptr) << SDL_GetError();
  return face;
}

TEST(Faces, LoadAsIndexedPicturesSharingOnePalette) {
  const Surface plain = LoadFace(assets::PlainFaceBmp());
  const Surface vibrato = LoadFace(assets::VibratoFaceBmp());
  ASSERT_TRUE(plain && vibrato);
  for (const SDL_Surface* face : {plain.get(), vibrato.get()}) {
    EXPECT_EQ(face->format->format, SDL_PIXELFORMAT_INDEX8) << SDL_GetPixelFormatName(face->format->format);
    EXPECT_EQ(face->w, kFaceWidth);
    EXPECT_EQ(face->h, kFaceHeight);
    ASSERT_NE(face->format->palette, nullptr);
  }
  const SDL_Palette& a = *plain->format->palette;
  const SDL_Palette& b = *vibrato->format->palette;
  ASSERT_EQ(a.ncolors, b.ncolors);
  EXPECT_EQ(std::memcmp(a.colors, b.colors, sizeof(SDL_Color) * static_cast<size_t>(a.ncolors)), 0);
}

TEST(Faces, DifferOnlyWhereTheVibratoLeverIs) {
  const Surface plain = LoadFace(assets::PlainFaceBmp());
  const Surface vibrato = LoadFace(assets::VibratoFaceBmp());
  ASSERT_TRUE(plain && vibrato);
  ASSERT_EQ(plain->w, vibrato->w);
  ASSERT_EQ(plain->h, vibrato->h);
  const PixelRect lever = Touched(VibratoLever);
  int inside = 0;
  std::vector<std::string> outside;
  for (int y = 0; y < plain->h; ++y) {
    for (int x = 0; x < plain->w; ++x) {
      if (IndexAt(*plain, x, y) == IndexAt(*vibrato, x, y)) continue;
      if (lever.Contains(x, y)) {
        ++inside;
      } else if (outside.size() < 5) {
        outside.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ")");
      }
    }
  }
  EXPECT_GT(inside, 0) << "the vibrato lever looks the same in both faces";
  EXPECT_TRUE(outside.empty()) << "the faces differ outside the vibrato lever, e.g. at "
                               << ::testing::PrintToString(outside);
}

// The faces are the same outside the vibrato lever (checked above), so the
// layout is read from the plain one.
class FaceLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    face_ = LoadFace(assets::PlainFaceBmp());
    ASSERT_TRUE(face_);
    ASSERT_EQ(face_->w, kFaceWidth);
    ASSERT_EQ(face_->h, kFaceHeight);
  }
  bool Metal(int x, int y) const { return IsMetal(*face_, x, y); }

  // Where the two rows of keys meet, and the middle of each row, in pixels.
  static double Join() { return Px(KeyboardArea.top + RowHeight); }
  static int UpperRowMiddle() { return Floor((Px(KeyboardArea.top) + Join()) / 2); }
  static int LowerRowMiddle() { return Floor((Join() + Px(KeyboardArea.bottom)) / 2); }

  Surface face_;
};

TEST_F(FaceLayout, LowerKeysFillTheirSpansAndPartOnTheirEdges) {
  const int y = LowerRowMiddle();
  for (int key = 1; key <= 12; ++key) {
    const double left = Px(LowerRowLeft + (key - 1) * KeyWidth);
    // The sliver beyond the twelfth key plays it too, so its metal runs on to the end.
    const double right = key < 12 ? Px(LowerRowLeft + key * KeyWidth) : Px(KeyboardArea.right);
    for (int x = Floor(left) + 3; x <= Floor(right) - 2; ++x) {
      EXPECT_TRUE(Metal(x, y)) << "lower key " << key << " is not drawn at x " << x;
    }
    if (key > 1) {
      EXPECT_FALSE(Metal(Floor(left), y)) << "no gap where lower key " << key - 1 << " meets key " << key;
    }
  }
  EXPECT_FALSE(Metal(Floor(Px(KeyboardArea.left)) - 1, y)) << "metal left of the keyboard";
  EXPECT_FALSE(Metal(Ceil(Px(KeyboardArea.right)), y)) << "metal right of the keyboard";
}

TEST_F(FaceLayout, UpperKeysSitInTheCellsThatPlayThem) {
  const int y = UpperRowMiddle();
  const float probe_y = static_cast<float>((KeyboardArea.top + RowHeight / 2));
  int keys = 0;
  // Cells 0..10 after UpperRowLeft; a cell holds a key when the geometry says
  // its middle plays upper key 13 + cell (the others fall through to a lower key).
  for (int cell = 0; cell <= 10; ++cell) {
    const double left = UpperRowLeft + cell * KeyWidth;
    const auto centre = static_cast<float>(left + KeyWidth / 2);
    const bool holds_key = KeyAt(centre, probe_y) == 13 + cell;
    const int x0 = Floor(Px(left));
    const int x1 = Floor(Px(left + KeyWidth));
    EXPECT_FALSE(Metal(x0, y)) << "an upper key runs over the left edge of cell " << cell;
    EXPECT_FALSE(Metal(x1, y)) << "an upper key runs over the right edge of cell " << cell;
    if (holds_key) {
      ++keys;
      for (int x = x0 + 4; x <= x1 - 4; ++x) {
        EXPECT_TRUE(Metal(x, y)) << "the key of upper cell " << cell << " is not drawn at x " << x;
      }
    } else {
      for (int x = x0; x <= x1; ++x) {
        EXPECT_FALSE(Metal(x, y)) << "metal in upper cell " << cell << ", which holds no key, at x " << x;
      }
    }
  }
  EXPECT_EQ(keys, 8) << "the geometry's upper row has eight keys";
  // No key at either end of the upper row.
  for (int x = Floor(Px(KeyboardArea.left)); x <= Floor(Px(UpperRowLeft)); ++x) {
    EXPECT_FALSE(Metal(x, y)) << "metal left of the first upper cell at x " << x;
  }
  for (int x = Floor(Px(UpperRowLeft + 11 * KeyWidth)); x < Ceil(Px(KeyboardArea.right)); ++x) {
    EXPECT_FALSE(Metal(x, y)) << "metal right of the last upper cell at x " << x;
  }
}

TEST_F(FaceLayout, KeysKeepToTheirRows) {
  // No key crosses the keyboard's top or bottom edge, nor the line where the rows meet.
  const int rows[] = {Floor(Px(KeyboardArea.top)) - 1, Floor(Join()) - 1, Floor(Join()),
                      Ceil(Px(KeyboardArea.bottom))};
  for (const int y : rows) {
    for (int x = Floor(Px(KeyboardArea.left)); x < Ceil(Px(KeyboardArea.right)); ++x) {
      EXPECT_FALSE(Metal(x, y)) << "metal at x " << x << " on row " << y;
    }
  }
  // Each lower key is metal from just under the join to just above the bottom.
  for (int key = 1; key <= 12; ++key) {
    const int x = Floor(Px(LowerRowLeft + (key - 0.5) * KeyWidth));
    for (int y = Floor(Join()) + 2; y <= Ceil(Px(KeyboardArea.bottom)) - 3; ++y) {
      EXPECT_TRUE(Metal(x, y)) << "lower key " << key << " is not drawn at row " << y;
    }
  }
}

TEST_F(FaceLayout, NamePlateFillsItsArea) {
  const PixelRect plate = Touched(NamePlateArea);
  int metal = 0;
  int dark = 0;
  int total = 0;
  for (int y = plate.top + 3; y < plate.bottom - 3; ++y) {
    for (int x = plate.left + 3; x < plate.right - 3; ++x) {
      ++total;
      metal += Metal(x, y) ? 1 : 0;
      dark += Luminance(ColourAt(*face_, x, y)) < 60 ? 1 : 0;
    }
  }
  EXPECT_GE(metal * 10, total * 6) << "the plate's metal covers too little of its area";
  EXPECT_GE(dark, 100) << "no name on the plate";
  // A band two pixels wide just outside the area has no plate metal.
  for (int y = plate.top - 3; y < plate.bottom + 3; ++y) {
    for (int x = plate.left - 3; x < plate.right + 3; ++x) {
      const bool band = x < plate.left - 1 || x >= plate.right + 1 || y < plate.top - 1 || y >= plate.bottom + 1;
      if (band) {
        EXPECT_FALSE(Metal(x, y)) << "plate metal outside its area at (" << x << "," << y << ")";
      }
    }
  }
}

struct LeverCase {
  const char* name;
  std::span<const unsigned char> (*face)();
  Area area;
  bool thrown_down;
};


class FaceLevers : public ::testing::TestWithParam<LeverCase> {};

// The bat of a lever is drawn inside its area, on the side it is thrown to:
// most of the bright metal lies in that half of the area.
TEST_P(FaceLevers, BatPointsTheWayTheLeverIsThrown) {
  const LeverCase& c = GetParam();
  const Surface face = LoadFace(c.face());
  ASSERT_TRUE(face);
  const PixelRect r = Touched(c.area);
  const double middle = Px((c.area.top + c.area.bottom) / 2);
  int above = 0;
  int below = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (Luminance(ColourAt(*face, x, y)) < 150) continue;
      if (y + 1 <= middle) ++above;
      if (y >= middle) ++below;
    }
  }
  const int thrown = c.thrown_down ? below : above;
  const int other = c.thrown_down ? above : below;
  EXPECT_GE(thrown, 15) << "little lever metal on the side it is thrown to";
  EXPECT_GE(thrown, 3 * other) << "above " << above << ", below " << below;
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FaceLevers,
    ::testing::Values(LeverCase{"PlainPower", assets::PlainFaceBmp, PowerLever, true},
                      LeverCase{"PlainVibrato", assets::PlainFaceBmp, VibratoLever, false},
                      LeverCase{"VibratoPower", assets::VibratoFaceBmp, PowerLever, true},
                      LeverCase{"VibratoVibrato", assets::VibratoFaceBmp, VibratoLever, true}),
    testing::CaseName{});

}  // namespace
}  // namespace tavlinor
