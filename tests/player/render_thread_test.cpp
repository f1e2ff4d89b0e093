// The rules of the render thread, checked rather than promised: while a
// glide over long recordings plays (sounds handed over, crossfades, sounds
// fading out while the next loads, an output opened again, put to sleep and
// woken), the render function allocates nothing, frees nothing, locks no
// mutex, waits on no other thread, never sleeps and touches no file. render_thread_interpose.c counts those calls by standing in for the
// C library's functions; each output is wrapped so that the count knows
// when the render function runs.
//
// Runs on whatever outputs the player would use (SDL_AUDIODRIVER picks
// SDL's; without it, the default order). A row that names its output
// (TAVLINOR_EXPECT_OUTPUT) fails on any other; on the native PipeWire
// output, whose data thread is the player's alone, the whole thread is
// held to the same rules, not only the render function. Inside
// tests/support/private_pipewire.sh run, the output is lost halfway by a
// server restart. Under a sanitizer, the counting stands in for the
// sanitizer's own versions of those functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "render_thread_interpose.h"
#include "looping_player.h"
#include "output_times.h"
#include "test_clock.h"
#include "wav_bytes.h"
#include "temporary_folder.h"
#include "wait_until.h"

namespace tavlinor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestClock;
using output_times::LookInterval;
using output_times::RetryInterval;

bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration patience = 20s) {
  return testing::WaitUntil(done, patience);
}

// An output as the player would open it, with the render calls marked for
// the count, and a way for the test to make it report a failure, so that
// the monitor closes it and opens one again. Everything else goes to the
// wrapped output, so the monitor treats it as the program would: whether it
// reports its own loss, whether it may open, and its notice.
class Counted final : public AudioOutput {
 public:
  struct Shared {
    std::atomic<bool> fail{false};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<std::uint64_t> renders{0};
    std::atomic<int> sleeps{0};  // SetActive(false) calls
    std::atomic<int> wakes{0};   // SetActive(true) calls
    std::mutex lock;
    std::vector<std::string> opened;  // the name of each output that opened, in order
    // The monitor's notice, as every output was given it.
    std::atomic<NoticeFunction> notice{nullptr};
    std::atomic<void*> noticeContext{nullptr};

    // The test's thread: the output now says it failed, and tells the
    // monitor as an output that reports its own loss does, which is then
    // not looking at it on its own.
    void Fail() {
      fail = true;
      if (NoticeFunction n = notice.load()) n(noticeContext.load());
    }
  };
  Counted(std::unique_ptr<AudioOutput> inner, std::shared_ptr<Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}

  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override {
    render_ = render;
    context_ = context;
    if (!inner_->Open(periodFrames, &Counted::Render, this, why)) return false;
    {
      std::lock_guard hold(shared_->lock);
      shared_->opened.push_back(inner_->Name());
    }
    ++shared_->opens;
    return true;
  }
  void Close() override {
    inner_->Close();
    ++shared_->closes;
  }
  bool Failed() const override { return shared_->fail || inner_->Failed(); }
  bool ReportsLoss() const override { return inner_->ReportsLoss(); }
  bool MayOpen() const override { return inner_->MayOpen(); }
  void SetNotice(NoticeFunction notice, void* context) override {
    shared_->noticeContext = context;
    shared_->notice = notice;
    inner_->SetNotice(notice, context);
  }
  void SetActive(bool active) override {
    ++(active ? shared_->wakes : shared_->sleeps);
    inner_->SetActive(active);
  }
  void Tend() override { inner_->Tend(); }
  std::string Name() const override { return inner_->Name(); }

 private:
  static void Render(void* self, std::span<float> out) {
    auto* counted = static_cast<Counted*>(self);
    interpose_enter_render();
    counted->render_(counted->context_, out);
    interpose_leave_render();
    counted->shared_->renders.fetch_add(1, std::memory_order_relaxed);
  }

  std::unique_ptr<AudioOutput> inner_;
  std::shared_ptr<Shared> shared_;
  RenderFunction render_ = nullptr;
  void* context_ = nullptr;
};

