// The player on SDL's disk driver: what it writes is what a listener would
// hear, so the tests read it back and look for the sounds in it, frame by
// frame. Positions in that stream stand in for time: no test here measures
// how long anything takes.
#include "sdl_sample_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "wav_bytes.h"

namespace tavlinor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t Period = SdlSamplePlayer::PeriodFrames;
constexpr std::size_t Ramp = 48000 * SdlSamplePlayer::RampMs / 1000;
static_assert(SdlSamplePlayer::RampMs <= 5, "a switch fades out within 5 ms");
// The disk driver writes through stdio, so the file may lag what has been
// rendered by up to one stdio buffer.
constexpr std::size_t StdioLag = 8192 / sizeof(float);
// A request takes effect in the next rendered block: the one after any
// block already rendered but not yet written out.
constexpr std::size_t Promptly = 2 * Period + StdioLag;

// Sounds whose every frame differs, so that any frame out of place shows.
struct TestSound {
  std::vector<std::int16_t> pcm;
  std::vector<float> frames;  // as the device plays them
  Bytes file;
};

TestSound MakeSound(std::size_t frames, int step) {
  TestSound s;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(step * static_cast<int>(i + 1));
    s.pcm.push_back(v);
    s.frames.push_back(static_cast<float>(v) / 32768.0f);
  }
  s.file = wav::Pcm16File(s.pcm);
  return s;
}

const TestSound& SoundA() {
  static const TestSound s = MakeSound(700, 40);
  return s;
}
const TestSound& SoundB() {
  static const TestSound s = MakeSound(450, -60);
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavlinor-player-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      ::chmod(path_.c_str(), 0711);  // others may pass through, as for any sound folder
    }
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the disk driver has written so far, read as it grows.
class DiskOutput {
 public:
  explicit DiskOutput(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~DiskOutput() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Everything written up to now, as mono float frames.
  const std::vector<float>& Read() {
    std::uint8_t chunk[65536];
    for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
      pending_.insert(pending_.end(), chunk, chunk + n);
    }
    const std::size_t whole = pending_.size() / sizeof(float);
    if (whole == 0) return frames_;
    const std::size_t old = frames_.size();
    frames_.resize(old + whole);
    std::memcpy(frames_.data() + old, pending_.data(), whole * sizeof(float));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
    return frames_;
  }

  // Waits until at least `count` frames have been written; the test's
  // timeout catches a player that never gets there.
  const std::vector<float>& WaitFor(std::size_t count) {
    while (Read().size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return frames_;
  }

 private:
  int fd_;
  Bytes pending_;
  std::vector<float> frames_;
};

// The first position at or after `from` where a whole loop of `sound` begins.
std::optional<std::size_t> FindLoopStart(const std::vector<float>& out, const std::vector<float>& sound,
                                         std::size_t from) {
  for (std::size_t i = from; i + sound.size() <= out.size(); ++i) {
    if (std::equal(sound.begin(), sound.end(), out.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  }
  return std::nullopt;
}

// How far from `start` the output follows `sound` looped, from its `offset`-th frame.
std::size_t LoopLength(const std::vector<float>& out, const std::vector<float>& sound, std::size_t start,
                       std::size_t offset = 0) {
  std::size_t n = 0;
  while (start + n < out.size() && out[start + n] == sound[(offset + n) % sound.size()]) ++n;
  return n;
}

// Drops to an unprivileged user for a while when run as root, who could
// otherwise read a file without read permission.
class Unprivileged {
 public:
  Unprivileged() : dropped_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
  ~Unprivileged() {
    if (dropped_) (void)::seteuid(0);
  }
  bool effective() const { return ::geteuid() != 0; }

 private:
  bool dropped_;
};

class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const fs::path raw = dir_.path() / "device.raw";
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    player_ = std::make_unique<SdlSamplePlayer>();
    ASSERT_TRUE(player_->HasDevice()) << "these tests run on SDL_AUDIODRIVER=disk";
    ASSERT_EQ(player_->Format().frequency, 48000);
    ASSERT_EQ(player_->Format().channels, 1);
    output_ = std::make_unique<DiskOutput>(raw);
    ASSERT_TRUE(output_->ok());
  }
  void TearDown() override {
    output_.reset();
    player_.reset();
  }

  std::string Fixture(const char* name, const Bytes& bytes) {
    const fs::path path = dir_.path() / name;
    EXPECT_TRUE(wav::Write(path.string(), bytes));
    return path.string();
  }

  struct Request {
    bool played;
    std::size_t at;  // frames written when Play returned
  };
  Request Play(const std::string& path) {
    const bool played = player_->Play(path);
    return {played, output_->Read().size()};
  }
  // Waits for `frames` frames beyond where request `r` surely took effect.
  const std::vector<float>& Listen(const Request& r, std::size_t frames) {
    return output_->WaitFor(r.at + Promptly + frames);
  }

  // Checks that `sound` loops from some point at or after `from`, starting
  // promptly after request `r`, with silence before; returns where it starts.
  std::size_t ExpectLoopStarts(const TestSound& sound, const Request& r, std::size_t from) {
    const std::vector<float>& out = Listen(r, 3 * sound.frames.size());
    const std::optional<std::size_t> start = FindLoopStart(out, sound.frames, from);
    if (!start) {
      ADD_FAILURE() << "the sound never starts from its first frame";
      return out.size();
    }
    EXPECT_LE(*start, r.at + Promptly);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from),
                            out.begin() + static_cast<std::ptrdiff_t>(*start), [](float s) { return s == 0; }))
        << "silence before the sound";
    EXPECT_GE(LoopLength(out, sound.frames, *start), 3 * sound.frames.size()) << "loops without end";
    return *start;
  }

  // Checks that the loop of `outgoing` that began at `start` ends promptly
  // after request `r`, fading over the ramp, and that `next` (nothing: silence)
  // then loops from its first frame. Returns where the switch happened.
  std::size_t ExpectSwitch(const TestSound& outgoing, std::size_t start, const Request& r,
                           const TestSound* next) {
    const std::size_t heard = next ? 3 * next->frames.size() : 2000;
    const std::vector<float>& out = Listen(r, Ramp + heard);
    const std::size_t end = start + LoopLength(out, outgoing.frames, start);
    EXPECT_GT(end, start);
    EXPECT_LE(end, r.at + Promptly) << "the old sound ends with the next block";
    for (std::size_t i = 0; end + i < out.size(); ++i) {
      const float expected = next ? next->frames[i % next->frames.size()] : 0.0f;
      if (i < Ramp) {
        const float fading = outgoing.frames[(end - start + i) % outgoing.frames.size()];
        // The outgoing sound goes on from where it was, fading from full level.
        const float rest = out[end + i] - expected;
        EXPECT_LE(std::abs(rest), std::abs(fading) + 1e-6f) << "ramp frame " << i;
        if (i == 0) {
          EXPECT_NEAR(rest, fading, 0.01f * std::abs(fading)) << "no cut at the switch";
        }
      } else if (out[end + i] != expected) {
        ADD_FAILURE() << "frame " << i << " after the switch is " << out[end + i] << ", not " << expected;
        break;
      }
    }
    EXPECT_GE(out.size(), end + Ramp + heard);
    return end;
  }

  TempDir dir_;
  std::unique_ptr<SdlSamplePlayer> player_;
  std::unique_ptr<DiskOutput> output_;
};

