// For tests that run on a private PipeWire server (tests/support/
// private_pipewire.sh runs each inside one): stopping and starting it, and
// hearing what its null sink plays. Nothing here measures time: each wait
// has a deadline only so that what never plays fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavlinor::test {

// The rate the sink is recorded at.
constexpr int Rate = 48000;

// Says on standard output (which the tests leave alone) where the test is,
// so that a test that hangs shows where.
inline void Step(const char* what) {
  std::printf("-- %s\n", what);
  std::fflush(stdout);
}

// Stops or starts the test's private server (the one XDG_RUNTIME_DIR names).
inline void Server(const char* what) {
  Step(what);
  const std::string command = std::string(TAVLINOR_PRIVATE_PIPEWIRE) + " " + what;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Looks through what the null sink played (16-bit mono at 48 kHz) for a
// stretch that is loud: 10 ms of the test tone, whose peaks (0.5, a 440 Hz
// tone at half scale: above 0.25 for two thirds of every half cycle) never
// stay away longer than 1 ms, where one click or a few cycles are not
// enough; or quiet: 100 ms with nothing above the noise floor. Fed as the
// recording grows; gives where the first such stretch at or after frame
// `from` begins.
class StretchFinder {
 public:
  static constexpr std::size_t LoudFrames = Rate / 100;   // 10 ms
  static constexpr std::size_t MaxGap = Rate / 1000;      // 1 ms
  static constexpr std::size_t QuietFrames = Rate / 10;   // 100 ms
  static constexpr float Peak = 0.25f;
  static constexpr float NoiseFloor = 0.001f;

  StretchFinder(bool loud, std::size_t from) : loud_(loud), next_(from) {}

  std::optional<std::size_t> Scan(const std::vector<std::int16_t>& frames) {
    for (; next_ < frames.size(); ++next_) {
      const std::size_t i = next_;
      const float level = std::abs(static_cast<float>(frames[i])) / 32768.0f;
      if (loud_) {
        if (level > Peak) {
          if (!begin_) begin_ = i;
          lastPeak_ = i;
        } else if (begin_ && i - lastPeak_ > MaxGap) {
          begin_.reset();  // the tone stopped, or it was a click
        }
        if (begin_ && i + 1 - *begin_ >= LoudFrames) return begin_;
      } else {
        if (level >= NoiseFloor) {
          begin_.reset();
        } else if (!begin_) {
          begin_ = i;
        }
        if (begin_ && i + 1 - *begin_ >= QuietFrames) return begin_;
      }
    }
    return std::nullopt;
  }

 private:
  bool loud_;
  std::size_t next_;                  // the next frame to look at
  std::optional<std::size_t> begin_;  // where the stretch under way began
  std::size_t lastPeak_ = 0;
};

// What the null sink (PRIVATE_PIPEWIRE_SINK, as it is when the recorder
// starts) plays, recorded from its monitor by parecord as 16-bit mono at
// 48 kHz, read as it comes. A recorder lasts as long as its server.
class SinkRecorder {
 public:
  explicit SinkRecorder(std::chrono::seconds patience) : patience_(patience) {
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
  ~SinkRecorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  bool ok() const { return pid_ > 0 && fd_ >= 0; }

  // Waits until the sink has played a loud (`loud`) or quiet stretch (see
  // StretchFinder) after frame `from`; gives where it begins, or nothing
  // when the patience runs out first.
  std::optional<std::size_t> WaitFor(bool loud, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    StretchFinder finder(loud, from);
    for (;;) {
      if (const auto found = finder.Scan(frames_)) return found;
      if (std::chrono::steady_clock::now() > deadline || !Read()) return std::nullopt;
    }
  }

  // Records for `time`; gives how many frames have been recorded so far.
  // Every frame the sink plays after this returns comes later than that.
  std::size_t Listen(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end && Read()) {
    }
    return frames_.size();
  }

  // The loudest of the recorded frames from `from` up to `to` (0 to 1).
  float Peak(std::size_t from, std::size_t to) const {
    float peak = 0;
    for (std::size_t i = from; i < to && i < frames_.size(); ++i) {
      peak = std::max(peak, std::abs(static_cast<float>(frames_[i])) / 32768.0f);
    }
    return peak;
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