OutputMonitor::Outputs CountedOutputs(const std::shared_ptr<Counted::Shared>& shared) {
  OutputMonitor::Outputs outputs;
  for (auto& output : LoopingPlayer::DefaultOutputs()) {
    outputs.push_back(std::make_unique<Counted>(std::move(output), shared));
  }
  return outputs;
}

// The rules go by a clock the test moves (test_clock.h), so that the
// machine's pace changes nothing in what they decide. Moves it on a
// LookInterval at a time, each after a render call (so that an output judged
// by its render calls is never found stalled), until the player's output
// sleeps: the quiet limit runs out once the sound in progress has faded.
bool QuietUntilAsleep(const LoopingPlayer& player, const Counted::Shared& shared, TestClock& clock) {
  return WaitUntil([&] {
    if (player.Asleep() && shared.sleeps >= 1) return true;
    const std::uint64_t renders = shared.renders;
    WaitUntil([&] { return shared.renders > renders || player.Asleep(); }, 1s);
    clock.Advance(LookInterval);
    return false;
  });
}

// After the output is lost, moves the clock on until one opens again (the
// `opens`th): a LookInterval at a time until the lost one is closed (an
// output that cannot tell of its loss is found stalled), then a
// RetryInterval at a time, with no output open.
bool RetryUntilOpen(const Counted::Shared& shared, int opens, TestClock& clock) {
  return WaitUntil([&] {
    if (shared.opens >= opens) return true;
    clock.Advance(shared.closes >= opens - 1 ? RetryInterval : LookInterval);
    WaitUntil([&] { return shared.opens >= opens; }, 50ms);
    return false;
  });
}

