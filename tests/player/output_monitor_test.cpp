// The player on fake outputs (fake_output.h): which outputs it opens, in
// what order and through what, what it does when one fails, and that an
// output that never answers cannot make it use freed memory (the sanitizer
// builds catch that); and how it sleeps while nobody plays. The waits have
// deadlines only so that a failing player fails instead of hanging; nothing
// here measures time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "device_watch.h"
#include "fake_output.h"
#include "idle_rule.h"
#include "sdl_sample_player.h"
#include "wav_bytes.h"

namespace tavlinor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeOutput;
using Hang = FakeOutput::Hang;
using Log = FakeOutput::Log;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A second of a constant half-scale level, and a tenth of a second of exact
// silence, in a folder of the test's own.
class Tone {
 public:
  Tone() {
    std::string pattern = (fs::temp_directory_path() / "tavlinor-monitor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    wav::Write(Path(), wav::Pcm16File(std::vector<std::int16_t>(48000, 16384)));
    wav::Write(Quiet(), wav::Pcm16File(std::vector<std::int16_t>(4800, 0)));
  }
  ~Tone() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path() const { return (dir_ / "tone.wav").string(); }
  std::string Quiet() const { return (dir_ / "quiet.wav").string(); }

 private:
  fs::path dir_;
};

OutputMonitor::Outputs Outputs(std::unique_ptr<AudioOutput> a, std::unique_ptr<AudioOutput> b = nullptr) {
  OutputMonitor::Outputs outputs;
  outputs.push_back(std::move(a));
  if (b) outputs.push_back(std::move(b));
  return outputs;
}

// Every open goes through one path, the first and each one after a loss:
// the outputs in order, the first that opens; the sound in progress comes
// back on the reopened output fading in, not at full level.
TEST(OutputMonitor, OpensTheFirstOutputThatOpensAtTheStartAndAfterALoss) {
  const auto refusing = std::make_shared<Log>();
  const auto working = std::make_shared<Log>();
  Tone tone;
  ::testing::internal::CaptureStderr();
  {
    SdlSamplePlayer player(Outputs(std::make_unique<FakeOutput>("refusing", false, Hang::Never, refusing),
                                   std::make_unique<FakeOutput>("working", true, Hang::Never, working)));
    EXPECT_TRUE(player.HasDevice()) << "the constructor waits for the first attempt";
    EXPECT_EQ(refusing->opens, 1);
    EXPECT_EQ(working->opens, 1);
    ASSERT_TRUE(player.Play(tone.Path()));
    ASSERT_TRUE(WaitUntil([&] { return working->lastSample == 0.5f; })) << "the tone plays";

    working->firstSample = -1.0f;
    working->failed = true;
    ASSERT_TRUE(WaitUntil([&] { return working->firstSample >= 0.0f; })) << "opened and rendering again";
    EXPECT_EQ(working->opens, 2);
    EXPECT_EQ(working->closes, 1);
    EXPECT_EQ(refusing->opens, 2) << "tried again first, in order";
    EXPECT_GT(working->firstSample, 0.0f) << "the tone comes back by itself";
    EXPECT_LT(working->firstSample, 0.01f) << "fading in, not at full level";
    ASSERT_TRUE(WaitUntil([&] { return working->lastSample == 0.5f; }));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("tavlinor: audio device lost"), std::string::npos) << said;
  EXPECT_EQ(working->closes, 2) << "closed as the player ends";
}

// An output held up for good in an open or a close, as a sound server dying
// in the middle can leave a driver: the player still ends (after
// StopPatience), and an output that goes on rendering after that finds
// everything it renders from still there.
struct HangCase {
  const char* name;
  Hang hang;
  bool renders;  // the output is open, and renders on, when the player ends
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class Hanging : public ::testing::TestWithParam<HangCase> {};

TEST_P(Hanging, OutputLeavesThePlayerEndingSafely) {
  const auto log = std::make_shared<Log>();
  Tone tone;
  ::testing::internal::CaptureStderr();
  {
    SdlSamplePlayer player(Outputs(std::make_unique<FakeOutput>("stuck", true, GetParam().hang, log)));
    player.Play(tone.Path());
    if (GetParam().hang == Hang::Reopen) {
      ASSERT_TRUE(WaitUntil([&] { return log->renders > 0; }));
      log->failed = true;
      ASSERT_TRUE(WaitUntil([&] { return log->opens == 2; })) << "held up in the reopen";
    }
    if (GetParam().renders) {
      ASSERT_TRUE(WaitUntil([&] { return log->lastSample == 0.5f; }));
    }
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
  if (GetParam().renders) {
    // The player is gone; its voice is not.
    const std::uint64_t renders = log->renders;
    ASSERT_TRUE(WaitUntil([&] { return log->renders > renders + 20; })) << "the output renders on";
    EXPECT_EQ(log->lastSample, 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputMonitor, Hanging,
                         ::testing::Values(HangCase{"InTheFirstOpen", Hang::FirstOpen, false},
                                           HangCase{"InAReopen", Hang::Reopen, false},
                                           HangCase{"InTheCloseWhileItRendersOn", Hang::Close, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// While nobody can play, the output sleeps; the pointer entering, or a Play,
// wakes it. Each case starts with a player on one working output, the pointer
// outside the window and nothing requested.
class Sleeping : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    player_.emplace(Outputs(std::make_unique<FakeOutput>("working", true, Hang::Never, log_)));
    ASSERT_TRUE(player_->HasDevice());
  }
  void TearDown() override {
    player_.reset();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("lost"), std::string::npos) << "a sleeping output is not a lost one: " << said;
    EXPECT_EQ(log_->opens, 1) << "woken, not opened again";
  }
  bool WaitForSleep() {
    return WaitUntil([&] { return log_->sleeps == sleepsSoFar_ + 1 && player_->Asleep(); }) &&
           (++sleepsSoFar_, true);
  }
  // Lets `time` pass (an observation window, not a measurement).
  static void Pass(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
  static constexpr auto BeyondQuiet = IdleRule::QuietLimit + 1s;

  const std::shared_ptr<Log> log_ = std::make_shared<Log>();
  Tone tone_;
  std::optional<SdlSamplePlayer> player_;
  int sleepsSoFar_ = 0;
};

TEST_F(Sleeping, TheOutputSleepsAndTheMonitorLooksNoMoreUntilThePointerEnters) {
  ASSERT_TRUE(WaitForSleep()) << "nothing sounds and nobody is at the window";
  EXPECT_FALSE(log_->active);
  const int tends = log_->tends;
  const std::uint64_t renders = log_->renders;
  Pass(2 * DeviceWatch::StartGrace);
  EXPECT_EQ(log_->tends, tends) << "the monitor looked at a sleeping output";
  EXPECT_EQ(log_->renders, renders) << "a sleeping output rendered";
  EXPECT_EQ(log_->closes, 0);

  // Woken, it takes longer to render again than a running output may pause
  // (as a sink resuming from suspension can): not a loss either.
  log_->wakeMs = static_cast<int>(DeviceWatch::StallLimit.count() * 2);
  player_->PointerEntered();
  ASSERT_TRUE(WaitUntil([&] { return log_->renders > renders + 50; })) << "woken by the entry";
  EXPECT_EQ(log_->wakes, 1);
  EXPECT_FALSE(player_->Asleep());
  ASSERT_TRUE(WaitUntil([&] { return log_->tends > tends + 3; })) << "the monitor looks again";
  Pass(BeyondQuiet);
  EXPECT_EQ(log_->sleeps, 1) << "the pointer inside keeps the output awake";
  EXPECT_EQ(log_->closes, 0);

  player_->PointerLeft();
  ASSERT_TRUE(WaitForSleep()) << "asleep again once the pointer has left";
}

TEST_F(Sleeping, APlayWakesTheOutputAndTheNotePlays) {
  ASSERT_TRUE(WaitForSleep());
  EXPECT_TRUE(player_->Play(tone_.Path())) << "a sleeping output counts as open";
  ASSERT_TRUE(WaitUntil([&] { return log_->lastSample == 0.5f; })) << "the note plays once the output wakes";
  EXPECT_EQ(log_->wakes, 1);
  ASSERT_TRUE(player_->FirstFrameTime(player_->LastRequest()).has_value());
}

TEST_F(Sleeping, ASoundingNoteKeepsTheOutputAwakeAndSilenceLetsItSleep) {
  ASSERT_TRUE(player_->Play(tone_.Path()));
  ASSERT_TRUE(WaitUntil([&] { return log_->lastSample == 0.5f; }));
  Pass(BeyondQuiet);
  EXPECT_EQ(log_->sleeps, 0) << "the note sounds, with the pointer outside";
  EXPECT_FALSE(player_->Asleep());

  ASSERT_TRUE(player_->Play(tone_.Quiet())) << "a file of exact zeros: loaded, but nothing sounds";
  ASSERT_TRUE(WaitForSleep());
}

}  // namespace
}  // namespace tavlinor
