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
static_assert(SdlSamplePlayer::RampMs <= 5, "a switch crossfades within 5 ms");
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

// The first position at or after `from` where `sound` starts, fading in: the
// frames after the ramp play exactly as they are in the sound.
std::optional<std::size_t> FindFadeIn(const std::vector<float>& out, const std::vector<float>& sound,
                                      std::size_t from) {
  if (sound.size() <= Ramp) return std::nullopt;  // nothing exact to find it by
  const auto exact = sound.begin() + static_cast<std::ptrdiff_t>(Ramp);
  for (std::size_t i = from; i + sound.size() <= out.size(); ++i) {
    if (std::equal(exact, sound.end(), out.begin() + static_cast<std::ptrdiff_t>(i + Ramp))) return i;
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

// The frame a loop of `sound` (nothing: silence) plays `i` frames in.
float LoopFrame(const TestSound* sound, std::size_t i) {
  return sound ? sound->frames[i % sound->frames.size()] : 0.0f;
}

// Checks the ramp's frames from `at`, where `incoming` (nothing: silence)
// takes over from `outgoing` (likewise), which was `offset` frames into its
// loop: each frame a blend of the two sounds' frames there, never beyond
// either, in which the incoming sound's share starts faint but above zero,
// never falls, and is nearly whole by the ramp's last frame.
void ExpectCrossfade(const std::vector<float>& out, std::size_t at, const TestSound* outgoing, std::size_t offset,
                     const TestSound* incoming) {
  ASSERT_LE(at + Ramp, out.size());
  float share = 0;
  for (std::size_t i = 0; i < Ramp; ++i) {
    const float from = LoopFrame(outgoing, offset + i);
    const float to = LoopFrame(incoming, i);
    const float heard = out[at + i];
    ASSERT_GE(heard, std::min(from, to) - 1e-6f) << "ramp frame " << i;
    ASSERT_LE(heard, std::max(from, to) + 1e-6f) << "ramp frame " << i;
    // The test sounds differ from each other and from silence by more than
    // 1e-3 at every frame, so the share shows through float rounding.
    ASSERT_GT(std::abs(to - from), 1e-3f) << "ramp frame " << i;
    const float next = (heard - from) / (to - from);
    if (i == 0) {
      EXPECT_GT(next, 0.0f) << "the new sound is heard from its first frame";
      EXPECT_LT(next, 0.01f) << "the sound does not jump at the switch";
    } else {
      ASSERT_GE(next, share - 1e-3f) << "ramp frame " << i;
    }
    share = next;
  }
  EXPECT_GT(share, 0.99f) << "the ramp's end joins the new sound";
}

// Whether the output from `from` on, for `frames` frames, is the loop of
// `sound` begun at `start`, going on in step (to within float rounding).
bool InStep(const std::vector<float>& out, const std::vector<float>& sound, std::size_t start, std::size_t from,
            std::size_t frames) {
  for (std::size_t t = from; t < from + frames && t < out.size(); ++t) {
    if (std::abs(out[t] - sound[(t - start) % sound.size()]) > 1e-6f) return false;
  }
  return true;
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

  // Checks that `sound` starts at some point at or after `from`, promptly
  // after request `r`, with silence before: heard from its first frame on,
  // fading in over the ramp, then looping exactly. Returns where it starts.
  std::size_t ExpectLoopStarts(const TestSound& sound, const Request& r, std::size_t from) {
    const std::vector<float>& out = Listen(r, 3 * sound.frames.size());
    const std::optional<std::size_t> start = FindFadeIn(out, sound.frames, from);
    if (!start) {
      ADD_FAILURE() << "the sound never starts from its first frame";
      return out.size();
    }
    EXPECT_LE(*start, r.at + Promptly);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from),
                            out.begin() + static_cast<std::ptrdiff_t>(*start), [](float s) { return s == 0; }))
        << "silence before the sound";
    ExpectCrossfade(out, *start, nullptr, 0, &sound);
    EXPECT_GE(Ramp + LoopLength(out, sound.frames, *start + Ramp, Ramp), 3 * sound.frames.size())
        << "loops without end";
    return *start;
  }

  // Checks that the loop of `outgoing` that began at `start` ends promptly
  // after request `r`, crossfading over the ramp into `next` (nothing:
  // silence), which then loops exactly. Returns where the switch happened.
  std::size_t ExpectSwitch(const TestSound& outgoing, std::size_t start, const Request& r,
                           const TestSound* next) {
    const std::size_t heard = next ? 3 * next->frames.size() : 2000;
    const std::vector<float>& out = Listen(r, Ramp + heard);
    // The loop plays exactly from the end of its own fade-in to the switch.
    const std::size_t end = start + Ramp + LoopLength(out, outgoing.frames, start + Ramp, Ramp);
    EXPECT_GT(end, start + Ramp);
    EXPECT_LE(end, r.at + Promptly) << "the old sound ends with the next block";
    if (end + Ramp + heard > out.size()) {
      ADD_FAILURE() << "the old sound went on to frame " << end << " of " << out.size();
      return end;
    }
    // The outgoing sound goes on from where it was while the new one comes in.
    ExpectCrossfade(out, end, &outgoing, end - start, next);
    for (std::size_t i = Ramp; end + i < out.size(); ++i) {
      const float expected = LoopFrame(next, i);
      if (out[end + i] != expected) {
        ADD_FAILURE() << "frame " << i << " after the switch is " << out[end + i] << ", not " << expected;
        break;
      }
    }
    return end;
  }

  TempDir dir_;
  std::unique_ptr<SdlSamplePlayer> player_;
  std::unique_ptr<DiskOutput> output_;
};

// SDL's audio thread reads SDL's settings as it starts, possibly while the
// first Play runs, so the player makes the one decoding needs before it
// opens its device rather than at the first decode (a data race, which the
// thread sanitizer reports when the machine is busy). CTest runs each test
// in a process of its own, where nothing has decoded a sound before.
TEST_F(Player, SetsUpDecodingBeforeTheFirstRequest) {
  const char* truncation = SDL_GetHint(SDL_HINT_WAVE_TRUNCATION);
  ASSERT_NE(truncation, nullptr);
  EXPECT_STREQ(truncation, "strict");
}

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
  const TestSound& a = SoundA();
  const std::string path = Fixture("a.wav", a.file);
  const Request first = Play(path);
  std::size_t start = ExpectLoopStarts(a, first, 0);
  // A request takes effect wherever the audio thread is by then, and on a
  // busy machine this thread may wait for the processor long enough for
  // that to be any block boundary. One that falls on the loop's first frame
  // (for this sound, every 175th block: about 0.9 s) crossfades the sound
  // into itself in step, which sounds, and is, the same as going on:
  // nothing to check. The loop then still runs in step, begun at a later
  // `start`; ask again. A player that ignores the request never gets past.
  for (int attempt = 1;; ++attempt) {
    const Request again = Play(path);
    EXPECT_TRUE(again.played);
    const std::size_t settled = again.at + Promptly + Ramp;  // past the switch and its ramp
    const std::vector<float>& out = Listen(again, Ramp + 2 * a.frames.size());
    if (!InStep(out, a.frames, start, settled, a.frames.size())) {
      ExpectSwitch(a, start, again, &a);
      return;
    }
    ASSERT_LT(attempt, 3) << "the sound went on as it was, as if not requested again";
    start += (settled - start + a.frames.size() - 1) / a.frames.size() * a.frames.size();
  }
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
  const std::optional<std::size_t> start = FindFadeIn(out, first, before);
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
