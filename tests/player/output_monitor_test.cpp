// The player on fake outputs (fake_output.h): which outputs it opens, in
// what order and through what, what it does when one fails, and that an
// output that never answers cannot make it use freed memory (the sanitizer
// builds catch that); and how it sleeps while nobody plays. The waits have
// deadlines only so that a failing player fails instead of hanging; nothing
// here measures time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "reconnect_policy.h"
#include "fake_output.h"
#include "idle_rule.h"
#include "output_monitor.h"
#include "looping_player.h"
#include "wav_bytes.h"
#include "temporary_folder.h"
#include "wait_until.h"
#include "named_cases.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeOutput;
using Hang = FakeOutput::Hang;
using Log = FakeOutput::Log;

using testing::WaitUntil;

// A second of a constant half-scale level, and a tenth of a second of exact
// silence, in a folder of the test's own.
class Tone {
 public:
  Tone() {
    wav::Write(Path(), wav::Pcm16File(std::vector<std::int16_t>(48000, 16384)));
    wav::Write(Quiet(), wav::Pcm16File(std::vector<std::int16_t>(4800, 0)));
  }
  std::string Path() const { return (folder_.path() / "tone.wav").string(); }
  std::string Quiet() const { return (folder_.path() / "quiet.wav").string(); }

 private:
  testing::TemporaryFolder folder_{"monitor"};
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
    LoopingPlayer player(Outputs(std::make_unique<FakeOutput>("refusing", false, Hang::Never, refusing),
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

class Hanging : public ::testing::TestWithParam<HangCase> {};

TEST_P(Hanging, OutputLeavesThePlayerEndingSafely) {
  const auto log = std::make_shared<Log>();
  Tone tone;
  ::testing::internal::CaptureStderr();
  {
    LoopingPlayer player(Outputs(std::make_unique<FakeOutput>("stuck", true, GetParam().hang, log)));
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
                         testing::CaseName{});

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
  std::optional<LoopingPlayer> player_;
  int sleepsSoFar_ = 0;
};

TEST_F(Sleeping, TheOutputSleepsAndTheMonitorLooksNoMoreUntilThePointerEnters) {
  ASSERT_TRUE(WaitForSleep()) << "nothing sounds and nobody is at the window";
  EXPECT_FALSE(log_->active);
  const int tends = log_->tends;
  const std::uint64_t renders = log_->renders;
  Pass(2 * ReconnectPolicy::StartGrace);
  EXPECT_EQ(log_->tends, tends) << "the monitor looked at a sleeping output";
  EXPECT_EQ(log_->renders, renders) << "a sleeping output rendered";
  EXPECT_EQ(log_->closes, 0);

  // Woken, it takes longer to render again than a running output may pause
  // (as a sink resuming from suspension can): not a loss either.
  log_->wakeMs = static_cast<int>(ReconnectPolicy::StallLimit.count() * 2);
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

// The monitor on its own, rendering a level the test sets: 0.5, or silence.
class Level final : public OutputSource {
 public:
  void Render(std::span<float> out) override { std::fill(out.begin(), out.end(), level.load()); }
  void ResumeAfterGap() override {}
  void FreeReleased() override {}
  std::atomic<float> level{0.0f};
};

// Two outputs as the player's default order has them: a first one that
// reports its own loss (as the native stream does) and a fallback judged by
// its render calls (as SDL's drivers are). Standard error is captured.
class Monitored : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override {
    if (!ended_) End();
  }
  void Start(bool firstOpens = true) {
    auto first = std::make_unique<FakeOutput>("first", firstOpens, Hang::Never, first_, true);
    first_output_ = first.get();
    monitor_.emplace(Outputs(std::move(first), std::make_unique<FakeOutput>("fallback", true, Hang::Never, fallback_)),
                     256, source_);
  }
  // Ends the monitor; gives what it said on standard error.
  std::string End() {
    monitor_.reset();
    ended_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  static void Pass(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
  FakeOutput& FirstOutput() { return *first_output_; }

  const std::shared_ptr<Log> first_ = std::make_shared<Log>();
  const std::shared_ptr<Log> fallback_ = std::make_shared<Log>();
  const std::shared_ptr<Level> source_ = std::make_shared<Level>();
  std::optional<OutputMonitor> monitor_;
  FakeOutput* first_output_ = nullptr;  // owned by the monitor
  bool ended_ = false;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The first output could not open at the start (its server was not up);
// once it may, the monitor goes back to it, but only in a pause: not while
// the fallback sounds. No line on standard error: nothing was lost.
TEST_F(Monitored, GoesBackToTheFirstOutputInAPauseOnceItMayOpen) {
  first_->mayOpen = false;
  source_->level = 0.5f;
  Start();
  ASSERT_TRUE(monitor_->IsOpen());
  EXPECT_EQ(first_->opens, 0) << "no open tried while it may not open";
  ASSERT_TRUE(WaitUntil([&] { return fallback_->lastSample == 0.5f; }));
  monitor_->PointerEntered();

  first_->mayOpen = true;
  Pass(2 * OutputMonitor::ReturnQuiet + 500ms);
  EXPECT_EQ(first_->opens, 0) << "switched while the fallback sounded";
  EXPECT_EQ(fallback_->closes, 0);

  source_->level = 0.0f;
  ASSERT_TRUE(WaitUntil([&] { return first_->opens == 1 && first_->renders > 10; })) << "back on the first";
  EXPECT_EQ(fallback_->closes, 1);
  EXPECT_TRUE(monitor_->IsOpen());
  EXPECT_EQ(End(), "");
}

// The first output may open but does not: the fallback opens again at once,
// and the first is tried again only after a backoff, not at every look.
TEST_F(Monitored, AFailedReturnReopensTheOutputThatWorkedAndBacksOff) {
  first_->mayOpen = false;
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return fallback_->renders > 10; }));
  monitor_->PointerEntered();
  first_->mayOpen = true;
  ASSERT_TRUE(WaitUntil([&] { return first_->opens == 1; })) << "tried once it may open";
  ASSERT_TRUE(WaitUntil([&] { return fallback_->opens == 2 && fallback_->active; })) << "the fallback again";
  Pass(ReconnectPolicy::ReturnBackoff + ReconnectPolicy::ReturnBackoff * 2 + 1s);
  EXPECT_GE(first_->opens, 2) << "tried again after the backoff";
  EXPECT_LE(first_->opens, 3) << "tried again at every look";
  EXPECT_TRUE(monitor_->IsOpen());
}

// A whole outage of the first output: one "lost", the fallback meanwhile,
// one "back", and the first again once its server is back.
TEST_F(Monitored, AfterAnOutageTheFirstOutputPlaysAgainWithOneLostAndOneBackLine) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return first_->renders > 10; }));
  monitor_->PointerEntered();
  first_->mayOpen = false;
  FirstOutput().Fail();
  ASSERT_TRUE(WaitUntil([&] { return fallback_->renders > 10; })) << "on the fallback";
  first_->mayOpen = true;
  ASSERT_TRUE(WaitUntil([&] { return first_->opens == 2 && first_->renders > 10; })) << "back on the first";
  EXPECT_EQ(fallback_->closes, 1);
  const std::string said = End();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), 1u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device back (fallback)"), 1u) << said;
  EXPECT_EQ(Count(said, "\n"), 2u) << said;
}

