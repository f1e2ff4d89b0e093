// One of SDL's audio drivers as the player's output: whether the pulseaudio
// driver may be tried, by what the environment says of its server; and a
// device that did not open again at a wake, on SDL's disk driver (which
// opens the file SDL_DISKAUDIOFILE names at each open of its device, so a
// folder that is not there makes an open fail). Nothing here measures time:
// a wait has a deadline only so that an output that never renders fails
// instead of hanging.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "sdl_output.h"
#include "temporary_folder.h"
#include "wait_until.h"

namespace tavlinor {
namespace {

using namespace std::chrono_literals;

// Sets (or, with nullopt, unsets) an environment variable for a scope and
// puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Makes a listening Unix socket at `path` for as long as it lives.
class Socket {
 public:
  explicit Socket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool bound() const { return bound_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The pulseaudio driver is tried when a PulseAudio server's socket is
// there, or when the environment cannot tell: without XDG_RUNTIME_DIR
// (a session started without one, a service) libpulse still finds its
// server by other ways, so the driver must be tried rather than never.
// Every other driver is always tried.
TEST(SdlOutputMayOpen, PulseAudioByItsServersSocketOrWhenTheEnvironmentCannotTell) {
  if (::access("/run/pulse/native", F_OK) == 0) GTEST_SKIP() << "a system-wide PulseAudio server runs here";
  testing::TemporaryFolder runtime("sdl-output");
  ASSERT_FALSE(runtime.path().empty());
  const std::string dir = runtime.path().string();
  ASSERT_EQ(::mkdir((dir + "/pulse").c_str(), 0700), 0);
  const std::string native = dir + "/pulse/native";

  struct Case {
    const char* what;
    std::optional<std::string> pulseServer;
    std::optional<std::string> runtimeDir;
    bool socket;  // a socket at XDG_RUNTIME_DIR's pulse/native
    bool mayOpen;
  };
  const Case cases[] = {
      {"no XDG_RUNTIME_DIR: cannot tell", std::nullopt, std::nullopt, false, true},
      {"an empty XDG_RUNTIME_DIR: cannot tell", std::nullopt, "", false, true},
      {"XDG_RUNTIME_DIR with no server's socket", std::nullopt, dir, false, false},
      {"XDG_RUNTIME_DIR with the server's socket", std::nullopt, dir, true, true},
      {"PULSE_SERVER names a socket that is there", "unix:" + native, std::nullopt, true, true},
      {"PULSE_SERVER names a path with no socket", "unix:" + native, dir, false, false},
      {"PULSE_SERVER names a host: taken on trust", "tcp:localhost:4713", dir, false, true},
      {"an empty PULSE_SERVER: XDG_RUNTIME_DIR's", "", dir, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv server("PULSE_SERVER", c.pulseServer);
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
    std::optional<Socket> socket;
    if (c.socket) {
      socket.emplace(native);
      ASSERT_TRUE(socket->bound());
    }
    EXPECT_EQ(SdlOutput("pulseaudio").MayOpen(), c.mayOpen);
    EXPECT_TRUE(SdlOutput("disk").MayOpen()) << "every other driver is tried";
  }
}

// What the disk driver's callback saw.
struct Calls {
  std::atomic<long> count{0};
  static void Render(void* context, std::span<float> out) {
    for (float& x : out) x = 0.0f;
    static_cast<Calls*>(context)->count.fetch_add(1, std::memory_order_release);
  }
  bool More(long more) {
    const long until = count.load(std::memory_order_acquire) + more;
    return testing::WaitUntil([&] { return count.load(std::memory_order_acquire) >= until; }, 10s, 5ms);
  }
};

// A device that did not open again at a wake makes the output failed, until
// it is closed: the next Open starts afresh, and the output plays and is not
// failed. (Were the failure kept, every later open would be failed at once,
// and the player mute until restarted.)
TEST(SdlOutputWake, AFailedReopenIsForgottenAtClose) {
  testing::TemporaryFolder folder("sdl-output");
  ASSERT_FALSE(folder.path().empty());
  const std::string file = (folder.path() / "out.raw").string();
  ScopedEnv out("SDL_DISKAUDIOFILE", file);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
  SdlOutput output("disk");
  Calls calls;
  std::string why;
  ASSERT_TRUE(output.Open(256, &Calls::Render, &calls, why)) << why;
  EXPECT_TRUE(calls.More(3));
  EXPECT_FALSE(output.Failed());

  output.SetActive(false);
  {
    ScopedEnv nowhere("SDL_DISKAUDIOFILE", (folder.path() / "no-such-folder" / "out.raw").string());
    output.SetActive(true);
  }
  EXPECT_TRUE(output.Failed()) << "a device that did not open again at the wake";

  output.Close();
  EXPECT_FALSE(output.Failed()) << "closed, nothing is failed";
  ASSERT_TRUE(output.Open(256, &Calls::Render, &calls, why)) << why;
  EXPECT_FALSE(output.Failed()) << "the failed wake was kept across Close";
  EXPECT_TRUE(calls.More(3)) << "the output opened again does not play";
  output.Close();
}

}  // namespace
}  // namespace tavlinor
