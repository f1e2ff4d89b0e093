// The native PipeWire output on a private server that the test stops and
// starts (tests/support/private_pipewire.sh runs each test inside one),
// heard through the null sink's monitor, with a render function that plays
// a tone or silence and notes, through atomics, on which thread and for how
// many frames it was called. Nothing here measures time: each wait has a
// deadline only so that an output that never plays fails instead of
// hanging.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipewire_output.h"
#include "private_server.h"
#include "wait_until.h"

// Every PipeWire context the test program makes, counted: the output is
// linked with -Wl,--wrap=pw_context_new, so its calls come here first.
namespace {
std::atomic<int> contextsMade{0};
}  // namespace
extern "C" pw_context* __real_pw_context_new(pw_loop* loop, pw_properties* props, std::size_t userSize);
extern "C" pw_context* __wrap_pw_context_new(pw_loop* loop, pw_properties* props, std::size_t userSize) {
  contextsMade.fetch_add(1, std::memory_order_relaxed);
  return __real_pw_context_new(loop, props, userSize);
}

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
bool WaitUntil(const std::function<bool()>& done, Clock::duration patience = Patience) {
  return testing::WaitUntil(done, patience, 10ms);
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

// The notices an output sends when it finds its stream lost: how many, from
// which thread, and whether Failed already said so then.
struct Notices {
  explicit Notices(PipeWireOutput& o) : output(o) { output.SetNotice(&Notices::Notice, this); }
  PipeWireOutput& output;
  std::atomic<int> count{0};
  std::atomic<bool> failedWhenTold{false};
  std::atomic<pid_t> thread{0};

  static void Notice(void* context) {
    auto* n = static_cast<Notices*>(context);
    n->failedWhenTold.store(n->output.Failed(), std::memory_order_relaxed);
    n->thread.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    n->count.fetch_add(1, std::memory_order_release);
  }
};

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
  Notices notices(output);
  EXPECT_EQ(output.Name(), "pipewire (native)");
  EXPECT_TRUE(output.ReportsLoss());
  ASSERT_TRUE(Open(output, source_));
  EXPECT_FALSE(output.Failed());
  Step("tone, then silence");
  ExpectToneThenSilence();

  EXPECT_TRUE(output.MayOpen());
  Server("stop-server");
  EXPECT_TRUE(WaitUntil([&] { return output.Failed(); })) << "the output did not notice the server leave";
  EXPECT_FALSE(output.MayOpen()) << "no socket: no server to try";
  EXPECT_TRUE(WaitUntil([&] { return notices.count.load(std::memory_order_acquire) == 1; }));
  output.Close();
  EXPECT_FALSE(output.Failed());
  Server("start-server");
  EXPECT_TRUE(output.MayOpen());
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

// A sink suspended under the playing stream (pactl suspend-sink, as a
// desktop's power saving or a user does) and resumed plays the stream as
// before: on both its channels, at the level it had. (PipeWire 0.3.65 left
// one of the stream's two links to it paused after such a resume, so the
// sink played the tone on one side at half the level, until the stream was
// made inactive and active again; the output re-arms it, once.) A sink that
// suspends while the stream is inactive, as while the player sleeps, needs
// no re-arm: the stream's activation links it afresh.
TEST_F(PipeWireOutputTest, PlaysOnBothChannelsAfterItsSinkIsSuspendedAndResumed) {
  // Opened on a suspended sink, as on a desktop's idle one: that is no
  // suspend under the stream.
  Command("pactl suspend-sink nullsink 1");
  PipeWireOutput output;
  ASSERT_TRUE(Open(output, source_));
  // The loudest frame of a stretch of the tone, as a new recorder hears it
  // (one that recorded through a suspend keeps hearing silence, here).
  const auto level = [&] {
    SinkRecorder sink(Patience);
    const auto tone = sink.WaitFor(true, 0);
    return tone ? sink.Peak(*tone, sink.Listen(300ms)) : 0.0f;
  };
  const float before = level();
  std::printf("   level before %.3f\n", before);
  ASSERT_GT(before, 0.25f);
  EXPECT_EQ(output.Rearms(), 0) << "no sink has suspended";

  Command("pactl suspend-sink nullsink 1");
  std::this_thread::sleep_for(1s);
  Command("pactl suspend-sink nullsink 0");
  EXPECT_TRUE(WaitUntil([&] { return output.Rearms() == 1; })) << "the stream was not re-armed at the resume";
  const float after = level();
  std::printf("   level after the suspend %.3f\n", after);
  EXPECT_GT(after, 0.8f * before) << "the sink plays the stream on one channel only";

  Step("suspended while inactive");
  output.SetActive(false);
  Command("pactl suspend-sink nullsink 1");
  output.SetActive(true);
  EXPECT_GT(level(), 0.8f * before);
  EXPECT_EQ(output.Rearms(), 1) << "a sink that suspended while the stream slept needs no re-arm";
  EXPECT_FALSE(output.Failed());
  output.Close();
}

// A PipeWire server of the test's own beside the private one, that takes
// connections but cannot make a client's stream (its configuration loads
// the native protocol and the module that lets clients in, and nothing
// else: no factory for a client's node),
// running as long as the object lives. PIPEWIRE_REMOTE, while it lives,
// names its socket.
class RefusingServer {
 public:
  RefusingServer() {
    char folder[] = "/tmp/tavlinor-refusing.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    const std::string config = folder_ + "/refusing.conf";
    std::ofstream(config) << "context.properties = { core.daemon = true core.name = pipewire-refusing }\n"
                             "context.spa-libs = { support.* = support/libspa-support }\n"
                             "context.modules = [ { name = libpipewire-module-protocol-native }\n"
                             "                    { name = libpipewire-module-access } ]\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
      ::setenv("PIPEWIRE_RUNTIME_DIR", folder_.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("pipewire", "pipewire", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    socket_ = folder_ + "/pipewire-refusing";
    if (const char* remote = std::getenv("PIPEWIRE_REMOTE")) oldRemote_ = remote;
    ::setenv("PIPEWIRE_REMOTE", socket_.c_str(), 1);
  }
  ~RefusingServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (oldRemote_.empty()) {
      ::unsetenv("PIPEWIRE_REMOTE");
    } else {
      ::setenv("PIPEWIRE_REMOTE", oldRemote_.c_str(), 1);
    }
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }
  RefusingServer(const RefusingServer&) = delete;
  RefusingServer& operator=(const RefusingServer&) = delete;

  // Waits until it listens.
  bool Ready() const {
    return pid_ > 0 && WaitUntil([&] { return ::access(socket_.c_str(), F_OK) == 0; });
  }

 private:
  std::string folder_, socket_, oldRemote_;
  pid_t pid_ = -1;
};

// A server that refuses the stream: the open fails as soon as the server
// says why, with the server's own reason, not after the open's whole
// patience as if the server had said nothing; and nothing is left open or
// counted as a loss.
TEST_F(PipeWireOutputTest, AStreamTheServerRefusesFailsWithTheServersReason) {
  PipeWireOutput output;
  Notices notices(output);
  {
    RefusingServer refusing;
    ASSERT_TRUE(refusing.Ready());
    EXPECT_TRUE(output.MayOpen());
    std::string why;
    Step("open on a server that refuses the stream");
    EXPECT_FALSE(output.Open(Period, &Source::Render, &source_, why));
    std::printf("   why: %s\n", why.c_str());
    EXPECT_NE(why.find("refused the stream"), std::string::npos) << why;
    EXPECT_NE(why.find("client-node"), std::string::npos) << "not the server's first reason: " << why;
    EXPECT_EQ(why.find("did not take the stream"), std::string::npos) << "waited out the open's patience: " << why;
    EXPECT_FALSE(output.Failed());
    EXPECT_EQ(notices.count.load(), 0) << "a stream never opened is not lost";
    EXPECT_EQ(source_.calls.load(), 0);
  }
  Step("open on the private server");
  ASSERT_TRUE(Open(output, source_));
  ExpectToneThenSilence();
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

// The pid of one of the test server's processes ("pipewire" itself,
// "wireplumber"), as private_pipewire.sh recorded it.
pid_t ServerPid(const char* name) {
  std::ifstream file(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name + ".pid");
  pid_t pid = 0;
  file >> pid;
  return pid;
}

// Freezes a process of the server (SIGSTOP) for as long as it lives, as a
// loaded or resuming machine does; lets it go again at the end, also when a
// check fails.
class Freeze {
 public:
  explicit Freeze(pid_t pid) : pid_(pid) { EXPECT_EQ(::kill(pid_, SIGSTOP), 0); }
  ~Freeze() { ::kill(pid_, SIGCONT); }
  Freeze(const Freeze&) = delete;
  Freeze& operator=(const Freeze&) = delete;

 private:
  pid_t pid_;
};

// A server whose sink appears only well after the stream (a session still
// starting, a sound card still being set up) takes the stream, and the
// output waits without counting it lost, however long it renders nothing;
// the stream plays into the sink once one appears. The wait lasts longer
// than 5 s and than the output's own bound for a server that does not
// answer (CheckInterval * 2 + RoundTripLimit), so the output lives through
// it only by hearing the server's answers. The session manager is held
// still meanwhile, as at a session's start: otherwise it would park the
// stream on a stand-in driver of its own, which renders, and the wait would
// not be one without render calls.
TEST_F(PipeWireOutputTest, WithNoSinkForAWhileWaitsAndPlaysOnceASinkAppears) {
  Command("pw-cli destroy nullsink");
  PipeWireOutput output;
  Notices notices(output);
  const pid_t sessionManager = ServerPid("wireplumber");
  ASSERT_GT(sessionManager, 0);
  {
    Freeze freeze(sessionManager);
    ASSERT_TRUE(Open(output, source_));
    Step("a while with no sink");
    const auto until =
        Clock::now() + std::max<Clock::duration>(5s, 2 * output_times::CheckInterval + output_times::RoundTripLimit + 1s);
    while (Clock::now() < until) {
      ASSERT_FALSE(output.Failed()) << "a stream that waits for a sink was counted lost";
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(source_.calls.load(), 0) << "the stream rendered with no sink: the wait was not one";
    EXPECT_EQ(notices.count.load(), 0);
  }
  Command("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=latesink "
          "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'");
  ::setenv("PRIVATE_PIPEWIRE_SINK", "latesink", 1);
  // Not asked here whether the stream is still whole: the session manager,
  // held still until now, wakes to a stream it never placed, and what it
  // does with it is its own policy (now and then, under load, it ends it,
  // and the output rightly reports that). What the output owes is above: it
  // waited, and it plays once a sink is there.
  ExpectToneThenSilence();
}

// A node the server destroys (pw-cli destroy, a session manager that
// removes it) ends the stream: the output counts it lost at once, and tells
// so once, from its own loop thread, with Failed already true.
TEST_F(PipeWireOutputTest, ANodeTheServerDestroysIsLost) {
  PipeWireOutput output;
  Notices notices(output);
  ASSERT_TRUE(Open(output, source_));
  ASSERT_TRUE(source_.Rendered(20));
  EXPECT_FALSE(output.Failed());
  Command("pw-cli destroy tavlinor");
  EXPECT_TRUE(WaitUntil([&] { return output.Failed(); })) << "the output did not notice its node go";
  EXPECT_FALSE(output.Unanswered()) << "the server said so: the output is gone, not stalled";
  ASSERT_TRUE(WaitUntil([&] { return notices.count.load(std::memory_order_acquire) > 0; })) << "no notice";
  EXPECT_TRUE(notices.failedWhenTold.load());
  EXPECT_EQ(ThreadName(notices.thread.load()), OutputLoopThread);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(notices.count.load(), 1);
  output.Close();
  EXPECT_FALSE(output.Failed());

  Step("open again");
  ASSERT_TRUE(Open(output, source_));
  ExpectToneThenSilence();
  output.Close();
  EXPECT_EQ(notices.count.load(), 1) << "Close is not a loss";
}

// A server that stalls for 3.5 s is not a lost one: the stream plays on
// once it answers again, and nothing is told. A server that stops
// answering is: the output gives up on it (within CheckInterval * 2 +
// RoundTripLimit of its last cycle) and tells so once.
TEST_F(PipeWireOutputTest, ABriefStallIsRiddenOutAServerThatStopsAnsweringIsLost) {
  PipeWireOutput output;
  Notices notices(output);
  ASSERT_TRUE(Open(output, source_));
  ASSERT_TRUE(source_.Rendered(20));
  const pid_t daemon = ServerPid("pipewire");
  ASSERT_GT(daemon, 0);
  {
    Step("the daemon frozen for 3.5 s");
    Freeze freeze(daemon);
    const auto until = Clock::now() + 3500ms;
    while (Clock::now() < until) {
      ASSERT_FALSE(output.Failed()) << "a brief stall was counted a loss";
      std::this_thread::sleep_for(50ms);
    }
  }
  Step("the daemon back");
  EXPECT_TRUE(source_.Rendered(20)) << "the stream did not play on";
  ExpectToneThenSilence();
  EXPECT_FALSE(output.Failed());
  EXPECT_FALSE(output.Unanswered());
  EXPECT_EQ(notices.count.load(), 0);

  {
    Step("the daemon frozen until the output gives up");
    Freeze freeze(daemon);
    EXPECT_TRUE(WaitUntil([&] { return output.Failed(); },
                          2 * output_times::CheckInterval + output_times::RoundTripLimit + Patience))
        << "a server that stopped answering was not counted lost";
    EXPECT_TRUE(WaitUntil([&] { return notices.count.load(std::memory_order_acquire) == 1; }));
    EXPECT_TRUE(notices.failedWhenTold.load());
    EXPECT_TRUE(output.Unanswered()) << "a frozen server is a stall, not a server that said the stream is gone";
    output.Close();  // waits for nothing from the frozen server
  }
  EXPECT_FALSE(output.Failed());
  EXPECT_FALSE(output.Unanswered());
}

// One PipeWire client for the output's life: through an outage of 10 s with
// an attempt to open every second (against a socket left behind, which a
// stat takes for a server, so that each attempt gets as far as connecting),
// then a reconnect and another open, the output makes exactly one context.
TEST_F(PipeWireOutputTest, AnOutageWithItsRetriesMakesOneContext) {
  PipeWireOutput output;
  ASSERT_TRUE(Open(output, source_));
  ASSERT_TRUE(source_.Rendered(20));
  Server("stop-server");
  ASSERT_TRUE(WaitUntil([&] { return output.Failed(); }));
  output.Close();

  Step("a socket left behind, nobody listening");
  const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
  const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stale, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_TRUE(output.MayOpen());
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string why;
    EXPECT_FALSE(output.Open(Period, &Source::Render, &source_, why));
    if (attempt == 0) std::printf("   why: %s\n", why.c_str());
    std::this_thread::sleep_for(1s);
  }
  ::close(stale);
  ::unlink(path.c_str());
  EXPECT_FALSE(output.MayOpen());

  Server("start-server");
  ASSERT_TRUE(Open(output, source_));
  ExpectToneThenSilence();
  output.Close();
  ASSERT_TRUE(Open(output, source_));
  EXPECT_TRUE(source_.Rendered(20));
  output.Close();
  EXPECT_EQ(contextsMade.load(), 1);
}

// What the program writes on standard error is its own: libpipewire's
// messages stay off it, also where the client's configuration files are
// missing (a desktop with the library but another sound server), where
// libpipewire would write "can't load config" lines at each attempt. Here
// they are hidden with PIPEWIRE_CONFIG_DIR set to an empty folder.
TEST_F(PipeWireOutputTest, WritesNothingOnStandardErrorWithOrWithoutItsConfiguration) {
  char folder[] = "/tmp/tavlinor-noconfig.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  char log[] = "/tmp/tavlinor-stderr.XXXXXX";
  const int logFd = ::mkstemp(log);
  ASSERT_GE(logFd, 0);
  ::unlink(log);
  const int savedStderr = ::dup(2);
  ASSERT_GE(savedStderr, 0);

  for (const bool hidden : {true, false}) {
    Step(hidden ? "configuration hidden" : "configuration as installed");
    if (hidden) {
      ::setenv("PIPEWIRE_CONFIG_DIR", folder, 1);
    } else {
      ::unsetenv("PIPEWIRE_CONFIG_DIR");
    }
    std::string why;
    bool opened = false;
    ::dup2(logFd, 2);
    {
      PipeWireOutput output;
      for (int attempt = 0; attempt < 2; ++attempt) {
        opened = output.Open(Period, &Source::Render, &source_, why);
        if (opened) {
          source_.Rendered(20);
          output.Close();
        }
      }
    }
    ::dup2(savedStderr, 2);
    std::printf("   opened: %d, why: %s\n", opened, why.c_str());
    if (!hidden) {
      EXPECT_TRUE(opened) << why;
    }
  }
  ::close(savedStderr);
  ::rmdir(folder);

  std::string written(static_cast<std::size_t>(::lseek(logFd, 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(logFd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  ::close(logFd);
  EXPECT_EQ(written, "");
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

// The context's configuration by libpipewire's version: client.conf from
// 1.3.81 on, where it gives real-time data threads itself; client-rt.conf
// before, and for a version that cannot be read.
TEST(PipeWireClientConfig, ByLibraryVersion) {
  const struct {
    const char* version;
    const char* config;
  } cases[] = {
      {"0.3.65", "client-rt.conf"},  {"1.3.80", "client-rt.conf"}, {"1.3.81", "client.conf"},
      {"1.3.82", "client.conf"},     {"1.4.2", "client.conf"},     {"1.10.0", "client.conf"},
      {"2.0.0", "client.conf"},      {"0.3.100", "client-rt.conf"}, {"1.2.99", "client-rt.conf"},
      {"1.3.81-rc1", "client.conf"}, {"", "client-rt.conf"},       {"1.4", "client-rt.conf"},
      {"one.two", "client-rt.conf"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ClientConfigFor(c.version), c.config) << c.version;
  // The headers built against, by libpipewire's own comparison.
  EXPECT_STREQ(ClientConfigFor(pw_get_headers_version()), PW_CHECK_VERSION(1, 3, 81) ? "client.conf" : "client-rt.conf");
}

// Where the server's socket is looked for, in libpipewire's order.
TEST(PipeWireServerSocket, PathsAsLibpipewireLooksThemUp) {
  const struct {
    ServerLookup lookup;
    std::optional<std::vector<std::string>> paths;
  } cases[] = {
      {{nullptr, nullptr, "/run/user/1000", nullptr, "/sys"}, std::vector<std::string>{"/run/user/1000/pipewire-0", "/sys/pipewire-0"}},
      {{nullptr, "/pw", "/run/user/1000", "/home", "/sys"}, std::vector<std::string>{"/pw/pipewire-0", "/sys/pipewire-0"}},
      {{nullptr, nullptr, nullptr, "/home", "/sys"}, std::vector<std::string>{"/home/pipewire-0", "/sys/pipewire-0"}},
      {{nullptr, nullptr, nullptr, nullptr, "/sys"}, std::vector<std::string>{"/sys/pipewire-0"}},
      {{"", nullptr, "/run/user/1000", nullptr, "/sys"}, std::vector<std::string>{"/run/user/1000/pipewire-0", "/sys/pipewire-0"}},
      {{"other", nullptr, "/run/user/1000", nullptr, "/sys"}, std::vector<std::string>{"/run/user/1000/other", "/sys/other"}},
      {{"/tmp/sock", "/pw", "/run/user/1000", nullptr, "/sys"}, std::vector<std::string>{"/tmp/sock"}},
      {{"@abstract", nullptr, "/run/user/1000", nullptr, "/sys"}, std::nullopt},
      {{"[ \"a\" \"b\" ]", nullptr, "/run/user/1000", nullptr, "/sys"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerSocketPaths(c.lookup), c.paths) << (c.lookup.remote ? c.lookup.remote : "(no PIPEWIRE_REMOTE)");
  }
  EXPECT_EQ(ServerLookup{}.systemDir, "/run/pipewire");
}

// What MayOpen makes of PIPEWIRE_REMOTE: a name a stat cannot judge (an
// abstract socket, a list of names) lets the native output be tried; a path
// with no socket does not.
TEST(PipeWireServerSocket, AnAbstractSocketOrAListMayOpen) {
  const char* const before = std::getenv("PIPEWIRE_REMOTE");
  const std::string kept = before != nullptr ? before : "";
  const struct {
    const char* remote;
    bool mayOpen;
  } cases[] = {
      {"@pipewire-0", true},
      {"[ \"pipewire-0\" \"pipewire-0-manager\" ]", true},
      {"/nonexistent/tavlinor-test-socket", false},
  };
  for (const auto& c : cases) {
    ::setenv("PIPEWIRE_REMOTE", c.remote, 1);
    EXPECT_EQ(PipeWireOutput().MayOpen(), c.mayOpen) << c.remote;
  }
  if (before != nullptr) {
    ::setenv("PIPEWIRE_REMOTE", kept.c_str(), 1);
  } else {
    ::unsetenv("PIPEWIRE_REMOTE");
  }
}

// The liveness check's rule, step by step: a check every CheckInterval while
// the graph runs; a round trip once it has not; lost when that goes
// unanswered for RoundTripLimit; and after an answer, the next check at the
// usual interval, so the bound on finding a frozen server stays
// FrozenServerPatience to CheckInterval more.
TEST(PipeWireLivenessCheck, AsksWhenTheGraphStopsAndGivesUpOnlyOnAnUnansweredRoundTrip) {
  using Step = LivenessCheck::Step;
  using Next = LivenessCheck::Next;
  LivenessCheck check;
  EXPECT_EQ(check.Start(10), (Next{Step::Wait, output_times::CheckInterval})) << "started";
  EXPECT_EQ(check.Timer(20), (Next{Step::Wait, output_times::CheckInterval})) << "the graph runs";
  EXPECT_EQ(check.Timer(20), (Next{Step::Ask, output_times::RoundTripLimit})) << "the graph stopped";
  EXPECT_EQ(check.Answered(), (Next{Step::Wait, output_times::CheckInterval})) << "the server answered";
  EXPECT_EQ(check.Timer(30), (Next{Step::Wait, output_times::CheckInterval})) << "and runs again";
  EXPECT_EQ(check.Timer(30), (Next{Step::Ask, output_times::RoundTripLimit})) << "stopped again";
  EXPECT_EQ(check.Timer(30).step, Step::GiveUp) << "no answer within the limit";
  EXPECT_EQ(check.Start(30), (Next{Step::Wait, output_times::CheckInterval})) << "a new start forgets the question";
  EXPECT_EQ(check.Timer(30).step, Step::Ask);
  EXPECT_EQ(check.Timer(31).step, Step::GiveUp) << "cycles do not answer a round trip";
  EXPECT_EQ(output_times::FrozenServerPatience, output_times::CheckInterval + output_times::RoundTripLimit);
}

// The liveness check carried out, on a virtual clock: a server that the
// timer, its round trips and the graph's cycles reach as the output's
// PipeWire connection does. After an answered round trip the next check
// comes CheckInterval after the answer, so a server that then freezes is
// given up on FrozenServerPatience after that answer (not RoundTripLimit
// after the question and another FrozenServerPatience on); a server that
// answers every round trip is never given up on, however long the graph
// stands still; stopped, it asks nothing and gives up on nothing.
class VirtualServer final : public LivenessWatch::Effects {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms AnswerTime{100};

  void Arm(ms after) override { timer_ = after.count() != 0 ? std::optional<ms>(now_ + after) : std::nullopt; }
  int Ask() override {
    ++asked;
    if (!frozen) answer_ = {now_ + AnswerTime, ++seq_};
    return seq_;
  }
  void GiveUp() override { gaveUp = now_; }

  // Runs the clock up to `until`, firing the timer and delivering answers
  // in their order; the graph's cycles stand still.
  void RunUntil(LivenessWatch& watch, ms until) {
    for (;;) {
      const ms next = std::min(timer_.value_or(ms::max()), answer_ ? answer_->first : ms::max());
      if (next > until) break;
      now_ = next;
      if (answer_ && answer_->first == now_) {
        const int seq = answer_->second;
        answer_.reset();
        watch.Answered(seq);
        if (freezeAfterAnswer) frozen = true;
      } else {
        timer_.reset();
        watch.Timer(cycles);
      }
    }
    now_ = until;
  }
  ms now() const { return now_; }

  bool frozen = false;
  bool freezeAfterAnswer = false;
  std::uint64_t cycles = 0;
  int asked = 0;
  std::optional<ms> gaveUp;

 private:
  ms now_{0};
  std::optional<ms> timer_;
  std::optional<std::pair<ms, int>> answer_;
  int seq_ = 0;
};

TEST(PipeWireLivenessWatch, GivesUpOnAFrozenServerCountingFromItsLastAnswer) {
  using namespace output_times;
  using ms = std::chrono::milliseconds;
  {
    SCOPED_TRACE("answers once, then freezes");
    VirtualServer server;
    LivenessWatch watch(server);
    server.freezeAfterAnswer = true;
    watch.Start(server.cycles);
    server.RunUntil(watch, ms(60'000));
    const ms answered = CheckInterval + VirtualServer::AnswerTime;
    ASSERT_TRUE(server.gaveUp.has_value());
    EXPECT_EQ(*server.gaveUp, answered + FrozenServerPatience);
    EXPECT_EQ(server.asked, 2);
  }
  {
    SCOPED_TRACE("answers every round trip");
    VirtualServer server;
    LivenessWatch watch(server);
    watch.Start(server.cycles);
    server.RunUntil(watch, ms(60'000));
    EXPECT_FALSE(server.gaveUp.has_value());
    EXPECT_GE(server.asked, 60'000 / (CheckInterval + VirtualServer::AnswerTime).count());
  }
  {
    SCOPED_TRACE("stopped with a question out");
    VirtualServer server;
    LivenessWatch watch(server);
    server.frozen = true;
    watch.Start(server.cycles);
    server.RunUntil(watch, CheckInterval + ms(1));
    EXPECT_EQ(server.asked, 1);
    watch.Stop();
    watch.Timer(server.cycles);  // a timer that fired as it stopped
    server.RunUntil(watch, ms(60'000));
    EXPECT_FALSE(server.gaveUp.has_value());
    EXPECT_EQ(server.asked, 1);
    SCOPED_TRACE("started again: the old question is forgotten");
    watch.Start(server.cycles);
    server.RunUntil(watch, ms(120'000));
    ASSERT_TRUE(server.gaveUp.has_value());
    EXPECT_EQ(*server.gaveUp, ms(60'000) + FrozenServerPatience);
  }
}

// One graph cycle's buffer: the frames asked for, at most what the data
// holds, the period when nothing is asked; a buffer with no data, or data
// with no memory, renders nothing, and a chunk is always set.
TEST(PipeWireFillBuffer, FillsWhatIsAskedAndAlwaysSetsTheChunk) {
  struct Counter {
    std::size_t samples = 0;
    int calls = 0;
    static void Render(void* context, std::span<float> out) {
      auto* c = static_cast<Counter*>(context);
      c->samples = out.size();
      ++c->calls;
      for (float& x : out) x = 0.25f;
    }
  };
  const struct {
    const char* what;
    std::uint32_t datas;  // 0: no data at all
    bool memory;
    std::uint32_t maxFrames;
    std::uint64_t requested;
    std::uint32_t frames;  // rendered, and the chunk's size in frames
  } cases[] = {
      {"as asked", 1, true, 1024, 256, 256},     {"fewer asked", 1, true, 1024, 64, 64},
      {"nothing asked", 1, true, 1024, 0, 128},  {"more than it holds", 1, true, 100, 256, 100},
      {"no memory", 1, false, 1024, 256, 0},     {"no data", 0, true, 1024, 256, 0},
  };
  for (const auto& c : cases) {
    std::vector<float> memory(c.maxFrames, -1.0f);
    spa_chunk chunk{};
    chunk.size = 12345;  // whatever the last cycle left
    spa_data data{};
    data.maxsize = c.maxFrames * sizeof(float);
    data.data = c.memory ? memory.data() : nullptr;
    data.chunk = &chunk;
    spa_buffer buffer{};
    buffer.n_datas = c.datas;
    buffer.datas = &data;
    Counter counter;
    EXPECT_EQ(FillBuffer(&buffer, c.requested, 128, &Counter::Render, &counter), c.frames) << c.what;
    EXPECT_EQ(counter.calls, c.frames != 0 ? 1 : 0) << c.what;
    EXPECT_EQ(counter.samples, c.frames) << c.what;
    if (c.datas != 0) {
      EXPECT_EQ(chunk.size, c.frames * sizeof(float)) << c.what;
      EXPECT_EQ(chunk.stride, sizeof(float)) << c.what;
      EXPECT_EQ(chunk.offset, 0u) << c.what;
    } else {
      EXPECT_EQ(chunk.size, 12345u) << c.what << ": no data, nothing to touch";
    }
  }
  EXPECT_EQ(FillBuffer(nullptr, 256, 128, &Counter::Render, nullptr), 0u);
}

}  // namespace
}  // namespace tavlinor