// A render pause longer than the start-up grace: an output that reports its
// own loss is waiting (for a sink), one that cannot tell is lost.
struct PauseCase {
  const char* name;
  bool reportsLoss;
  bool lost;
};
class RenderPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(RenderPause, IsALossOnlyForAnOutputThatCannotTell) {
  const auto log = std::make_shared<Log>();
  ::testing::internal::CaptureStderr();
  {
    OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("out", true, Hang::Never, log, GetParam().reportsLoss)),
                          256, std::make_shared<Level>());
    monitor.PointerEntered();
    ASSERT_TRUE(WaitUntil([&] { return log->renders > 10; }));
    // Past the start, seen playing: an exit and an entry each make the
    // monitor look, however rarely it looks by itself.
    const auto look = [&] {
      monitor.PointerLeft();
      monitor.PointerEntered();
      std::this_thread::sleep_for(200ms);
    };
    std::this_thread::sleep_for(ReconnectPolicy::StartGrace);
    log->renderPaused = true;
    look();  // the last progress it sees
    std::this_thread::sleep_for(2 * ReconnectPolicy::StallLimit);
    look();
    EXPECT_EQ(log->closes, GetParam().lost ? 1 : 0);
    log->renderPaused = false;
    const std::uint64_t renders = log->renders;
    ASSERT_TRUE(WaitUntil([&] { return log->renders > renders + 10; })) << "plays on";
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), GetParam().lost ? 1u : 0u) << said;
}

INSTANTIATE_TEST_SUITE_P(OutputMonitor, RenderPause,
                         ::testing::Values(PauseCase{"ReportsItsLoss", true, false},
                                           PauseCase{"CannotTell", false, true}),
                         testing::CaseName{});

