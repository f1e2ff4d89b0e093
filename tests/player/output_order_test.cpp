// Which outputs the player tries, and which it tries again.
#include "output_order.h"
#include "output_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

using Choices = std::vector<OutputChoice>;
// The native choice carries a set flag and an empty driver name; every other choice in these cases
// is an SDL driver named by its string.
const OutputChoice Native{true, ""};
OutputChoice Sdl(const char* driver) { return {false, driver}; }

struct OrderCase {
  const char* name;
  const char* userDrivers;  // SDL_AUDIODRIVER; null: unset
  // The expected choices, in the order they are tried.
  Choices outputs;
};

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, FollowsTheUsersDriversElseOurs) {
  EXPECT_EQ(OutputOrder(GetParam().userDrivers), GetParam().outputs);
}

// The defaults apply whenever the variable names no driver, whether it is unset, empty or only
// commas; otherwise the names are taken in order, with empty ones dropped, each as an SDL driver,
// so "pipewire" here is SDL's backend and not the native output.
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
    testing::CaseName{});

struct RetryCase {
  const char* name;
  const char* output;
  // The name of the output that last opened; empty when none has.
  const char* lastOpened;
  bool tried;
};

class Retry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retry, LeavesOutAlsaUnlessItPlayed) {
  EXPECT_EQ(OutputRules::TriedAgain(GetParam().output, GetParam().lastOpened), GetParam().tried);
}

// Every output except alsa is tried again; alsa is tried again only when it is also the one last
// opened, so alsa after pipewire (native) gives false and alsa after alsa gives true.
INSTANTIATE_TEST_SUITE_P(
    OutputOrder, Retry,
    ::testing::Values(RetryCase{"PipeWireAfterPipeWire", "pipewire (native)", "pipewire (native)", true},
                      RetryCase{"PulseAudioWhenNothingOpened", "pulseaudio", "", true},
                      RetryCase{"AlsaWhenNothingOpened", "alsa", "", false},
                      RetryCase{"AlsaAfterPipeWire", "alsa", "pipewire (native)", false},
                      RetryCase{"AlsaAfterAlsa", "alsa", "alsa", true},
                      RetryCase{"OtherDriversKept", "disk", "", true}),
    testing::CaseName{});

}  // namespace
}  // namespace tavlinor
