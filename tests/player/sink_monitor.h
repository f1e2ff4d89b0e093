// What a private PipeWire server's null sink plays (tests/support/
// private_pipewire.sh), recorded from its monitor by parecord as 16-bit mono
// at 48 kHz and read as it comes. A recorder lasts as long as its server.
// Each wait has a deadline only so that an output that never plays fails
// instead of hanging: nothing here measures time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavlinor::test {

class SinkMonitor {
 public:
  static constexpr int Rate = 48000;

  explicit SinkMonitor(std::chrono::seconds patience) : patience_(patience) {
    const char* sink = std::getenv("PRIVATE_PIPEWIRE_SINK");
    int fds[2];
    if (sink == nullptr || ::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string device = std::string("--device=") + sink + ".monitor";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execlp("parecord", "parecord", device.c_str(), "--raw", "--format=s16le", "--channels=1", "--rate=48000",
               "--latency-msec=20", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~SinkMonitor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  SinkMonitor(const SinkMonitor&) = delete;
  SinkMonitor& operator=(const SinkMonitor&) = delete;

  bool ok() const { return pid_ > 0 && fd_ >= 0; }

  // Waits until a 10 ms stretch recorded after frame `from` is all above
  // (`loud`: a tone whose peaks pass half scale keeps coming back) or 100 ms
  // all below (otherwise: nothing above the noise floor) a level; gives
  // where it is, or nothing when the patience runs out first.
  std::optional<std::size_t> WaitFor(bool loud, std::size_t from = 0) {
    constexpr std::size_t Stretch = Rate / 100;
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    std::size_t run = 0;
    for (std::size_t i = from;;) {
      for (; i < frames_.size(); ++i) {
        const float level = std::abs(frames_[i]) / 32768.0f;
        if (loud) {
          run = level > 0.25f ? 0 : run + 1;  // frames since the last peak
          if (i >= from + Stretch && run < Stretch / 2) return i;
        } else {
          run = level < 0.001f ? run + 1 : 0;
          if (run >= 10 * Stretch) return i + 1 - run;
        }
      }
      if (std::chrono::steady_clock::now() > deadline || !Read()) return std::nullopt;
    }
  }

 private:
  // Reads what has come, waiting up to 50 ms for it; false when the
  // recorder has ended.
  bool Read() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    std::uint8_t chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.insert(pending_.end(), chunk, chunk + n);
    const std::size_t whole = pending_.size() / 2;
    for (std::size_t i = 0; i < whole; ++i) {
      frames_.push_back(static_cast<std::int16_t>(pending_[2 * i] | (pending_[2 * i + 1] << 8)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(2 * whole));
    return true;
  }

  std::chrono::seconds patience_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<std::uint8_t> pending_;
  std::vector<std::int16_t> frames_;
};

}  // namespace tavlinor::test
