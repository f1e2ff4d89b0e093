#include "server_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tavlinor::shell {
namespace {

TEST(ServerClock, KnowsNothingBeforeTheFirstEvent) { EXPECT_EQ(ServerClock().ToLocal(1234), std::nullopt); }

TEST(ServerClock, KeepsTheEventReadWithTheLeastDelay) {
  ServerClock clock;
  clock.Observe(5000, 10040);  // read 40 ms late
  EXPECT_EQ(clock.ToLocal(5100), 10140u);
  clock.Observe(5200, 10201);  // read 1 ms late: the better offset
  EXPECT_EQ(clock.ToLocal(5100), 10101u);
  clock.Observe(5300, 10900);  // read late while the thread was busy: changes nothing
  EXPECT_EQ(clock.ToLocal(5300), 10301u);
}

TEST(ServerClock, FollowsTheServerAcrossItsWrap) {
  ServerClock clock;
  clock.Observe(0xFFFFFF00u, 50000);
  EXPECT_EQ(clock.ToLocal(0x00000100u), 50512u);  // 512 ms later, past the wrap
  EXPECT_EQ(clock.ToLocal(0xFFFFFE00u), 49744u);  // 256 ms earlier
}

// Hours of events while the server's clock runs fast or slow against the
// local one (NTP slews the X server's clock, not SDL's), some read at once,
// some late: a press made at the end of each hour, read late, is still placed
// within a few milliseconds of when it happened (the delay of the event the
// clocks were last set by, and the drift since, up to two minutes of it).
TEST(ServerClock, FollowsClocksThatDriftApart) {
  const struct {
    const char* what;
    double ppm;  // how much faster the server's clock runs
    int hours;
    std::uint64_t eventEveryMs;
  } cases[] = {
      {"clocks in step", 0, 8, 1000},
      {"server 20 ppm slow", -20, 8, 1000},
      {"server 20 ppm fast", 20, 8, 1000},
      {"server 20 ppm slow, one event a minute", -20, 8, 60000},
      {"server 20 ppm fast, one event a minute", 20, 8, 60000},
      {"server slewed at NTP's 500 ppm", -500, 2, 1000},
      {"server 20 ppm slow, starting just before its wrap", -20, 8, 1000},
  };
  for (const auto& c : cases) {
    const bool nearWrap = std::string_view(c.what).find("wrap") != std::string_view::npos;
    const double start = nearWrap ? 4294967296.0 - 3600e3 : 70000.0;
    // The server's time of what happened at local time t.
    const auto server = [&](std::uint64_t t) {
      return static_cast<std::uint32_t>(static_cast<std::uint64_t>(
          std::llround(start + static_cast<double>(t) * (1 + c.ppm * 1e-6))));
    };
    ServerClock clock;
    std::uint64_t t = 5000;
    int late = 0;
    for (int hour = 1; hour <= c.hours; ++hour) {
      for (; t < static_cast<std::uint64_t>(hour) * 3600000; t += c.eventEveryMs) {
        // Most events read within 2 ms, one in ten 250 ms late.
        const std::uint64_t delay = ++late % 10 == 0 ? 250 : static_cast<std::uint64_t>(late % 3);
        clock.Observe(server(t), t + delay);
      }
      const std::uint64_t press = t + 17;
      clock.Observe(server(press), press + 300);
      const std::optional<std::uint64_t> placed = clock.ToLocal(server(press));
      ASSERT_TRUE(placed.has_value());
      EXPECT_LE(std::llabs(static_cast<long long>(*placed) - static_cast<long long>(press)), 5)
          << c.what << ", after " << hour << " h";
    }
  }
}

}  // namespace
}  // namespace tavlinor::shell