TEST_F(Player, PlaysTheFileLoopedFromItsFirstFrame) {
  const Request r = Play(Fixture("a.wav", SoundA().file));
  EXPECT_TRUE(r.played);
  ExpectLoopStarts(SoundA(), r, 0);
}

TEST_F(Player, TheNextRequestReplacesTheSound) {
  const Request a = Play(Fixture("a.wav", SoundA().file));
  const std::size_t startA = ExpectLoopStarts(SoundA(), a, 0);
  const Request b = Play(Fixture("b.wav", SoundB().file));
  EXPECT_TRUE(b.played);
  ExpectSwitch(SoundA(), startA, b, &SoundB());
}

TEST_F(Player, RequestingTheSoundThatPlaysStartsItAgain) {
  const std::string path = Fixture("a.wav", SoundA().file);
  const Request first = Play(path);
  const std::size_t start = ExpectLoopStarts(SoundA(), first, 0);
  Listen(first, 2 * SoundA().frames.size() + 123);  // well inside a later loop
  const Request again = Play(path);
  EXPECT_TRUE(again.played);
  ExpectSwitch(SoundA(), start, again, &SoundA());
}

TEST_F(Player, ASilentFileSilencesTheInstrument) {
  const Request a = Play(Fixture("a.wav", SoundA().file));
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);
  const Request quiet = Play(Fixture("quiet.wav", wav::Pcm16File(std::vector<std::int16_t>(4800, 0))));
  EXPECT_TRUE(quiet.played) << "a silent file is still a sound file";
  ExpectSwitch(SoundA(), start, quiet, nullptr);
}

TEST_F(Player, AFileChangedOnDiskIsReadAfresh) {
  const std::string path = Fixture("note.wav", SoundA().file);
  const Request a = Play(path);
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);
  Fixture("note.wav", SoundB().file);
  const Request b = Play(path);
  EXPECT_TRUE(b.played);
  ExpectSwitch(SoundA(), start, b, &SoundB());
}

