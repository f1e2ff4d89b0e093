// Which outputs the player tries, and which it tries again.
#include "output_order.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavlinor {
namespace {

using Choices = std::vector<OutputChoice>;
const OutputChoice Native{true, ""};
OutputChoice Sdl(const char* driver) { return {false, driver}; }

struct OrderCase {
  const char* name;
  const char* userDrivers;  // SDL_AUDIODRIVER; null: unset
  Choices outputs;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, FollowsTheUsersDriversElseOurs) {
  EXPECT_EQ(OutputOrder(GetParam().userDrivers), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(
    OutputOrder, Order,
    ::testing::Values(
        OrderCase{"OursWhenUnset", nullptr, {Native, Sdl("pulseaudio"), Sdl("alsa")}},
        OrderCase{"OursWhenEmpty", "", {Native, Sdl("pulseaudio"), Sdl("alsa")}},
        OrderCase{"OursWhenOnlyCommas", ",,", {Native, Sdl("pulseaudio"), Sdl("alsa")}},
        OrderCase{"PipeWireNamedIsSdlsBackend", "pipewire", {Sdl("pipewire")}},
        OrderCase{"OneName", "disk", {Sdl("disk")}},
        OrderCase{"TheUsersOrder", "alsa,pipewire", {Sdl("alsa"), Sdl("pipewire")}},
        OrderCase{"EmptyNamesSkipped", ",pulse,,dummy,", {Sdl("pulse"), Sdl("dummy")}}),
    [](const auto& test) { return std::string(test.param.name); });

struct RetryCase {
  const char* name;
  const char* output;
  const char* lastOpened;
  bool tried;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retry, LeavesOutAlsaUnlessItPlayed) {
  EXPECT_EQ(TriedAgain(GetParam().output, GetParam().lastOpened), GetParam().tried);
}

INSTANTIATE_TEST_SUITE_P(
    OutputOrder, Retry,
    ::testing::Values(RetryCase{"PipeWireAfterPipeWire", "pipewire (native)", "pipewire (native)", true},
                      RetryCase{"PulseAudioWhenNothingOpened", "pulseaudio", "", true},
                      RetryCase{"AlsaWhenNothingOpened", "alsa", "", false},
                      RetryCase{"AlsaAfterPipeWire", "alsa", "pipewire (native)", false},
                      RetryCase{"AlsaAfterAlsa", "alsa", "alsa", true},
                      RetryCase{"OtherDriversKept", "disk", "", true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tavlinor
