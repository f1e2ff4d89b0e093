// The player on SDL's disk driver: what it writes is what a listener would
// hear, so the tests read it back and look for the sounds in it, frame by
// frame. Positions in that stream stand in for time: no test here measures
// how long anything takes.
#include "looping_player.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "audio_driver_starts.h"
#include "temporary_folder.h"
#include "wav_bytes.h"
#include "named_cases.h"
#include "output_times.h"
#include "test_clock.h"
#include "wait_until.h"

namespace tavlinor {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t Period = LoopingPlayer::PeriodFrames;
constexpr std::size_t Ramp = 48000 * LoopingPlayer::RampMs / 1000;
static_assert(LoopingPlayer::RampMs <= 5, "a switch crossfades within 5 ms");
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

using testing::TemporaryFolder;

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

class LoopingPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const fs::path raw = dir_.path() / "device.raw";
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    player_ = std::make_unique<LoopingPlayer>();
    ASSERT_TRUE(player_->HasOutput()) << "these tests run on SDL_AUDIODRIVER=disk";
    // Somebody is at the instrument: the output never sleeps here. Asleep,
    // SDL's outputs close the device, and the disk driver's next open would
    // start the file afresh (sleeping: output_monitor_test.cpp).
    player_->PointerEntered();
    // Most tests check the crossfade from one sound into the next, frame by
    // frame. On a busy machine or under a sanitizer, loading even a small
    // file may outlast WaitMs, and the sound in progress would fade out
    // first: they wait as long as it takes. The test of that fade sets
    // WaitMs back.
    player_->SetWait(std::chrono::minutes(1));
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

  // A request, placed in the output. The loader takes a while to load a
  // file, longer on a busy machine or under a sanitizer; a sound changes
  // with the next block after it is loaded. So the tests place the change
  // after the load, and the benchmark measures how long loading takes.
  struct Request {
    bool played;           // whether the file gave a sound, once loaded
    std::size_t before;    // frames written before Play was called
    std::size_t at;        // frames written when Play had returned
    std::size_t loadedAt;  // frames written once the load was done
  };
  Request Play(const std::string& path) {
    const std::size_t before = output_->Read().size();
    EXPECT_TRUE(player_->Play(path)) << "a device is open";
    const std::size_t at = output_->Read().size();
    const bool played = Outcome(player_->LastRequest());
    return {played, before, at, output_->Read().size()};
  }
  // Waits for the loader to finish request `request`; the test's timeout
  // catches one that never does.
  bool Outcome(std::uint64_t request) {
    std::optional<bool> outcome;
    while (!(outcome = player_->LoadOutcome(request))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *outcome;
  }
  // Waits for `frames` frames beyond where request `r` surely took effect.
  const std::vector<float>& Listen(const Request& r, std::size_t frames) {
    return output_->WaitFor(r.loadedAt + Promptly + frames);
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
    EXPECT_LE(*start, r.loadedAt + Promptly);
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
    EXPECT_LE(end, r.loadedAt + Promptly) << "the old sound ends with the next block";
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

  TemporaryFolder dir_{"player"};
  std::unique_ptr<LoopingPlayer> player_;
  std::unique_ptr<DiskOutput> output_;
};

TEST_F(LoopingPlayerTest, PlaysTheFileLoopedFromItsFirstFrame) {
  const Request r = Play(Fixture("a.wav", SoundA().file));
  EXPECT_TRUE(r.played);
  ExpectLoopStarts(SoundA(), r, 0);
}

TEST_F(LoopingPlayerTest, TheNextRequestReplacesTheSound) {
  const Request a = Play(Fixture("a.wav", SoundA().file));
  const std::size_t startA = ExpectLoopStarts(SoundA(), a, 0);
  const Request b = Play(Fixture("b.wav", SoundB().file));
  EXPECT_TRUE(b.played);
  ExpectSwitch(SoundA(), startA, b, &SoundB());
}

TEST_F(LoopingPlayerTest, RequestingTheSoundThatPlaysStartsItAgain) {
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
    const std::size_t settled = again.loadedAt + Promptly + Ramp;  // past the switch and its ramp
    const std::vector<float>& out = Listen(again, Ramp + 2 * a.frames.size());
    if (!InStep(out, a.frames, start, settled, a.frames.size())) {
      ExpectSwitch(a, start, again, &a);
      return;
    }
    ASSERT_LT(attempt, 3) << "the sound went on as it was, as if not requested again";
    start += (settled - start + a.frames.size() - 1) / a.frames.size() * a.frames.size();
  }
}

TEST_F(LoopingPlayerTest, ASilentFileSilencesTheInstrument) {
  const Request a = Play(Fixture("a.wav", SoundA().file));
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);
  const Request quiet = Play(Fixture("quiet.wav", wav::Pcm16File(std::vector<std::int16_t>(4800, 0))));
  EXPECT_TRUE(quiet.played) << "a silent file is still a sound file";
  ExpectSwitch(SoundA(), start, quiet, nullptr);
}

