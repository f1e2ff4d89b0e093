#include "display_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "surface_map.h"

namespace tavlinor::shell {
namespace {

TEST(ParseDpi, ReadsTheResourceAsDesktopsWriteIt) {
  const struct {
    std::string text;
    std::optional<float> dpi;
  } cases[] = {
      {"96", 96.0f},   {"192", 192.0f}, {"144.0", 144.0f}, {" 120\t", 120.0f}, {"", std::nullopt},
      {"0", std::nullopt}, {"-96", std::nullopt}, {"96dpi", std::nullopt}, {"dpi", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDpi(c.text), c.dpi) << '"' << c.text << '"';
}

TEST(ScaleForDpi, IsTheNearestWholeNumberAndAtLeastOne) {
  const struct {
    float dpi;
    int scale;
  } cases[] = {
      {96, 1}, {72, 1}, {1, 1}, {0, 1}, {-192, 1}, {119, 1}, {143, 1},
      {144, 2},  // 1.5: halves round up
      {168, 2}, {192, 2}, {239, 2}, {240, 3}, {288, 3}, {384, 4},
      {1e30f, 16},  // never wider than any screen
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleForDpi(c.dpi), c.scale) << c.dpi << " dpi";
}

TEST(PixelsToTwips, IsFifteenOverTheScale) {
  EXPECT_EQ(PixelsToTwips(100, 1), 1500.0f);
  EXPECT_EQ(PixelsToTwips(189, 1), 2835.0f);
  EXPECT_EQ(PixelsToTwips(201, 2), 1507.5f);  // 7.5 twips per pixel at 2x
  EXPECT_EQ(PixelsToTwips(301, 3), 1505.0f);
  EXPECT_EQ(PixelsToTwips(0, 2), 0.0f);
}

// At scale s, the window pixel (s x, s y) is the face pixel (x, y): it must
// give the very twips the 1x pixel gives, so it lies in the same zone and on
// the same key, also beside every dividing line.
TEST(PixelsToTwips, EveryScaleFindsTheZonesAndKeysOfScaleOne) {
  for (int scale : {2, 3, 4}) {
    for (int y = 0; y < 241; ++y) {
      for (int x = 0; x < 393; ++x) {
        const float x1 = PixelsToTwips(x, 1), y1 = PixelsToTwips(y, 1);
        const float xs = PixelsToTwips(x * scale, scale), ys = PixelsToTwips(y * scale, scale);
        ASSERT_EQ(ZoneAt(xs, ys), ZoneAt(x1, y1)) << scale << "x at " << x << "," << y;
        if (ZoneAt(x1, y1) == Zone::ZoneKeys) {
          ASSERT_EQ(KeyAt(xs, ys), KeyAt(x1, y1)) << x << "," << y;
        }
        ASSERT_EQ(InVibratoLever(xs, ys), InVibratoLever(x1, y1)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tavlinor::shell
