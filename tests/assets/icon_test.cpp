// The icon, at both sizes: a palette picture of at most 16 colours whose
// corners are the transparent index 0, showing a white trace over a green grid
// on black.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "assets.h"
#include "surface.h"
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using test::ColourAt;
using test::IndexAt;
using test::LoadBmp;
using test::Surface;

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector, which the
// test reports as "cannot read the icon".
std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds the bytes by value, so the embedded icon and the one read from disk go through the same
// checks; size is both the expected width and the expected height.
struct IconCase {
  const char* name;
  std::vector<unsigned char> bytes;
  int size;
};

// The embedded span is copied into a vector so that each case owns its bytes; the 16-pixel icon is
// read from the path TAVLINOR_ICON16_BMP.
std::vector<IconCase> IconCases() {
  const auto embedded = assets::Icon32Bmp();
  return {{"Embedded32", {embedded.begin(), embedded.end()}, 32},
          {"File16", ReadFile(TAVLINOR_ICON16_BMP), 16}};
}


class Icon : public ::testing::TestWithParam<IconCase> {};

TEST_P(Icon, IsASmallPalettePictureWithTransparentCorners) {
  const IconCase& c = GetParam();
  ASSERT_FALSE(c.bytes.empty()) << "cannot read the icon";
  const Surface icon = LoadBmp(c.bytes);
  ASSERT_NE(icon, nullptr) << SDL_GetError();
  ASSERT_EQ(icon->format->format, SDL_PIXELFORMAT_INDEX8) << SDL_GetPixelFormatName(icon->format->format);
  ASSERT_EQ(icon->w, c.size);
  ASSERT_EQ(icon->h, c.size);
  ASSERT_NE(icon->format->palette, nullptr);
  EXPECT_LE(icon->format->palette->ncolors, 16);

  // The set's largest element, at rbegin, is the highest index any pixel uses; it is never empty
  // because the size assertions guarantee at least one pixel.
  std::set<int> used;
  for (int y = 0; y < icon->h; ++y) {
    for (int x = 0; x < icon->w; ++x) used.insert(IndexAt(*icon, x, y));
  }
  EXPECT_LE(used.size(), 16u);
  EXPECT_LT(*used.rbegin(), icon->format->palette->ncolors) << "a pixel names a colour the palette lacks";

  const int last = c.size - 1;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}, std::pair{last, last}}) {
    EXPECT_EQ(IndexAt(*icon, x, y), 0) << "corner (" << x << "," << y << ") is not transparent";
  }
  // Transparency stays in the corners: the frame's edges and the screen are opaque.
  for (const auto& [x, y] : {std::pair{c.size / 2, 0}, std::pair{0, c.size / 2}, std::pair{c.size / 2, c.size / 2}}) {
    // Midpoints of the top and left edges, then the centre: for size 32 these are (16,0), (0,16)
    // and (16,16).
    EXPECT_NE(IndexAt(*icon, x, y), 0) << "(" << x << "," << y << ") is transparent";
  }

  // What the picture shows: white, green and black on the screen.
  bool white = false;
  bool green = false;
  bool black = false;
  for (int y = 0; y < icon->h; ++y) {
    for (int x = 0; x < icon->w; ++x) {
      // Transparent pixels are skipped so that index 0's own palette colour cannot pass for the
      // black screen.
      if (IndexAt(*icon, x, y) == 0) continue;
      const SDL_Color col = ColourAt(*icon, x, y);
      white = white || (col.r == 255 && col.g == 255 && col.b == 255);
      // Green means g exceeds both r and b by more than 30: (0,128,0) counts, while a grey such as
      // (100,100,100) does not.
      green = green || (col.g > col.r + 30 && col.g > col.b + 30);
      black = black || (col.r == 0 && col.g == 0 && col.b == 0);
    }
  }
  EXPECT_TRUE(white) << "no white trace";
  EXPECT_TRUE(green) << "no green grid";
  EXPECT_TRUE(black) << "no black screen";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Icon, ::testing::ValuesIn(IconCases()),
                         testing::CaseName{});

}  // namespace
}  // namespace tavlinor
