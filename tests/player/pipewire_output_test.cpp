// The native PipeWire output on a private server that the test stops and
// starts (tests/support/private_pipewire.sh runs each test inside one),
// heard through the null sink's monitor, with a render function that plays
// a tone or silence and notes, through atomics, on which thread and for how
// many frames it was called. Nothing here measures time: each wait has a
// deadline only so that an output that never plays fails instead of
// hanging.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <thread>

#include "pipewire_output.h"
#include "private_server.h"

namespace tavlinor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Server;
using test::SinkRecorder;
using test::Step;

// Ample for a server that has come back; on a working output each wait ends
// within a second or two, and all of a test's waits stay inside its CTest
// timeout, so a failing output fails with its messages rather than times out.
constexpr auto Patience = 10s;
constexpr int Period = 256;

// Runs a shell command against the test's server.
void Command(const std::string& command) {
  Step(command.c_str());
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

// Waits until `done` holds, or the patience runs out; gives `done`'s last answer.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + Patience;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the render function plays and what it noticed. The test thread sets
// `loud`; the rest is written by the render function only.
struct Source {
  std::atomic<bool> loud{true};
  std::atomic<long> calls{0};
  std::atomic<std::size_t> lastFrames{0};
  std::atomic<pid_t> thread{0};
  std::atomic<int> policy{-1};
  std::atomic<int> priority{-1};
  double phase = 0;  // the render thread's own

  // Half scale at 440 Hz, or zeros.
  static void Render(void* context, std::span<float> out) {
    auto* s = static_cast<Source*>(context);
    const bool loud = s->loud.load(std::memory_order_relaxed);
    for (float& x : out) {
      x = loud ? static_cast<float>(0.5 * std::sin(s->phase)) : 0.0f;
      s->phase = std::fmod(s->phase + 2 * std::numbers::pi * 440.0 / test::Rate, 2 * std::numbers::pi);
    }
    sched_param param{};
    const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    ::sched_getparam(0, &param);
    s->policy.store(policy, std::memory_order_relaxed);
    s->priority.store(param.sched_priority, std::memory_order_relaxed);
    s->thread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    s->lastFrames.store(out.size(), std::memory_order_relaxed);
    s->calls.fetch_add(1, std::memory_order_release);
  }

  // Waits until the render function has been called `more` times again.
  bool Rendered(long more) {
    const long until = calls.load(std::memory_order_acquire) + more;
    return WaitUntil([&] { return calls.load(std::memory_order_acquire) >= until; });
  }
};

// The name of the output's own loop thread, as /proc shows it (15 characters).
constexpr const char* OutputLoopThread = "tavlinor-pipewi";

std::string ThreadName(pid_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether this process may make a thread SCHED_FIFO itself: with
// CAP_SYS_NICE (root keeps it unless it was dropped) or an RLIMIT_RTPRIO.
// (Without either, RTKit may still grant it on a desktop.)
bool MayBeRealTime() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1;  // CAP_SYS_NICE
  }
  return false;
}

class PipeWireOutputTest : public ::testing::Test {
 protected:
  // Without real-time permission, libpipewire's real-time module asks for
  // it over D-Bus, loading libdbus, and unloads it again when the output
  // closes; what libdbus keeps for the process then shows as leaks from an
  // unknown module. In the program SDL loads libdbus for its window and
  // keeps it, so the test keeps it loaded too.
  static void SetUpTestSuite() { ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NODELETE); }

  void SetUp() override {
    ASSERT_NE(std::getenv("PRIVATE_PIPEWIRE_SINK"), nullptr) << "run inside tests/support/private_pipewire.sh run";
  }

  // The tone reaches the sink; zeros silence it; the tone comes back.
  void ExpectToneThenSilence() {
    SinkRecorder sink(Patience);
    ASSERT_TRUE(sink.ok());
    source_.loud = true;
    const auto tone = sink.WaitFor(true, 0);
    ASSERT_TRUE(tone.has_value()) << "the tone never reached the sink";
    source_.loud = false;
    const auto quiet = sink.WaitFor(false, *tone);
    ASSERT_TRUE(quiet.has_value()) << "zeros did not silence the sink";
    source_.loud = true;
    EXPECT_TRUE(sink.WaitFor(true, *quiet).has_value()) << "the tone did not come back";
  }

  bool Open(PipeWireOutput& output, Source& source, int period = Period) {
    std::string why;
    const bool opened = output.Open(period, &Source::Render, &source, why);
    EXPECT_TRUE(opened) << why;
    return opened;
  }

  Source source_;
};