TEST_F(Player, PlayReturnsWithoutWaitingForTheSound) {
  std::vector<std::int16_t> pcm(10 * 48000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(1 + i % 20000);
  std::vector<float> first(4800);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(pcm[i]) / 32768.0f;
  const std::string path = Fixture("long.wav", wav::Pcm16File(pcm));

  const std::size_t before = output_->Read().size();
  const Request r = Play(path);
  EXPECT_TRUE(r.played);
  EXPECT_LT(r.at - before, pcm.size()) << "the call outlasted the sound";
  // The sound is heard after the call has returned, from its beginning on.
  const std::vector<float>& out = Listen(r, first.size());
  const std::optional<std::size_t> start = FindLoopStart(out, first, before);
  ASSERT_TRUE(start.has_value());
  EXPECT_LT(r.at, *start + pcm.size()) << "Play returned only after the sound had played through";
  EXPECT_LE(*start, r.at + Promptly);
}

struct BadInput {
  const char* name;
  std::function<std::string(const fs::path& dir)> make;
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class Rejected : public Player, public ::testing::WithParamInterface<BadInput> {};

// Every bad request ends the sound in progress, leaves silence, and spoils
// nothing for the next request.
TEST_P(Rejected, SilencesUntilTheNextGoodRequest) {
  const std::string good = Fixture("a.wav", SoundA().file);
  const std::string bad = GetParam().make(dir_.path());
  const Request a = Play(good);
  ASSERT_TRUE(a.played);
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);

  Request silence{};
  {
    Unprivileged user;
    if (std::string(GetParam().name) == "WithoutReadPermission" && !user.effective()) {
      GTEST_SKIP() << "running as root, and could not drop privileges";
    }
    silence = Play(bad);
  }
  EXPECT_FALSE(silence.played);
  const std::size_t end = ExpectSwitch(SoundA(), start, silence, nullptr);

  const Request again = Play(good);
  EXPECT_TRUE(again.played);
  ExpectLoopStarts(SoundA(), again, end + Ramp);
}

std::string Write(const fs::path& dir, const char* name, const Bytes& bytes) {
  wav::Write((dir / name).string(), bytes);
  return (dir / name).string();
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Player, Rejected,
    ::testing::Values(
        BadInput{"MissingFile", [](const fs::path& d) { return (d / "missing.wav").string(); }},
        BadInput{"EmptyPath", [](const fs::path&) { return std::string(); }},
        BadInput{"Directory",
                 [](const fs::path& d) {
                   fs::create_directory(d / "folder.wav");
                   return (d / "folder.wav").string();
                 }},
        BadInput{"EmptyFile", [](const fs::path& d) { return Write(d, "empty.wav", {}); }},
        BadInput{"TruncatedInsideTheHeader",
                 [](const fs::path& d) { return Write(d, "cut.wav", Cut(SoundA().file, 30)); }},
        BadInput{"TruncatedInsideTheData",
                 [](const fs::path& d) { return Write(d, "cut.wav", Cut(SoundA().file, SoundA().file.size() - 101)); }},
        BadInput{"TextFile",
                 [](const fs::path& d) {
                   const std::string text = "not a sound\n";
                   return Write(d, "text.wav", Bytes(text.begin(), text.end()));
                 }},
        BadInput{"UndecodableFormatTag",
                 [](const fs::path& d) {
                   wav::Format f;
                   f.tag = 0x1234;
                   return Write(d, "odd.wav", wav::File(f, Bytes(400, 1)));
                 }},
        BadInput{"ClaimsFarMoreDataThanPresent",
                 [](const fs::path& d) { return Write(d, "big.wav", wav::File({}, Bytes(400, 1), 1u << 30)); }},
        BadInput{"NoFrames", [](const fs::path& d) { return Write(d, "none.wav", wav::File({}, {})); }},
        BadInput{"WithoutReadPermission",
                 [](const fs::path& d) {
                   const std::string path = Write(d, "locked.wav", SoundB().file);
                   ::chmod(path.c_str(), 0);
                   return path;
                 }},
        BadInput{"DanglingSymlink",
                 [](const fs::path& d) {
                   fs::create_symlink("nowhere.wav", d / "dangling.wav");
                   return (d / "dangling.wav").string();
                 }},
        BadInput{"LoopingSymlink",
                 [](const fs::path& d) {
                   fs::create_symlink("loop.wav", d / "loop.wav");
                   return (d / "loop.wav").string();
                 }},
        BadInput{"FifoWithoutWriter",
                 [](const fs::path& d) {
                   ::mkfifo((d / "fifo.wav").c_str(), 0644);
                   return (d / "fifo.wav").string();
                 }},
        BadInput{"DeviceFile", [](const fs::path&) { return std::string("/dev/zero"); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PlayerWithoutDevice, StaysSilentAndSaysSoOnce) {
  const char* saved = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = saved ? saved : "";
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TempDir dir;
  const std::string path = (dir.path() / "a.wav").string();
  wav::Write(path, SoundA().file);

  ::testing::internal::CaptureStderr();
  {
    SdlSamplePlayer player;
    EXPECT_FALSE(player.HasDevice());
    EXPECT_FALSE(player.Play(path));
    EXPECT_FALSE(player.Play(path));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (saved) ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1); else ::unsetenv("SDL_AUDIODRIVER");

  std::size_t lines = 0;
  for (std::size_t at = said.find("no audio device"); at != std::string::npos; at = said.find("no audio device", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << said;
}

}  // namespace
}  // namespace tavlinor
