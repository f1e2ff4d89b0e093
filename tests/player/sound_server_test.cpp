// The player on a real sound server that goes away and comes back: a
// private PipeWire (tests/support/private_pipewire.sh runs each test inside
// one), heard through its null sink's monitor. SDL_AUDIODRIVER, set by CTest,
// picks the audio driver under test. Nothing here measures time: each wait
// has a deadline only so that a player that never plays fails instead of
// hanging.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_server.h"
#include "looping_player.h"
#include "output_times.h"
#include "wav_bytes.h"
#include "temporary_folder.h"

namespace tavlinor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Rate;
using test::Server;
using test::SinkRecorder;
using test::Step;
using test::StretchFinder;

// Ample for the player to find a server that has come up (it tries once a
// second); on a working player each wait ends within a few seconds. All the
// waits of a test together stay well inside its CTest timeout, so that a
// failing player fails with its messages rather than times out.
constexpr auto Patience = 10s;

// How long a return to a better output in a pause may take by the rules, at
// most, through three failed attempts (each an open that waits out
// OpenTimeout, the backoff after it doubling from ReturnBackoff) and a
// fourth that opens: far above the second or so it takes on a working
// machine, which a loaded one may exceed when an open is slow.
constexpr auto ReturnPatience =
    output_times::ReturnQuiet + 4 * (output_times::OpenTimeout + output_times::SlowLookInterval) +
    (1 + 2 + 4) * output_times::ReturnBackoff;

