#include "server_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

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

}  // namespace
}  // namespace tavlinor::shell
