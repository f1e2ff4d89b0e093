// The rules for keeping an audio device, driven with a clock of the test's
// own: no SDL, no device, no waiting.
#include "device_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlinor {
namespace {

using namespace std::chrono_literals;
using Action = DeviceWatch::Action;
using Notice = DeviceWatch::Notice;
using Names = std::vector<std::string>;

struct DriverCase {
  const char* name;
  const char* hint;
  Names drivers;
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class DriverOrder : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverOrder, FollowsTheHint) { EXPECT_EQ(AudioDriverOrder(GetParam().hint), GetParam().drivers); }

INSTANTIATE_TEST_SUITE_P(
    DeviceWatch, DriverOrder,
    ::testing::Values(DriverCase{"OursByDefault", "pipewire,pulseaudio,alsa", {"pipewire", "pulseaudio", "alsa"}},
                      DriverCase{"NothingNamedGivesOurs", "", {"pipewire", "pulseaudio", "alsa"}},
                      DriverCase{"OnlyCommasGiveOurs", ",,", {"pipewire", "pulseaudio", "alsa"}},
                      DriverCase{"OneName", "disk", {"disk"}},
                      DriverCase{"TheUsersOrder", "alsa,pipewire", {"alsa", "pipewire"}},
                      DriverCase{"EmptyNamesSkipped", ",pulse,,dummy,", {"pulse", "dummy"}}),
    [](const auto& test) { return std::string(test.param.name); });

struct RetryCase {
  const char* name;
  Names order;
  const char* lastOpened;
  Names drivers;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryOrder : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryOrder, LeavesOutAlsaUnlessItPlayed) {
  EXPECT_EQ(RetryDriverOrder(GetParam().order, GetParam().lastOpened), GetParam().drivers);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceWatch, RetryOrder,
    ::testing::Values(
        RetryCase{"AfterPipeWire", {"pipewire", "pulseaudio", "alsa"}, "pipewire", {"pipewire", "pulseaudio"}},
        RetryCase{"NothingEverOpened", {"pipewire", "pulseaudio", "alsa"}, "", {"pipewire", "pulseaudio"}},
        RetryCase{"AfterAlsa", {"pipewire", "pulseaudio", "alsa"}, "alsa", {"pipewire", "pulseaudio", "alsa"}},
        RetryCase{"OtherDriversKept", {"disk"}, "", {"disk"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DeviceWatch, TheDefaultOrderPutsPipeWireFirst) {
  EXPECT_EQ(AudioDriverOrder(DefaultAudioDrivers), (Names{"pipewire", "pulseaudio", "alsa"}));
}

// A watch and its clock, with the callback count and the device's state as
// the test sets them.
class Watch : public ::testing::Test {
 protected:
  using Clock = DeviceWatch::Clock;

  DeviceWatch::Verdict Look(bool requested = false) {
    DeviceWatch::Look look;
    look.now = now_;
    look.stopped = stopped_;
    look.callbacks = callbacks_;
    look.requested = requested;
    return watch_.See(look);
  }
  // Callbacks every 5 ms over `span`, looking every 100 ms; returns the
  // first verdict with an action or a notice, or a quiet one.
  DeviceWatch::Verdict Play(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 100ms) {
      now_ += 100ms;
      callbacks_ += 20;
      if (const auto v = Look(); v.action != Action::None || v.notice != Notice::None) return v;
    }
    return {};
  }
  void Close() {
    watch_.Closed();
    stopped_ = false;
  }
  void Open() { watch_.Opened(now_, callbacks_); }

  Clock::time_point now_ = Clock::time_point{} + 1h;
  bool stopped_ = false;
  std::uint64_t callbacks_ = 7;
  DeviceWatch watch_{true, now_, callbacks_};
};

TEST_F(Watch, APlayingDeviceIsKept) {
  const auto v = Play(10s);
  EXPECT_EQ(v.action, Action::None);
  EXPECT_EQ(v.notice, Notice::None);
}

TEST_F(Watch, ADeviceTheDriverReportsStoppedIsLost) {
  Play(1s);
  stopped_ = true;
  const auto v = Look();
  EXPECT_EQ(v.action, Action::Close);
  EXPECT_EQ(v.notice, Notice::Lost);
}

// The pipewire driver says nothing when its server goes: the callback just
// stops coming while the device still reports playing.
TEST_F(Watch, ACallbackThatStopsComingMeansLost) {
  Play(1s);
  now_ += DeviceWatch::StallLimit - 1ms;
  EXPECT_EQ(Look().action, Action::None) << "a short gap is not a loss";
  now_ += 1ms;
  const auto v = Look();
  EXPECT_EQ(v.action, Action::Close);
  EXPECT_EQ(v.notice, Notice::Lost);
}

TEST_F(Watch, ADeviceThatNeverCallsBackIsLost) {
  now_ += DeviceWatch::StallLimit;
  EXPECT_EQ(Look().action, Action::Close);
}

// After a loss: open again, at once when the last open was long ago, then
// at most once per RetryInterval, requests or not, until one opens; the
// user hears of the loss once and of the return once.
TEST_F(Watch, ALostDeviceIsOpenedAgainAtMostOnceASecond) {
  Play(5s);
  stopped_ = true;
  ASSERT_EQ(Look().action, Action::Close);
  Close();
  EXPECT_EQ(Look().action, Action::Open) << "the last open was long ago";
  watch_.OpenFailed(now_);

  int opens = 0;
  for (int i = 0; i < 50; ++i) {  // five seconds, a request at every look
    now_ += 100ms;
    const auto v = Look(true);
    EXPECT_EQ(v.notice, Notice::None);
    if (v.action == Action::Open) {
      ++opens;
      watch_.OpenFailed(now_);
    }
  }
  EXPECT_EQ(opens, 5);

  now_ += DeviceWatch::RetryInterval;
  ASSERT_EQ(Look().action, Action::Open);
  Open();
  EXPECT_EQ(Look().notice, Notice::None) << "back only once sound flows";
  const auto v = Play(1s);
  EXPECT_EQ(v.action, Action::None);
  EXPECT_EQ(v.notice, Notice::Back);
  EXPECT_EQ(Play(5s).notice, Notice::None) << "said once";
}

// A device that opens but never plays (a server still starting up) is
// closed and tried again without telling the user anything new.
TEST_F(Watch, ADeviceThatOpensButNeverPlaysIsTriedAgainQuietly) {
  Play(1s);
  stopped_ = true;
  ASSERT_EQ(Look().notice, Notice::Lost);
  Close();
  for (int attempt = 0; attempt < 3; ++attempt) {
    now_ += DeviceWatch::RetryInterval;
    ASSERT_EQ(Look().action, Action::Open);
    Open();
    now_ += DeviceWatch::StallLimit;
    const auto v = Look();
    EXPECT_EQ(v.action, Action::Close);
    EXPECT_EQ(v.notice, Notice::None);
    Close();
  }
}

TEST(DeviceWatchWithoutDevice, WaitsForARequestBeforeTrying) {
  using Clock = DeviceWatch::Clock;
  Clock::time_point now{};
  DeviceWatch watch(false, now, 0);
  for (int i = 0; i < 30; ++i) {
    now += 100ms;
    EXPECT_EQ(watch.See({now, false, 0, false}).action, Action::None) << "nothing to play yet";
  }
  now += 100ms;
  EXPECT_EQ(watch.See({now, false, 0, true}).action, Action::Open);
  watch.OpenFailed(now);
  // Tried again without further requests: the request is still waiting.
  now += DeviceWatch::RetryInterval;
  ASSERT_EQ(watch.See({now, false, 0, false}).action, Action::Open);
  watch.Opened(now, 0);
  now += 100ms;
  const auto v = watch.See({now, false, 20, false});
  EXPECT_EQ(v.notice, Notice::Back) << "the user was told at the start that there is no sound";
}

TEST(DeviceWatchWithoutDevice, ARequestSoonAfterTheFailedStartWaitsForTheInterval) {
  using Clock = DeviceWatch::Clock;
  const Clock::time_point start{};
  DeviceWatch watch(false, start, 0);
  EXPECT_EQ(watch.See({start + 10ms, false, 0, true}).action, Action::None);
  EXPECT_EQ(watch.See({start + DeviceWatch::RetryInterval, false, 0, false}).action, Action::Open);
}

}  // namespace
}  // namespace tavlinor