// A 440 Hz tone at half scale, one second (whole cycles, so it loops
// smoothly), and a silent file, in a folder of the test's own.
class Fixtures {
 public:
  Fixtures() {
    if (folder_.path().empty()) return;
    std::vector<std::int16_t> tone(Rate);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / Rate));
    }
    wav::Write(Tone(), wav::Pcm16File(tone));
    wav::Write(Quiet(), wav::Pcm16File(std::vector<std::int16_t>(4800, 0)));
  }
  std::string Tone() const { return (folder_.path() / "tone.wav").string(); }
  std::string Quiet() const { return (folder_.path() / "quiet.wav").string(); }

 private:
  testing::TemporaryFolder folder_{"server"};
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
  void ExpectPlaysAgain(LoopingPlayer& player, bool soundInProgress) {
    SinkRecorder sink(Patience);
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
    LoopingPlayer player;
    ASSERT_TRUE(player.HasOutput());
    {
      SinkRecorder sink(Patience);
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
    LoopingPlayer player;
    EXPECT_FALSE(player.HasOutput());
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

// The audio nodes this process has made on the private server (as
// private_pipewire.sh's private_pipewire_client_nodes gives them: "NAME
// STATE", comma-separated), asked for on the server's own socket whatever
// PIPEWIRE_REMOTE this process has.
std::string OurNodes() {
  const std::string command = std::string("env -u PIPEWIRE_REMOTE bash -c '. \"$1\" && private_pipewire_client_nodes ") +
                              std::to_string(::getpid()) + "' tavlinor " + TAVLINOR_PRIVATE_PIPEWIRE;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    ::pclose(pipe);
  }
  return out;
}
// Whether the native output's stream (node.name "tavlinor") is among them.
bool OnNativeStream(const std::string& nodes) { return nodes.find("tavlinor ") != std::string::npos; }

// The native output cannot open at the start, so SDL's pulseaudio driver
// (through pipewire-pulse) plays: PIPEWIRE_REMOTE names a socket that does
// not exist yet. Then that name appears, a link to the server's socket, and
// the native output works. While a note sounds the player stays where it
// is; once the pointer rests on a silent area it goes back to the native
// output (within ReturnPatience), with nothing heard from the pause through
// the switch, and the next note plays there. No outage was told, so nothing
// is said about one. (Nothing here needs the machine to keep up: a dropout
// of the note while it holds, which a loaded machine may cause, is not the
// switch; the pause is looked for only once the silent file is asked for.)
TEST_F(SoundServer, GoesBackToTheNativeOutputInAPauseOnceItWorks) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const fs::path later = fs::path(runtime) / "tavlinor-later-0";
  ASSERT_EQ(::setenv("PIPEWIRE_REMOTE", later.filename().c_str(), 1), 0);
  ::testing::internal::CaptureStderr();
  {
    // The sink runs before the player starts: it is recorded.
    SinkRecorder sink(Patience);
    ASSERT_TRUE(sink.ok());
    LoopingPlayer player;
    ASSERT_TRUE(player.HasOutput());
    const std::string before = OurNodes();
    EXPECT_NE(before, "") << "no stream of ours on the server";
    EXPECT_FALSE(OnNativeStream(before)) << before;
    player.PointerEntered();
    Step("note on pulseaudio");
    EXPECT_TRUE(player.Play(files_.Tone()));
    ASSERT_TRUE(sink.WaitFor(true, 0).has_value()) << "the note never reached the sink";
    const std::size_t settled = sink.Listen(1s);
    const auto loud = sink.WaitFor(true, settled);
    ASSERT_TRUE(loud.has_value()) << "the note did not go on";

    Step("the native output works again, while the note sounds");
    fs::create_symlink(fs::path(runtime) / "pipewire-0", later);
    const std::size_t noteHeld = sink.Listen(3s);
    EXPECT_FALSE(OnNativeStream(OurNodes())) << "switched while the note sounded";

    Step("silent file");
    player.Play(files_.Quiet());
    const auto pause = std::chrono::steady_clock::now();
    // Every frame recorded so far was played before the silent file was
    // asked for.
    const auto quiet = sink.WaitFor(false, noteHeld);
    ASSERT_TRUE(quiet.has_value()) << "the silent file did not silence the sink";
    bool native = false;
    while (!native && std::chrono::steady_clock::now() - pause < ReturnPatience) {
      sink.Listen(200ms);
      native = OnNativeStream(OurNodes());
    }
    ASSERT_TRUE(native) << "not back on the native output within "
                        << std::chrono::duration<double>(ReturnPatience).count()
                        << " s of the pause: " << OurNodes();
    std::printf("back on the native output %.1f s after the pause\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pause).count());
    const std::size_t switched = sink.Listen(500ms);
    EXPECT_LT(sink.Peak(*quiet, switched), StretchFinder::NoiseFloor) << "the switch was heard";

    Step("next note, on the native output");
    EXPECT_TRUE(player.Play(files_.Tone()));
    const auto next = sink.WaitFor(true, switched);
    EXPECT_TRUE(next.has_value()) << "the next note did not reach the sink";
    EXPECT_TRUE(OnNativeStream(OurNodes()));
    Step("closing the player");
  }
  ::unsetenv("PIPEWIRE_REMOTE");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, "tavlinor: audio device lost"), 0u) << said;
  EXPECT_EQ(Count(said, "tavlinor: audio device back"), 0u) << said;
}

// A desktop on PulseAudio without PipeWire (tests/support/private_pulseaudio.sh
// runs this one inside such a server), on the player's default order: the
// note plays, the output sleeps and wakes, and nothing is said on standard
// error, neither at the start nor at a wake: nothing was lost.
TEST_F(SoundServer, OnPulseAudioTheStartAndEachWakeAreQuiet) {
  ::testing::internal::CaptureStderr();
  {
    LoopingPlayer player;
    ASSERT_TRUE(player.HasOutput());
    SinkRecorder sink(Patience);
    ASSERT_TRUE(sink.ok());
    player.PointerEntered();
    std::size_t at = 0;
    for (int round = 0; round < 3; ++round) {
      Step("note");
      EXPECT_TRUE(player.Play(files_.Tone()));
      const auto loud = sink.WaitFor(true, at);
      ASSERT_TRUE(loud.has_value()) << "the note never reached the sink, round " << round;
      Step("silence, pointer out");
      player.Play(files_.Quiet());
      player.PointerLeft();
      const auto quiet = sink.WaitFor(false, *loud);
      ASSERT_TRUE(quiet.has_value());
      at = *quiet;
      const auto deadline = std::chrono::steady_clock::now() + Patience;
      while (!player.Asleep() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(player.Asleep()) << "round " << round;
      std::this_thread::sleep_for(1s);
      Step("pointer in");
      player.PointerEntered();
    }
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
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
