// The player on a real sound server that goes away and comes back: a
// private PipeWire (tests/support/private_pipewire.sh runs each test inside
// one), heard through its null sink's monitor. SDL_AUDIODRIVER, set by CTest,
// picks the audio driver under test. Nothing here measures time: each wait
// has a deadline only so that a player that never plays fails instead of
// hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sdl_sample_player.h"
#include "wav_bytes.h"

namespace tavlinor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Rate = 48000;
// Ample for the player to find a server that has come up (it tries once a
// second); on a working player each wait ends within a few seconds. All the
// waits of a test together stay well inside its CTest timeout, so that a
// failing player fails with its messages rather than times out.
constexpr auto Patience = 10s;

// Says on standard output (which the test leaves alone) where the test is,
// so that a test that hangs shows where.
void Step(const char* what) {
  std::printf("-- %s\n", what);
  std::fflush(stdout);
}

// Stops or starts the test's private server (the one XDG_RUNTIME_DIR names).
void Server(const char* what) {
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

// What the null sink plays, recorded from its monitor by parecord as 16-bit
// mono at 48 kHz, read as it comes. A recorder lasts as long as its server.
class SinkRecorder {
 public:
  SinkRecorder() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string device = std::string(std::getenv("PRIVATE_PIPEWIRE_SINK")) + ".monitor";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execlp("parecord", "parecord", ("--device=" + device).c_str(), "--raw", "--format=s16le",
               "--channels=1", "--rate=48000", "--latency-msec=20", static_cast<char*>(nullptr));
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
  bool ok() const { return pid_ > 0 && fd_ >= 0; }
  std::size_t Frames() const { return frames_.size(); }

  // Waits until the sink has played a loud (`loud`) or quiet stretch (see
  // StretchFinder) after frame `from`; gives where it begins.
  std::optional<std::size_t> WaitFor(bool loud, std::size_t from) {
    const auto deadline = Clock::now() + Patience;
    StretchFinder finder(loud, from);
    for (;;) {
      if (const auto found = finder.Scan(frames_)) return found;
      if (Clock::now() > deadline || !Read()) return std::nullopt;
    }
  }

 private:
  // Reads what has come, waiting up to 50 ms for it; false when the
  // recorder has ended.
  bool Read() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    std::int16_t chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.insert(pending_.end(), reinterpret_cast<std::uint8_t*>(chunk),
                    reinterpret_cast<std::uint8_t*>(chunk) + n);
    const std::size_t whole = pending_.size() / 2;
    for (std::size_t i = 0; i < whole; ++i) {
      frames_.push_back(static_cast<std::int16_t>(pending_[2 * i] | (pending_[2 * i + 1] << 8)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(2 * whole));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<std::uint8_t> pending_;
  std::vector<std::int16_t> frames_;
};

// A 440 Hz tone at half scale, one second (whole cycles, so it loops
// smoothly), and a silent file, in a folder of the test's own.
class Fixtures {
 public:
  Fixtures() {
    std::string pattern = (fs::temp_directory_path() / "tavlinor-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::vector<std::int16_t> tone(Rate);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / Rate));
    }
    wav::Write(Tone(), wav::Pcm16File(tone));
    wav::Write(Quiet(), wav::Pcm16File(std::vector<std::int16_t>(4800, 0)));
  }
  ~Fixtures() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string Tone() const { return (dir_ / "tone.wav").string(); }
  std::string Quiet() const { return (dir_ / "quiet.wav").string(); }

 private:
  fs::path dir_;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The output the test row expects to play (TAVLINOR_EXPECT_OUTPUT, an
// output's Name(): "pipewire (native)", or an SDL driver), when it names
// one: the line that says the sound is back must name it, so that a row
// meant for one output cannot pass on another.
void ExpectBackOn(const std::string& said) {
  const char* expected = std::getenv("TAVLINOR_EXPECT_OUTPUT");
  if (expected == nullptr) return;
  EXPECT_EQ(Count(said, std::string("tavlinor: audio device back (") + expected + ")"), 1u) << said;
}

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PRIVATE_PIPEWIRE_SINK"), nullptr) << "run inside tests/support/private_pipewire.sh run";
  }

  // After the server has come back: the player plays again. The sound in
  // progress, if any, comes back by itself; then a request for silence
  // silences the sink, and the next note is heard.
  void ExpectPlaysAgain(SdlSamplePlayer& player, bool soundInProgress) {
    SinkRecorder sink;
    ASSERT_TRUE(sink.ok());
    std::size_t at = 0;
    if (soundInProgress) {
      Step("waiting for the sound in progress");
      const auto heard = sink.WaitFor(true, 0);
      ASSERT_TRUE(heard.has_value()) << "the sound in progress never came back";
      at = *heard;
    }
    Step("silent file");
    player.Play(files_.Quiet());
    const auto quiet = sink.WaitFor(false, at);
    ASSERT_TRUE(quiet.has_value()) << "the silent file did not silence the sink";
    Step("next note");
    EXPECT_TRUE(player.Play(files_.Tone()));
    EXPECT_TRUE(sink.WaitFor(true, *quiet).has_value()) << "the next note did not reach the sink";
    Step("closing the player");
  }

  Fixtures files_;
};

TEST_F(SoundServer, TheNextNoteReachesTheSinkAfterTheServerRestarts) {
  ::testing::internal::CaptureStderr();
  {
    SdlSamplePlayer player;
    ASSERT_TRUE(player.HasDevice());
    {
      SinkRecorder sink;
      ASSERT_TRUE(sink.ok());
      Step("first note");
      EXPECT_TRUE(player.Play(files_.Tone()));
      ASSERT_TRUE(sink.WaitFor(true, 0).has_value()) << "the note never reached the sink";
    }
    Server("stop-server");
    Server("start-server");
    ExpectPlaysAgain(player, true);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), 1u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device back"), 1u) << said;
  ExpectBackOn(said);
}

TEST_F(SoundServer, AnInstrumentStartedBeforeTheServerPlaysOnceItRuns) {
  Server("stop-server");
  ::testing::internal::CaptureStderr();
  {
    SdlSamplePlayer player;
    EXPECT_FALSE(player.HasDevice());
    EXPECT_FALSE(player.Play(files_.Tone())) << "no device yet";
    Server("start-server");
    ExpectPlaysAgain(player, true);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: no audio device"), 1u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device back"), 1u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), 0u) << said;
  ExpectBackOn(said);
}

// What counts as loud and as quiet, on made-up recordings: the tone for
// 10 ms is loud, one click or a few cycles are not; 100 ms of silence is
// quiet, and a click starts it afresh. Needs no server.
TEST(SinkListener, TellsLoudFromQuiet) {
  using Frames = std::vector<std::int16_t>;
  const auto tone = [](std::size_t frames) {
    Frames f(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      f[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / Rate));
    }
    return f;
  };
  const auto silence = [](std::size_t frames) { return Frames(frames, 0); };
  const auto join = [](std::initializer_list<Frames> parts) {
    Frames all;
    for (const Frames& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Frames click{16000};
  const std::size_t ms = Rate / 1000;
  struct Case {
    const char* name;
    Frames frames;
    bool loud;
    std::optional<std::size_t> begins;
  };
  const Case cases[] = {
      {"the tone", join({silence(50 * ms), tone(20 * ms)}), true, 50 * ms},
      {"a click in silence", join({silence(50 * ms), click, silence(50 * ms)}), true, std::nullopt},
      {"clicks 2 ms apart", join({silence(ms), click, silence(2 * ms), click, silence(2 * ms), click,
                                  silence(2 * ms), click, silence(2 * ms), click, silence(2 * ms), click}),
       true, std::nullopt},
      {"5 ms of the tone", join({silence(50 * ms), tone(5 * ms), silence(50 * ms)}), true, std::nullopt},
      {"a gap of 2 ms in the tone", join({tone(8 * ms), silence(2 * ms), tone(20 * ms)}), true, 10 * ms},
      {"100 ms of silence", join({tone(10 * ms), silence(100 * ms)}), false, 10 * ms},
      {"a click breaks the silence", join({silence(60 * ms), click, silence(100 * ms)}), false, 60 * ms + 1},
      {"90 ms of silence", join({tone(10 * ms), silence(90 * ms)}), false, std::nullopt},
  };
  for (const Case& c : cases) {
    StretchFinder finder(c.loud, 0);
    const std::optional<std::size_t> found = finder.Scan(c.frames);
    if (c.begins) {
      // Where the tone begins: its first peak, a few frames in.
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_GE(*found, *c.begins) << c.name;
      EXPECT_LE(*found, *c.begins + ms) << c.name;
    } else {
      EXPECT_FALSE(found.has_value()) << c.name << ": found at " << *found;
    }
  }
}

}  // namespace
}  // namespace tavlinor