// An output that cannot tell of its loss stops right after the note was
// first heard (a server stopped then), with the pointer outside: it is
// found lost and opened again, and the sound in progress comes back. It is
// not put to sleep once the quiet limit runs out, where its loss would go
// unseen until the pointer came back.
TEST(OutputMonitorOutage, ANoteStoppedByAStallRightAfterItsStartComesBack) {
  const auto log = std::make_shared<Log>();
  const auto source = std::make_shared<Level>();
  source->level = 0.5f;
  ::testing::internal::CaptureStderr();
  {
    // It plays a few blocks only once the monitor has looked at it open,
    // then stops: the monitor sees it heard, but not playing steadily, so
    // it is judged with the start's grace, which is longer than the quiet
    // limit.
    log->renderPaused = true;
    OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("out", true, Hang::Never, log)), 256, source);
    ASSERT_TRUE(WaitUntil([&] { return log->tends >= 1; }));
    const std::uint64_t renders = log->renders;
    log->renderPaused = false;
    ASSERT_TRUE(WaitUntil([&] { return log->lastSample == 0.5f && log->renders > renders + 2; }));
    log->renderPaused = true;
    ASSERT_TRUE(WaitUntil([&] { return log->closes == 1 || log->sleeps == 1; },
                          ReconnectPolicy::StartGrace + IdleRule::QuietLimit));
    EXPECT_EQ(log->sleeps, 0) << "put to sleep with its loss unseen";
    log->renderPaused = false;
    ASSERT_TRUE(WaitUntil([&] { return log->opens == 2 && log->renders > 10 && log->lastSample == 0.5f; }))
        << "the sound in progress never came back";
    const int tends = log->tends;
    ASSERT_TRUE(WaitUntil([&] { return log->tends > tends + 1; })) << "a look that sees it play";
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), 1u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device back"), 1u) << said;
}

// On an output that reports its own loss, with the pointer resting inside,
// the monitor does not look by itself; the output's notice of a loss wakes
// it at once.
TEST(OutputMonitorNotice, TheMonitorWaitsForTheNoticeWithoutLooking) {
  const auto log = std::make_shared<Log>();
  auto owned = std::make_unique<FakeOutput>("out", true, Hang::Never, log, true);
  FakeOutput* output = owned.get();
  ::testing::internal::CaptureStderr();
  {
    OutputMonitor monitor(Outputs(std::move(owned)), 256, std::make_shared<Level>());
    monitor.PointerEntered();
    ASSERT_TRUE(WaitUntil([&] { return log->renders > 10; }));
    // The monitor's one look of its own: where the idle rule, counting from
    // the start, would have put the output to sleep (it finds the pointer
    // inside).
    std::this_thread::sleep_for(IdleRule::QuietLimit + 200ms);
    const std::uint64_t looks = monitor.Looks();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(monitor.Looks(), looks) << "looked while nothing happened";
    output->Fail();
    ASSERT_TRUE(WaitUntil([&] { return log->closes == 1; }, 2s)) << "the notice went unheard";
    ASSERT_TRUE(WaitUntil([&] { return log->opens == 2; })) << "opened again";
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost (the output reports it gone)"), 1u) << said;
}

// No output may open (no server) and the pointer is outside: the monitor
// looks about once a second at most, asks only MayOpen, and opens once one
// may, at once when a sound is asked for.
TEST(OutputMonitorWithoutServer, SleepsAndTriesNoFullOpenUntilOneMayOpen) {
  const auto log = std::make_shared<Log>();
  log->mayOpen = false;
  ::testing::internal::CaptureStderr();
  {
    OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("out", true, Hang::Never, log, true)), 256,
                          std::make_shared<Level>());
    EXPECT_FALSE(monitor.IsOpen());
    monitor.Requested();  // sound is wanted from now on
    std::this_thread::sleep_for(200ms);
    const std::uint64_t looks = monitor.Looks();
    const int asked = log->mayOpenAsked;
    std::this_thread::sleep_for(4s);
    EXPECT_LE(monitor.Looks() - looks, 5u) << "more than about one look a second";
    EXPECT_GE(log->mayOpenAsked - asked, 2) << "it stopped looking";
    EXPECT_EQ(log->opens, 0) << "a full open while no output may open";
    log->mayOpen = true;
    monitor.Requested();
    ASSERT_TRUE(WaitUntil([&] { return monitor.IsOpen(); }, 2s)) << "a request cuts the wait short";
    EXPECT_EQ(log->opens, 1);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: no audio device (out: its server is not running)"), 1u) << said;
}

// The pointer enters, or a sound is asked for, while the monitor puts the
// output to sleep (from inside SetActive(false)): the output wakes again.
TEST(OutputMonitorRace, ARequestDuringTheSleepWakesTheOutput) {
  for (const bool entry : {false, true}) {
    const auto log = std::make_shared<Log>();
    std::atomic<OutputMonitor*> target{nullptr};
    std::atomic<bool> fired{false};
    log->onSleep = [&] {
      OutputMonitor* m = target.load();
      if (m == nullptr || fired.exchange(true)) return;
      if (entry) {
        m->PointerEntered();
      } else {
        m->Requested();
      }
    };
    ::testing::internal::CaptureStderr();
    {
      OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("out", true, Hang::Never, log, true)), 256,
                            std::make_shared<Level>());
      target = &monitor;
      ASSERT_TRUE(WaitUntil([&] { return log->sleeps == 1; })) << "asleep after the quiet limit";
      ASSERT_TRUE(WaitUntil([&] { return log->wakes == 1 && log->active; }, 2s))
          << (entry ? "the entry" : "the request") << " during the sleep was lost";
      if (entry) {
        EXPECT_FALSE(monitor.Asleep());
      }
    }
    EXPECT_TRUE(fired);
    ::testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace tavlinor