// Inside tests/support/private_pipewire.sh run, the output is lost by
// restarting the server; elsewhere the output says it failed.
bool OnPrivateServer() { return std::getenv("PRIVATE_PIPEWIRE_SINK") != nullptr; }
void RestartServer() {
  for (const char* what : {"stop-server", "start-server"}) {
    const std::string command = std::string(TAVLINOR_PRIVATE_PIPEWIRE) + " " + what;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// `seconds` of 44.1 kHz stereo, which the player must resample: tens of
// milliseconds to load, longer than the sound in progress waits.
std::vector<std::uint8_t> LongStereo(std::size_t seconds, int level) {
  std::vector<std::int16_t> pcm(seconds * 44100 * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(level + (i / 2) % 2000);
  return wav::Pcm16File(pcm, 44100, 2);
}

// What every test that renders checks at its end, for all the rendering
// so far in this program.
void ExpectTheRenderThreadsRules(Counted::Shared& shared) {
  // The row may name the output it is for (TAVLINOR_EXPECT_OUTPUT, an
  // output's Name()): every open must have been that one.
  const char* expected = std::getenv("TAVLINOR_EXPECT_OUTPUT");
  if (expected != nullptr) {
    std::lock_guard hold(shared.lock);
    for (const std::string& name : shared.opened) EXPECT_EQ(name, expected);
  }
  // PipeWire's data thread, which renders for the native output, is ours
  // alone (the player's own PipeWire client): nothing on it, around the render
  // call either, may allocate, free, lock, wait, sleep or touch a file.
  // SDL's audio thread is SDL's (its drivers sleep and wait there between
  // blocks), and what it does around the render call is said for the record
  // only.
  const bool wholeThreadIsOurs = expected != nullptr && std::string(expected) == "pipewire (native)";
  const char* names[] = {"allocations", "frees", "mutex locks", "file calls", "eventfd wake-ups",
                         "waits on another thread", "sleeps"};
  static_assert(std::size(names) == INTERPOSE_KINDS);
  for (int kind = 0; kind < INTERPOSE_KINDS; ++kind) {
    const auto k = static_cast<interpose_kind>(kind);
    EXPECT_EQ(interpose_count(INTERPOSE_IN_RENDER, k), 0) << names[kind] << " in the render function";
    std::printf("render thread, around the render function: %ld %s\n", interpose_count(INTERPOSE_RENDER_THREAD, k),
                names[kind]);
    // PipeWire's data thread is woken for each cycle through an eventfd,
    // and wakes the next node so: counted, but allowed around the call.
    if (wholeThreadIsOurs && k != INTERPOSE_WAKE) {
      EXPECT_EQ(interpose_count(INTERPOSE_RENDER_THREAD, k), 0) << names[kind] << " on the rendering thread";
    }
  }
}

class RenderThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  std::string Fixture(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (folder_.path() / name).string();
    EXPECT_TRUE(wav::Write(path, bytes));
    return path;
  }

  testing::TemporaryFolder folder_{"render"};
};

TEST_F(RenderThread, NeitherAllocatesNorLocksNorWaitsNorSleepsNorTouchesFilesThroughAGlideASleepAndAWake) {
  std::vector<std::string> notes;
  for (int i = 0; i < 4; ++i) notes.push_back(Fixture("note" + std::to_string(i) + ".wav", LongStereo(10, 1000 * (i + 1))));
  const auto shared = std::make_shared<Counted::Shared>();
  const auto clock = std::make_shared<TestClock>();
  {
    LoopingPlayer player(CountedOutputs(shared), LoopingPlayer::PeriodFrames, clock);
    ASSERT_TRUE(player.HasOutput());
    // A glide: most notes are heard (the render thread takes them over and
    // crossfades, and lets the one before go); every third is replaced while
    // it loads, or waits in the slot and is replaced there. Halfway the
    // output is lost and opened again, and the note in progress comes back.
    for (int i = 0; i < 30; ++i) {
      player.Play(notes[static_cast<std::size_t>(i) % notes.size()]);
      const std::uint64_t request = player.LastRequest();
      if (i % 3 == 2) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      ASSERT_TRUE(WaitUntil([&] { return player.FirstFrameTime(request).has_value(); })) << "note " << i;
      if (i == 15) {
        const std::uint64_t renders = shared->renders;
        if (OnPrivateServer()) {
          RestartServer();
        } else {
          shared->Fail();
        }
        ASSERT_TRUE(RetryUntilOpen(*shared, 2, *clock)) << "opened again";
        shared->fail = false;
        ASSERT_TRUE(WaitUntil([&] { return shared->renders > renders + 10; }));
      }
    }
    // Asleep and awake again: the pointer leaves, and a request for a file
    // that gives no sound ends the note (as the window does when the pointer
    // leaves); once nothing has sounded for the quiet limit the
    // output sleeps. The pointer entering wakes it, and the next note plays.
    player.PointerLeft();
    player.Play((folder_.path() / "missing.wav").string());
    // The monitor says it is asleep before it lets the output sleep, so
    // that an entry meanwhile wakes it: wait for both.
    ASSERT_TRUE(QuietUntilAsleep(player, *shared, *clock)) << "asleep once nothing sounds";
    player.PointerEntered();
    player.Play(notes[0]);
    const std::uint64_t request = player.LastRequest();
    // The note may be heard before the sleep has even reached the output
    // (its SetActive(false) under way), so the wake is waited for too.
    ASSERT_TRUE(WaitUntil([&] {
      return player.FirstFrameTime(request).has_value() && shared->wakes >= 1 && !player.Asleep();
    })) << "the note after the wake; wakes " << shared->wakes << ", asleep " << player.Asleep();
  }
  ExpectTheRenderThreadsRules(*shared);
}

// Play only records the request: right after it, the file is still being
// loaded. Reads of the file are held until the test lets them go, so this
// cannot pass by a load that was merely quick: a Play that loaded the file
// itself, on this thread (whose reads are not held), would have an outcome
// at once, and no loader would ever wait.
TEST_F(RenderThread, PlayReturnsBeforeTheFileLoads) {
  const std::string path = Fixture("long.wav", LongStereo(30, 3000));
  const auto shared = std::make_shared<Counted::Shared>();
  LoopingPlayer player(CountedOutputs(shared));
  ASSERT_TRUE(interpose_hold_reads_of(path.c_str()));
  player.Play(path);
  const std::uint64_t request = player.LastRequest();
  EXPECT_FALSE(player.LoadOutcome(request).has_value()) << "Play returned with the file loaded";
  const bool waiting = WaitUntil([] { return interpose_held() > 0; }, 10s);
  EXPECT_TRUE(waiting) << "a loader reads the file";
  EXPECT_FALSE(player.LoadOutcome(request).has_value());
  interpose_release_reads();
  EXPECT_TRUE(WaitUntil([&] { return player.LoadOutcome(request).has_value(); }));
  EXPECT_EQ(player.LoadOutcome(request), true);
}

// A note whose file takes longer to load than the output stays awake with
// nobody at the instrument: the pointer is outside, and the reads of the
// file are held until the output has gone to sleep. Its hand-over then
// counts as a request again and wakes the output: the note is heard.
TEST_F(RenderThread, ANoteThatLoadsPastTheQuietLimitWhileThePointerIsOutsideIsHeard) {
  const std::string path = Fixture("slow.wav", LongStereo(1, 3000));
  const auto shared = std::make_shared<Counted::Shared>();
  const auto clock = std::make_shared<TestClock>();
  {
    LoopingPlayer player(CountedOutputs(shared), LoopingPlayer::PeriodFrames, clock);
    ASSERT_TRUE(player.HasOutput());
    player.PointerLeft();
    ASSERT_TRUE(interpose_hold_reads_of(path.c_str()));
    player.Play(path);
    const std::uint64_t request = player.LastRequest();
    const bool reading = WaitUntil([] { return interpose_held() > 0; }, 10s);
    const bool slept = QuietUntilAsleep(player, *shared, *clock);
    const bool loaded = player.LoadOutcome(request).has_value();
    interpose_release_reads();
    ASSERT_TRUE(reading) << "a loader reads the file";
    ASSERT_TRUE(slept) << "asleep after the quiet limit, while the file still loads";
    ASSERT_FALSE(loaded);
    ASSERT_TRUE(WaitUntil([&] { return player.LoadOutcome(request).has_value(); }));
    EXPECT_EQ(player.LoadOutcome(request), true);
    EXPECT_TRUE(WaitUntil([&] { return player.FirstFrameTime(request).has_value(); }))
        << "the note, loaded after the output fell asleep, is never heard";
    EXPECT_TRUE(WaitUntil([&] { return !player.Asleep() && shared->wakes >= 1; }));
  }
  ExpectTheRenderThreadsRules(*shared);
}

// A note asked for while the output sleeps wakes it at once, while its
// file is still being read: the output is running again by the time the
// sound is ready. Reads of the file are held until the wake is seen.
TEST_F(RenderThread, APlayWakesTheOutputBeforeItsFileLoads) {
  const std::string path = Fixture("note.wav", LongStereo(1, 3000));
  const auto shared = std::make_shared<Counted::Shared>();
  const auto clock = std::make_shared<TestClock>();
  {
    LoopingPlayer player(CountedOutputs(shared), LoopingPlayer::PeriodFrames, clock);
    ASSERT_TRUE(player.HasOutput());
    ASSERT_TRUE(QuietUntilAsleep(player, *shared, *clock)) << "asleep, with the pointer never inside";
    ASSERT_TRUE(interpose_hold_reads_of(path.c_str()));
    player.Play(path);
    const std::uint64_t request = player.LastRequest();
    const bool reading = WaitUntil([] { return interpose_held() > 0; }, 10s);
    const bool woke = WaitUntil([&] { return shared->wakes >= 1 && !player.Asleep(); }, 10s);
    const bool loaded = player.LoadOutcome(request).has_value();
    interpose_release_reads();
    ASSERT_TRUE(reading) << "a loader reads the file";
    EXPECT_TRUE(woke) << "the output still sleeps while the note's file loads";
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(WaitUntil([&] { return player.FirstFrameTime(request).has_value(); })) << "the note is heard";
  }
  ExpectTheRenderThreadsRules(*shared);
}

}  // namespace
}  // namespace tavlinor
