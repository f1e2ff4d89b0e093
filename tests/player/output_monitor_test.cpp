// The player's output monitor on fake outputs (fake_output.h), as the
// executor of the output's rules: that it opens outputs in order and again
// after a loss, goes back to an earlier one without silencing a note, puts
// the output to sleep and wakes it without losing an entry or a request
// that comes meanwhile, and that an output that never answers cannot make it
// use freed memory (the sanitizer builds catch that). When each of these
// happens is the rules' (output_rules_test.cpp). The rules go by a clock the
// test moves (test_clock.h), by what each step needs: no rule's time is
// waited out, and none comes by itself however slowly the machine runs.
// The waits have deadlines only so that a failing player fails instead of
// hanging; nothing here measures time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fake_output.h"
#include "output_monitor.h"
#include "looping_player.h"
#include "wav_bytes.h"
#include "temporary_folder.h"
#include "wait_until.h"
#include "named_cases.h"
#include "output_times.h"
#include "test_clock.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeOutput;
using Hang = FakeOutput::Hang;
using Log = FakeOutput::Log;

using testing::WaitUntil;
using testing::TestClock;
using namespace output_times;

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
  const auto clock = std::make_shared<TestClock>();
  ::testing::internal::CaptureStderr();
  {
    LoopingPlayer player(Outputs(std::make_unique<FakeOutput>("refusing", false, Hang::Never, refusing),
                                 std::make_unique<FakeOutput>("working", true, Hang::Never, working)),
                         LoopingPlayer::PeriodFrames, clock);
    EXPECT_TRUE(player.HasOutput()) << "the constructor waits for the first attempt";
    EXPECT_EQ(refusing->opens, 1);
    EXPECT_EQ(working->opens, 1);
    ASSERT_TRUE(player.Play(tone.Path()));
    ASSERT_TRUE(WaitUntil([&] { return working->lastSample == 0.5f; })) << "the tone plays";

    working->firstSample = -1.0f;
    working->failed = true;
    clock->Advance(LookInterval);  // the look that finds it failed
    ASSERT_TRUE(WaitUntil([&] { return working->closes == 1; })) << "closed";
    clock->Advance(RetryInterval);  // the next attempt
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
  const auto clock = std::make_shared<TestClock>();
  const Hang hang = GetParam().hang;
  // Once the monitor is held up (it then waits for nothing on the clock),
  // the player's patience with it runs out: the clock is moved to the end
  // of each wait for it, the start's and the end's.
  std::atomic<bool> ended{false};
  std::thread patience([&] {
    WaitUntil([&] {
      return ended || (hang == Hang::FirstOpen && log->opens >= 1) || (hang == Hang::Reopen && log->opens >= 2) ||
             (hang == Hang::Close && log->closes >= 1);
    });
    while (!ended) clock->AdvanceToAWait(std::chrono::milliseconds(10));
  });
  Tone tone;
  ::testing::internal::CaptureStderr();
  {
    LoopingPlayer player(Outputs(std::make_unique<FakeOutput>("stuck", true, hang, log)), LoopingPlayer::PeriodFrames,
                         clock);
    player.Play(tone.Path());
    if (hang == Hang::Reopen) {
      EXPECT_TRUE(WaitUntil([&] { return log->renders > 0; }));
      log->failed = true;
      clock->Advance(LookInterval + RetryInterval);  // the look that finds it failed, and the next attempt
      EXPECT_TRUE(WaitUntil([&] { return log->opens == 2; })) << "held up in the reopen";
    }
    if (GetParam().renders) {
      EXPECT_TRUE(WaitUntil([&] { return log->lastSample == 0.5f; }));
    }
  }
  ended = true;
  patience.join();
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

// The monitor on its own, rendering a level the test sets: 0.5, or silence.
class Level final : public OutputSource {
 public:
  void Render(std::span<float> out) override { std::fill(out.begin(), out.end(), level.load()); }
  void ResumeAfterGap() override {}
  std::atomic<float> level{0.0f};
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A return to the first output whose open takes its time (as one that waits
// out a server's timeout does): the fallback plays on meanwhile, so a note
// asked for then is heard, and goes on there to its end; the first output
// takes over in the pause after it, and the fallback closes at the look
// after that. The rules' timing, and the sound at the switch, are
// output_rules_test.cpp's; this is the monitor carrying out a return with
// outputs that render on threads of their own.
TEST(OutputMonitorReturn, ANoteAskedForWhileTheEarlierOutputOpensGoesOnWhereItIs) {
  const auto first = std::make_shared<Log>();
  const auto fallback = std::make_shared<Log>();
  const auto source = std::make_shared<Level>();
  const auto clock = std::make_shared<TestClock>();
  first->mayOpen = false;
  ::testing::internal::CaptureStderr();
  {
    OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("first", true, Hang::Never, first, true),
                                  std::make_unique<FakeOutput>("fallback", true, Hang::Never, fallback)),
                          256, source, clock);
    monitor.PointerEntered();
    ASSERT_TRUE(WaitUntil([&] { return fallback->renders > 10; })) << "on the fallback";
    first->holdOpen = true;
    first->mayOpen = true;
    clock->Advance(ReturnQuiet);
    ASSERT_TRUE(WaitUntil([&] { return first->opens == 1; })) << "the return starts once nothing sounds";
    source->level = 0.5f;  // a note, while the open takes its time
    ASSERT_TRUE(WaitUntil([&] { return fallback->lastSample == 0.5f; })) << "the note is silent during the open";
    first->holdOpen = false;
    ASSERT_TRUE(WaitUntil([&] { return first->renders > 20; })) << "the first output opened";
    EXPECT_EQ(first->lastSample, 0.0f) << "and renders silence while the note goes on on the fallback";
    EXPECT_EQ(fallback->lastSample, 0.5f);
    EXPECT_EQ(fallback->closes, 0);
    source->level = 0.0f;  // the note ends: the fallback hands over at the block after a silent one
    ASSERT_TRUE(WaitUntil([&] { return fallback->lastSample == 0.0f; }));
    const std::uint64_t renders = fallback->renders;
    ASSERT_TRUE(WaitUntil([&] { return fallback->renders > renders + 1; }));
    clock->Advance(LookInterval);
    ASSERT_TRUE(WaitUntil([&] { return fallback->closes == 1; })) << "closed once the first output plays";
    source->level = 0.5f;
    ASSERT_TRUE(WaitUntil([&] { return first->lastSample == 0.5f; })) << "the next note on the first output";
    EXPECT_TRUE(monitor.IsOpen());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing was lost";
}

// The pointer enters, or a sound is asked for, while the monitor puts the
// output to sleep (from inside SetActive(false)): the output wakes again.
class OutputMonitorRace : public ::testing::TestWithParam<bool> {};

TEST_P(OutputMonitorRace, AnEntryOrARequestDuringTheSleepWakesTheOutput) {
  const bool entry = GetParam();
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
    const auto clock = std::make_shared<TestClock>();
    OutputMonitor monitor(Outputs(std::make_unique<FakeOutput>("out", true, Hang::Never, log, true)), 256,
                          std::make_shared<Level>(), clock);
    target = &monitor;
    clock->Advance(QuietLimit);
    ASSERT_TRUE(WaitUntil([&] { return log->sleeps == 1; })) << "asleep after the quiet limit";
    ASSERT_TRUE(WaitUntil([&] { return log->wakes == 1 && log->active; }))
        << (entry ? "the entry" : "the request") << " during the sleep was lost";
    if (entry) {
      EXPECT_FALSE(monitor.Asleep());
    }
    EXPECT_EQ(log->opens, 1) << "woken, not opened again";
  }
  EXPECT_TRUE(fired);
  EXPECT_EQ(Count(::testing::internal::GetCapturedStderr(), "lost"), 0u) << "a sleeping output is not a lost one";
}

INSTANTIATE_TEST_SUITE_P(OutputMonitor, OutputMonitorRace, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "Entry" : "Request"); });

}  // namespace
}  // namespace tavlinor