TEST_F(PipeWireOutputTest, PlaysWhatItRendersAndPlaysAgainAfterTheServerRestarts) {
  PipeWireOutput output;
  EXPECT_EQ(output.Name(), "pipewire (native)");
  ASSERT_TRUE(Open(output, source_));
  EXPECT_FALSE(output.Failed());
  Step("tone, then silence");
  ExpectToneThenSilence();

  Server("stop-server");
  EXPECT_TRUE(WaitUntil([&] { return output.Failed(); })) << "the output did not notice the server leave";
  output.Close();
  EXPECT_FALSE(output.Failed());
  Server("start-server");
  Step("open again");
  ASSERT_TRUE(Open(output, source_));
  ExpectToneThenSilence();

  // Inactive, it asks for no frames; active again, it plays.
  Step("inactive, then active");
  output.SetActive(false);
  EXPECT_TRUE(WaitUntil([&] {
    const long before = source_.calls.load();
    std::this_thread::sleep_for(200ms);
    return source_.calls.load() == before;
  })) << "still rendering while inactive";
  output.SetActive(true);
  EXPECT_TRUE(source_.Rendered(10));
  output.Close();
}

TEST_F(PipeWireOutputTest, OpenWithNoServerFailsWithAReason) {
  Server("stop-server");
  PipeWireOutput output;
  std::string why;
  Step("open with no server");
  EXPECT_FALSE(output.Open(Period, &Source::Render, &source_, why));
  EXPECT_NE(why, "");
  std::printf("   why: %s\n", why.c_str());
  EXPECT_FALSE(output.Failed());
  EXPECT_EQ(source_.calls.load(), 0);
  output.Close();  // nothing open: nothing to do

  Server("start-server");
  ASSERT_TRUE(Open(output, source_));
  ExpectToneThenSilence();
}

// A server whose sink has not appeared yet (a session still starting, a
// sound card still being set up) takes the stream: Open succeeds (the
// session manager parks the stream on a stand-in sink of its own, or,
// with no session manager, leaves it paused), and the stream plays into
// the sink once one appears.
TEST_F(PipeWireOutputTest, WithNoSinkYetOpensAndPlaysOnceASinkAppears) {
  Command("pw-cli destroy nullsink");
  PipeWireOutput output;
  ASSERT_TRUE(Open(output, source_));
  EXPECT_FALSE(output.Failed());

  Command("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=latesink "
          "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'");
  ::setenv("PRIVATE_PIPEWIRE_SINK", "latesink", 1);
  ExpectToneThenSilence();
  EXPECT_FALSE(output.Failed());
}

// The render function runs on PipeWire's data thread, inside the graph
// cycle: real-time where the process may be (SCHED_FIFO as root), normal
// priority where it has no way to it (TAVLINOR_EXPECT_NO_REAL_TIME, set
// when CTest runs it through tests/support/without_real_time.sh), and it
// still plays. It renders the frames each
// cycle asks for: another client asking for a smaller quantum makes the
// cycles, and so each render, shorter.
TEST_F(PipeWireOutputTest, RendersOnTheDataThreadTheFramesEachCycleAsksFor) {
  PipeWireOutput output;
  ASSERT_TRUE(Open(output, source_));
  ASSERT_TRUE(source_.Rendered(20)) << "render was never called";
  const pid_t renderer = source_.thread.load();
  EXPECT_NE(renderer, static_cast<pid_t>(::syscall(SYS_gettid)));
  // Not the client's loop thread, where an asynchronous stream (one
  // without RT_PROCESS) would be rendered, a cycle late: the data thread,
  // which libpipewire leaves unnamed.
  EXPECT_NE(ThreadName(renderer), OutputLoopThread);
  if (std::getenv("TAVLINOR_EXPECT_NO_REAL_TIME") != nullptr) {
    ASSERT_FALSE(MayBeRealTime()) << "run through tests/support/without_real_time.sh";
    EXPECT_EQ(source_.policy.load(), SCHED_OTHER);
  } else if (MayBeRealTime()) {
    EXPECT_EQ(source_.policy.load(), SCHED_FIFO);
    EXPECT_GT(source_.priority.load(), 0);
  }
  std::printf("   render thread %d (%s): policy %d, priority %d\n", renderer, ThreadName(renderer).c_str(),
              source_.policy.load(), source_.priority.load());
  EXPECT_EQ(source_.lastFrames.load(), static_cast<std::size_t>(Period));

  Step("a client asking for 64 frames");
  {
    PipeWireOutput small;
    Source quiet;
    quiet.loud = false;
    ASSERT_TRUE(Open(small, quiet, 64));
    EXPECT_TRUE(WaitUntil([&] { return source_.lastFrames.load() == 64; }))
        << "still rendering " << source_.lastFrames.load() << " frames a cycle";
    EXPECT_TRUE(WaitUntil([&] { return quiet.lastFrames.load() == 64; }));
  }
  Step("that client gone");
  EXPECT_TRUE(WaitUntil([&] { return source_.lastFrames.load() == static_cast<std::size_t>(Period); }));

  Step("tone, then silence");
  ExpectToneThenSilence();
}

}  // namespace
}  // namespace tavlinor