TEST_F(LoopingPlayerTest, AFileChangedOnDiskIsReadAfresh) {
  const std::string path = Fixture("note.wav", SoundA().file);
  const Request a = Play(path);
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);
  Fixture("note.wav", SoundB().file);
  const Request b = Play(path);
  EXPECT_TRUE(b.played);
  ExpectSwitch(SoundA(), start, b, &SoundB());
}

TEST_F(LoopingPlayerTest, PlayReturnsWithoutWaitingForTheSound) {
  std::vector<std::int16_t> pcm(10 * 48000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(1 + i % 20000);
  std::vector<float> first(4800);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(pcm[i]) / 32768.0f;
  const std::string path = Fixture("long.wav", wav::Pcm16File(pcm));

  const std::size_t before = output_->Read().size();
  const Request r = Play(path);
  EXPECT_TRUE(r.played);
  EXPECT_LT(r.at - before, pcm.size()) << "the call outlasted the sound";
  // The sound is heard after the call has returned, from its beginning on,
  // as soon as it is loaded.
  const std::vector<float>& out = Listen(r, first.size());
  const std::optional<std::size_t> start = FindFadeIn(out, first, before);
  ASSERT_TRUE(start.has_value());
  EXPECT_LT(r.at, *start + pcm.size()) << "Play returned only after the sound had played through";
  EXPECT_LE(*start, r.loadedAt + Promptly);
}

// `seconds` of 44.1 kHz stereo, which the player must resample: a load of
// tens of milliseconds for half a minute. Never silent, and in step on both
// channels, so that what it sounds like on a mono device is never zero.
Bytes LongStereo(std::size_t seconds) {
  std::vector<std::int16_t> pcm(seconds * 44100 * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(2000 + (i / 2) % 4000);
  return wav::Pcm16File(pcm, 44100, 2);
}

// Holds each of the player's loads as it is about to hand its first piece
// over (its request found still the latest), until the test lets it go, and
// tells which loads got there and which have ended: through the loader's
// test hooks. Lets every load go when it goes, so that the player can end.
class HeldLoads {
 public:
  explicit HeldLoads(LoopingPlayer& player) {
    player.SetLoaderHooksForTest({[s = state_](std::uint64_t r) { s->Hold(r); },
                                  [s = state_](std::uint64_t r) { s->End(r); }});
  }
  ~HeldLoads() { Release(std::nullopt); }
  HeldLoads(const HeldLoads&) = delete;
  HeldLoads& operator=(const HeldLoads&) = delete;

  // Whether the load of `request` is held, or has ended; each waits for it
  // for at most 10 s, so that a load that never gets there fails the test.
  bool Holding(std::uint64_t request) { return Until([&] { return state_->holding.contains(request); }); }
  bool Ended(std::uint64_t request) { return Until([&] { return state_->ended.contains(request); }); }
  // Lets the load of `request` go on (nothing: every load, from now on).
  void Release(std::optional<std::uint64_t> request) {
    {
      std::lock_guard lock(state_->mutex);
      if (request) state_->released.insert(*request); else state_->all = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::uint64_t> holding, released, ended;
    bool all = false;
    void Hold(std::uint64_t request) {
      std::unique_lock lock(mutex);
      holding.insert(request);
      changed.notify_all();
      changed.wait(lock, [&] { return all || released.contains(request); });
    }
    void End(std::uint64_t request) {
      {
        std::lock_guard lock(mutex);
        ended.insert(request);
      }
      changed.notify_all();
    }
  };
  bool Until(const std::function<bool()>& done) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Play hands the file to the loader and returns, and a request made while a
// long file still loads is the one heard: the long file never cuts in, not
// even from a hand-over under way when the newer request came. The test
// holds the long file's load as it is about to hand its first piece over,
// makes the newer request, which loads meanwhile on the other loader (and is
// held in turn), then lets the long file's hand-over go on, of a request
// that is no longer the latest, and the newer one's once that has ended and
// had time to be heard, had it been handed over.
// (A Play that loaded the file itself would be held on this thread for good:
// the test's timeout catches it.)
TEST_F(LoopingPlayerTest, ARequestMadeWhileALongFileLoadsIsTheOneHeard) {
  const std::string longFile = Fixture("long.wav", LongStereo(180));
  const std::string b = Fixture("b.wav", SoundB().file);
  HeldLoads loads(*player_);
  const std::size_t before = output_->Read().size();
  ASSERT_TRUE(player_->Play(longFile));
  const std::uint64_t longRequest = player_->LastRequest();
  ASSERT_TRUE(loads.Holding(longRequest)) << "a loader decodes the long file's first piece";
  ASSERT_TRUE(player_->Play(b));
  const std::uint64_t newer = player_->LastRequest();
  const std::size_t at = output_->Read().size();
  ASSERT_TRUE(loads.Holding(newer)) << "the newer file is not loaded while the long file's load is held";
  loads.Release(longRequest);
  ASSERT_TRUE(loads.Ended(longRequest));
  // Had the long file been handed over, it would be heard by now.
  output_->WaitFor(output_->Read().size() + Promptly);
  EXPECT_FALSE(player_->LoadOutcome(longRequest).has_value())
      << "the long file was handed over though a newer request had come";
  loads.Release(newer);
  const bool played = Outcome(newer);
  const Request r{played, before, at, output_->Read().size()};
  EXPECT_TRUE(r.played);
  ExpectLoopStarts(SoundB(), r, before);
}

// A long recording is handed over as soon as its first piece is decoded,
// while the rest decodes behind it (SoundFiles.ALongSoundIsStartedBeforeItIsWhole;
// how soon: bench/player_bench): it takes over from the sound in progress,
// crossfading, with no silence between, and plays on without a gap as it
// decodes. (The sound in progress is told to wait a whole second for the
// next, so that only the long recording's coming ends it, however busy the
// machine; its waiting WaitMs and then fading out: PlayerVoice's tests.)
TEST_F(LoopingPlayerTest, ALongRecordingTakesOverAtOnce) {
  player_->SetWait(std::chrono::seconds(1));
  const Request a = Play(Fixture("a.wav", SoundA().file));
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);
  // Three minutes to decode and resample whole: hundreds of milliseconds.
  const Request r = Play(Fixture("long.wav", LongStereo(180)));
  EXPECT_TRUE(r.played);
  const std::vector<float>& out = Listen(r, 48000);
  const std::size_t end = start + Ramp + LoopLength(out, SoundA().frames, start + Ramp, Ramp);
  EXPECT_LE(end, r.loadedAt + Promptly) << "the long recording takes over once it is handed over";
  const auto zero = std::find(out.begin() + static_cast<std::ptrdiff_t>(end), out.end(), 0.0f);
  EXPECT_EQ(zero, out.end()) << "silence " << (zero - out.begin()) - static_cast<std::ptrdiff_t>(end)
                             << " frames after the switch: the long recording plays on as it decodes";
}

// Closing while a long file loads: the load gives up, the loader threads
// end, and nothing is left behind (a hang meets the test's timeout, a leak or
// a use after free the sanitizers). A player made afterwards plays as usual.
TEST_F(LoopingPlayerTest, ShutsDownWhileALongFileLoads) {
  const std::string longFile = Fixture("long.wav", LongStereo(180));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(player_->Play(longFile));
    player_.reset();
    output_.reset();
    player_ = std::make_unique<LoopingPlayer>();
    ASSERT_TRUE(player_->HasOutput());
    player_->PointerEntered();
    output_ = std::make_unique<DiskOutput>(dir_.path() / "device.raw");
    ASSERT_TRUE(output_->ok());
  }
  const Request a = Play(Fixture("a.wav", SoundA().file));
  EXPECT_TRUE(a.played);
  ExpectLoopStarts(SoundA(), a, 0);
}

// A request for each kind of file a user may leave behind a key: bad ones
// give silence, odd ones that recorders and editors write are heard.
struct FileCase {
  const char* name;
  std::function<std::string(const fs::path& dir)> make;
  std::function<const TestSound*()> heard;  // nothing: silence
};

class Files : public LoopingPlayerTest, public ::testing::WithParamInterface<FileCase> {};

// Every request ends the sound in progress; a bad file leaves silence and
// spoils nothing for the next request.
TEST_P(Files, EachRequestEndsTheSoundInProgress) {
  const std::string good = Fixture("a.wav", SoundA().file);
  const std::string path = GetParam().make(dir_.path());
  const TestSound* heard = GetParam().heard();
  const Request a = Play(good);
  ASSERT_TRUE(a.played);
  const std::size_t start = ExpectLoopStarts(SoundA(), a, 0);

  Request next{};
  {
    Unprivileged user;
    if (std::string(GetParam().name) == "WithoutReadPermission" && !user.effective()) {
      GTEST_SKIP() << "running as root, and could not drop privileges";
    }
    next = Play(path);
  }
  EXPECT_EQ(next.played, heard != nullptr);
  std::size_t end = 0;
  if (heard == nullptr) {
    end = ExpectSwitch(SoundA(), start, next, nullptr);
  } else {
    // A file that plays may take longer to load than WaitMs (the long one),
    // so the sound in progress may fade out first: the new sound starts
    // once loaded, fading in, and loops.
    const std::vector<float>& out = Listen(next, 3 * heard->frames.size());
    const std::optional<std::size_t> begins = FindFadeIn(out, heard->frames, start + Ramp);
    ASSERT_TRUE(begins.has_value()) << "the file is heard";
    EXPECT_LE(*begins, next.loadedAt + Promptly);
    EXPECT_GE(Ramp + LoopLength(out, heard->frames, *begins + Ramp, Ramp), 3 * heard->frames.size());
    end = *begins;
  }

  const Request again = Play(good);
  EXPECT_TRUE(again.played);
  if (heard == nullptr) {
    ExpectLoopStarts(SoundA(), again, end + Ramp);
  } else {
    ExpectSwitch(*heard, end, again, &SoundA());
  }
}

// SoundB's first frames, as a file cut inside its data holds them.
const TestSound& SoundBCut() {
  static const TestSound s = [] {
    TestSound cut = SoundB();
    cut.pcm.resize(399);
    cut.frames.resize(399);
    cut.file = wav::Pcm16File(cut.pcm);
    return cut;
  }();
  return s;
}

std::string Write(const fs::path& dir, const char* name, const Bytes& bytes) {
  wav::Write((dir / name).string(), bytes);
  return (dir / name).string();
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

const TestSound* Silence() { return nullptr; }
const TestSound* HeardB() { return &SoundB(); }

// SoundB repeated to a little over a minute.
Bytes MinuteAndASecond() {
  std::vector<std::int16_t> pcm;
  while (pcm.size() < 61 * 48000) pcm.insert(pcm.end(), SoundB().pcm.begin(), SoundB().pcm.end());
  return wav::Pcm16File(pcm);
}

INSTANTIATE_TEST_SUITE_P(
    LoopingPlayerTest, Files,
    ::testing::Values(
        FileCase{"MissingFile", [](const fs::path& d) { return (d / "missing.wav").string(); }, Silence},
        FileCase{"EmptyPath", [](const fs::path&) { return std::string(); }, Silence},
        FileCase{"Directory",
                 [](const fs::path& d) {
                   fs::create_directory(d / "folder.wav");
                   return (d / "folder.wav").string();
                 },
                 Silence},
        FileCase{"EmptyFile", [](const fs::path& d) { return Write(d, "empty.wav", {}); }, Silence},
        FileCase{"TruncatedInsideTheHeader",
                 [](const fs::path& d) { return Write(d, "cut.wav", Cut(SoundA().file, 30)); }, Silence},
        FileCase{"TextFile",
                 [](const fs::path& d) {
                   const std::string text = "not a sound\n";
                   return Write(d, "text.wav", Bytes(text.begin(), text.end()));
                 },
                 Silence},
        FileCase{"UndecodableFormatTag",
                 [](const fs::path& d) {
                   wav::Format f;
                   f.tag = 0x1234;
                   return Write(d, "odd.wav", wav::File(f, Bytes(400, 1)));
                 },
                 Silence},
        FileCase{"NoFrames", [](const fs::path& d) { return Write(d, "none.wav", wav::File({}, {})); }, Silence},
        FileCase{"ClaimsOneHertz",
                 [](const fs::path& d) {
                   return Write(d, "slow.wav", wav::Pcm16File(std::vector<std::int16_t>(628, 1000), 1));
                 },
                 Silence},
        FileCase{"WithoutReadPermission",
                 [](const fs::path& d) {
                   const std::string path = Write(d, "locked.wav", SoundB().file);
                   ::chmod(path.c_str(), 0);
                   return path;
                 },
                 Silence},
        FileCase{"DanglingSymlink",
                 [](const fs::path& d) {
                   fs::create_symlink("nowhere.wav", d / "dangling.wav");
                   return (d / "dangling.wav").string();
                 },
                 Silence},
        FileCase{"LoopingSymlink",
                 [](const fs::path& d) {
                   fs::create_symlink("loop.wav", d / "loop.wav");
                   return (d / "loop.wav").string();
                 },
                 Silence},
        FileCase{"FifoWithoutWriter",
                 [](const fs::path& d) {
                   ::mkfifo((d / "fifo.wav").c_str(), 0644);
                   return (d / "fifo.wav").string();
                 },
                 Silence},
        FileCase{"DeviceFile", [](const fs::path&) { return std::string("/dev/zero"); }, Silence},
        FileCase{"OverTheFileLimit",
                 [](const fs::path& d) {
                   const std::string path = Write(d, "huge.wav", SoundB().file);
                   fs::resize_file(path, MaxSoundFileBytes + 1);  // sparse: costs no disk
                   return path;
                 },
                 Silence},
        // Played, as SDL's default loader plays them:
        FileCase{"SizesLeftAtTheMaximumByARecorderOnAPipe",
                 [](const fs::path& d) { return Write(d, "piped.wav", wav::AsStreamed(SoundB().file)); }, HeardB},
        FileCase{"DataClaimsAFewBytesMoreThanTheFileHolds",
                 [](const fs::path& d) {
                   return Write(d, "short.wav", wav::File({}, wav::Pcm16(SoundB().pcm), 2 * 450 + 6));
                 },
                 HeardB},
        FileCase{"ARecordingOfSixtyOneSeconds",
                 [](const fs::path& d) { return Write(d, "minute.wav", MinuteAndASecond()); }, HeardB},
        FileCase{"DataClaimsFarMoreThanTheFileHolds",
                 [](const fs::path& d) {
                   return Write(d, "big.wav", wav::File({}, wav::Pcm16(SoundB().pcm), 1u << 30));
                 },
                 HeardB},
        FileCase{"TruncatedInsideTheData",
                 [](const fs::path& d) { return Write(d, "cut.wav", Cut(SoundB().file, SoundB().file.size() - 101)); },
                 [] { return &SoundBCut(); }}),
    testing::CaseName{});

// Without a device the player tries again once a second after the first
// request; it says once that there is no sound, not at every try. The test
// moves the rules' clock on by two retry intervals, a try each.
TEST(LoopingPlayerWithoutDevice, StaysSilentAndSaysSoOnce) {
  const char* saved = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = saved ? saved : "";
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TemporaryFolder dir{"player"};
  const std::string path = (dir.path() / "a.wav").string();
  wav::Write(path, SoundA().file);

  const auto clock = std::make_shared<testing::TestClock>();
  ::testing::internal::CaptureStderr();
  {
    LoopingPlayer player(LoopingPlayer::DefaultOutputs(), LoopingPlayer::PeriodFrames, clock);
    EXPECT_FALSE(player.HasOutput());
    const int starts = test::AudioDriverStarts();
    EXPECT_FALSE(player.Play(path));
    EXPECT_FALSE(player.Play(path));
    for (int tries = 1; tries <= 2; ++tries) {
      clock->Advance(output_times::RetryInterval);
      EXPECT_TRUE(testing::WaitUntil([&] { return test::AudioDriverStarts() >= starts + tries; })) << "try " << tries;
    }
    EXPECT_FALSE(player.HasOutput());
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (saved) ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1); else ::unsetenv("SDL_AUDIODRIVER");

  std::size_t lines = 0;
  for (std::size_t at = said.find("no audio device"); at != std::string::npos; at = said.find("no audio device", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << said;
}

}  // namespace
}  // namespace tavlinor
