// A long session at the instrument without a window: a stylus wandering over
// the keyboard, the grille, the name plate and the levers, pressing the levers
// now and then, fed through the real handlers into the real sample player on
// SDL's dummy audio driver, with a simulated clock for the lever's lock timer.
//
//   tavlinor_soak [moves [sample_dir]]
//
// Checks while it runs that the face shown is always the one of the chosen
// sample set, and that every request found its sample. Measures the resident
// memory after a warm-up and along the run, and fails when it keeps growing.
// Exit status: 0 fine, 1 a check failed, 2 bad arguments or no sample set.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "form1.h"
#include "instrument.h"
#include "ports.h"
#include "sample_names.h"
#include "looping_player.h"
#include "simulated_window.h"
#include "surface_map.h"

namespace {

using tavlinor::Area;
using tavlinor::Face;
using tavlinor::testing::SimulatedWindow;

constexpr long DefaultMoves = 1000000;

// Passes requests to the real player and counts them. The player loads each
// file on its own threads and skips requests that a newer one replaced
// before they were loaded, so the outcome is known only for the latest
// request: Settle waits for it and checks it. The places of the keyboard
// without a note ask for a file named by the bare suffix, which no sample
// set has: those requests are meant to give silence. Every other request
// must find its sample.
class CountingPlayer final : public tavlinor::SamplePlayer {
 public:
  CountingPlayer(tavlinor::LoopingPlayer& player, const std::string& directory)
      : player_(player),
        silence_(tavlinor::SilencePath(directory)),
        noNote_{tavlinor::SamplePath(directory, tavlinor::SampleFileName(0, false)),
                tavlinor::SamplePath(directory, tavlinor::SampleFileName(0, true))} {}

  bool Play(const std::string& path) override {
    ++requests;
    if (path == silence_) ++silences;
    if (path == noNote_[0] || path == noNote_[1]) ++noNotes;
    const bool taken = player_.Play(path);
    if (!taken) {
      if (failed == 0) std::fprintf(stderr, "tavlinor_soak: the player refused %s\n", path.c_str());
      ++failed;
    }
    latest_ = path;
    settled_ = false;
    return taken;
  }

  // Waits until the latest request is loaded, and checks what it gave.
  void Settle() {
    if (settled_ || requests == 0) return;
    settled_ = true;
    const std::uint64_t request = player_.LastRequest();
    std::optional<bool> played;
    while (!(played = player_.LoadOutcome(request))) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ++settled;
    const bool noNote = latest_ == noNote_[0] || latest_ == noNote_[1];
    if (*played == noNote) {
      if (failed == 0) {
        std::fprintf(stderr, "tavlinor_soak: %s %s\n", latest_.c_str(), noNote ? "played" : "could not be played");
      }
      ++failed;
    }
  }

  long requests = 0;
  long silences = 0;
  long noNotes = 0;
  long settled = 0;
  long failed = 0;

 private:
  tavlinor::LoopingPlayer& player_;
  std::string silence_;
  std::string noNote_[2];
  std::string latest_;
  bool settled_ = true;
};

struct Memory {
  long rssKb = -1;
  long hwmKb = -1;
};

Memory ReadMemory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) m.rssKb = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) m.hwmKb = std::atol(line.c_str() + 6);
  }
  return m;
}

constexpr float Twips = tavlinor::shell::TwipsPerPixel;
constexpr Area ClientArea{0, tavlinor::shell::ClientWidth * Twips, 0, tavlinor::shell::ClientHeight * Twips};
// The speaker grille, top left of the face, below the strip along the top.
constexpr Area GrilleArea{150, 2850, 750, 1400};

enum class Place { Keyboard, Grille, NamePlate, BodyStrip, VibratoLever, PowerLever, Anywhere };

struct PlaceInfo {
  Place place;
  Area area;
  int weight;
};
constexpr PlaceInfo Places[] = {
    {Place::Keyboard, tavlinor::KeyboardArea, 60},
    {Place::Grille, GrilleArea, 12},
    {Place::NamePlate, tavlinor::NamePlateArea, 8},
    {Place::BodyStrip, tavlinor::BodyStripArea, 4},
    {Place::VibratoLever, tavlinor::VibratoLever, 12},
    {Place::PowerLever, tavlinor::PowerLever, 4},
    {Place::Anywhere, ClientArea, 10},
};

// The whole session, one pointer move at a time.
class Session {
 public:
  Session(tavlinor::Instrument& instrument, SimulatedWindow& window, CountingPlayer& player)
      : instrument_(instrument), window_(window), player_(player) {}

  // Moves along a straight stroke to a point of some place, a few pixels a
  // step, and maybe presses there. Stops after `budget` moves at most.
  long Stroke(long budget) {
    const PlaceInfo& to = PickPlace();
    const auto [tx, ty] = PointIn(to.area);
    long moves = 0;
    while (moves < budget) {
      const float dx = tx - x_;
      const float dy = ty - y_;
      const float distance = std::sqrt(dx * dx + dy * dy);
      const float step = std::uniform_real_distribution<float>(15.0f, 150.0f)(rng_);
      if (distance <= step) {
        x_ = tx;
        y_ = ty;
      } else {
        x_ = Clamp(x_ + dx / distance * step + Jitter(), ClientArea.left, ClientArea.right);
        y_ = Clamp(y_ + dy / distance * step + Jitter(), ClientArea.top, ClientArea.bottom);
      }
      window_.Advance(std::uniform_int_distribution<int>(1, 16)(rng_));
      Move();
      ++moves;
      if (x_ == tx && y_ == ty) break;
    }
    if (x_ == tx && y_ == ty) PressMaybe(to.place);
    player_.Settle();
    // A rest now and then, long enough for the lever's lock to run out.
    if (std::uniform_int_distribution<int>(0, 19)(rng_) == 0) {
      window_.Advance(std::uniform_int_distribution<int>(100, 1500)(rng_));
    }
    return moves;
  }

  // Plays every key of the row through `y`, left to right.
  long Sweep(float y) {
    long moves = 0;
    for (float x = static_cast<float>(tavlinor::KeyboardArea.left) + 30.0f;
         x < tavlinor::KeyboardArea.right; x += 90.0f) {
      x_ = x;
      y_ = y;
      window_.Advance(8);
      Move();
      player_.Settle();  // so that every sample is loaded once
      ++moves;
    }
    return moves;
  }

  // Presses the vibrato lever once its lock has run out.
  long SwitchSampleSet() {
    window_.Advance(tavlinor::SwitchLockMs + 1);
    x_ = static_cast<float>((tavlinor::VibratoLever.left + tavlinor::VibratoLever.right) / 2);
    y_ = static_cast<float>((tavlinor::VibratoLever.top + tavlinor::VibratoLever.bottom) / 2);
    Move();
    Press();
    return 1;
  }

  long presses = 0;
  long switches = 0;
  long faceMismatches = 0;
  long lockMismatches = 0;

 private:
  static std::discrete_distribution<std::size_t> PlaceWeights() {
    std::vector<int> weights;
    for (const PlaceInfo& p : Places) weights.push_back(p.weight);
    return {weights.begin(), weights.end()};
  }
  const PlaceInfo& PickPlace() { return Places[pickPlace_(rng_)]; }

  // A point strictly inside an area (its edges belong to nobody).
  std::pair<float, float> PointIn(const Area& a) {
    std::uniform_real_distribution<double> ux(a.left + 1, a.right - 1);
    std::uniform_real_distribution<double> uy(a.top + 1, a.bottom - 1);
    return {static_cast<float>(ux(rng_)), static_cast<float>(uy(rng_))};
  }

  float Jitter() { return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng_); }
  static float Clamp(float v, double low, double high) {
    return std::clamp(v, static_cast<float>(low), static_cast<float>(high - 1));
  }

  void PressMaybe(Place place) {
    const int roll = std::uniform_int_distribution<int>(0, 9)(rng_);
    switch (place) {
      case Place::VibratoLever:
        // Mostly one press; sometimes a burst, most of which the lock swallows.
        if (roll < 7) {
          const int burst = roll < 5 ? 1 : std::uniform_int_distribution<int>(2, 5)(rng_);
          for (int i = 0; i < burst; ++i) {
            Press();
            window_.Advance(std::uniform_int_distribution<int>(5, 200)(rng_));
          }
        }
        break;
      case Place::PowerLever:
        if (roll < 5) Press();
        break;
      default:
        if (roll == 0) Press();  // a press elsewhere does nothing
        break;
    }
  }

  void Move() {
    instrument_.Form_MouseMove(0, 0, x_, y_);
    CheckFace();
  }

  // A press on the vibrato lever switches exactly when its lock is not running.
  void Press() {
    const bool before = instrument_.VibratoOn();
    const bool shouldSwitch = tavlinor::InVibratoLever(x_, y_) && !window_.Timer1Enabled();
    instrument_.Form_MouseDown(1, 0, x_, y_);
    ++presses;
    const bool switched = instrument_.VibratoOn() != before;
    if (switched) ++switches;
    if (switched != shouldSwitch) {
      if (lockMismatches == 0) {
        std::fprintf(stderr, "tavlinor_soak: at %lld ms a press %s the sample set\n",
                     static_cast<long long>(window_.Now()), switched ? "switched" : "did not switch");
      }
      ++lockMismatches;
    }
    CheckFace();
  }

  void CheckFace() {
    const Face expected = instrument_.VibratoOn() ? Face::VibratoFace : Face::PlainFace;
    if (window_.ShownFace() != expected) {
      if (faceMismatches == 0) {
        std::fprintf(stderr, "tavlinor_soak: at %lld ms the face shown is not the %s one\n",
                     static_cast<long long>(window_.Now()), instrument_.VibratoOn() ? "vibrato" : "plain");
      }
      ++faceMismatches;
    }
  }

  tavlinor::Instrument& instrument_;
  SimulatedWindow& window_;
  CountingPlayer& player_;
  std::mt19937_64 rng_{20240601};
  std::discrete_distribution<std::size_t> pickPlace_ = PlaceWeights();
  float x_ = 0;
  float y_ = 0;
};

// The resident size is sampled this often during the measured moves.
constexpr long SampleEvery = 250;
// How much more the second half's highest resident size may be than the
// first half's before the memory counts as growing. See main().
constexpr long GrowthToleranceKb = 1024;

}  // namespace

int main(int argc, char** argv) {
  tavlinor::KeepFreedMemoryForSounds();  // as the program does (shell/main.cpp)
  long moves = DefaultMoves;
  if (argc > 1) {
    char* end = nullptr;
    moves = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || moves < 1000) {
      std::fprintf(stderr, "usage: %s [moves (at least 1000) [sample_dir]]\n", argv[0]);
      return 2;
    }
  }
  const std::string directory = argc > 2 ? argv[2] : TAVLINOR_SAMPLE_DIR;
  const std::string silence = tavlinor::SilencePath(directory);
  std::error_code error;
  if (!std::filesystem::is_regular_file(silence, error)) {
    std::fprintf(stderr, "tavlinor_soak: no sample set in %s (build the 'samples' target)\n",
                 directory.c_str());
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);

  int status = 0;
  {
    tavlinor::LoopingPlayer sdlPlayer;
    if (!sdlPlayer.HasOutput()) {
      std::fprintf(stderr, "tavlinor_soak: no audio device on driver %s\n",
                   SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "(none)");
      return 1;
    }
    CountingPlayer player(sdlPlayer, directory);
    SimulatedWindow window(directory);
    tavlinor::Instrument instrument(player, window);
    window.Attach(instrument);
    instrument.Form_Load();
    Session session(instrument, window, player);

    const auto started = std::chrono::steady_clock::now();
    // Warm-up: every sample of both sets and the silence, so that the
    // allocator has seen every size of sound before memory is measured;
    // then a tenth of the moves at random.
    long done = 0;
    for (int set = 0; set < 2; ++set) {
      done += session.Sweep(static_cast<float>(tavlinor::KeyboardArea.bottom - tavlinor::RowHeight / 2));
      done += session.Sweep(static_cast<float>(tavlinor::KeyboardArea.top + tavlinor::RowHeight / 2));
      done += session.SwitchSampleSet();
    }
    const long warmUpSwitches = session.switches;
    const long warmUp = moves / 10;
    while (done < warmUp) done += session.Stroke(warmUp - done);
    const long warmedUp = done;
    const Memory atStart = ReadMemory();
    const long requestsAtStart = player.requests;

    // The measured moves, in two halves.
    const long measured = moves - done;
    const long half = done + measured / 2;
    long peakFirstKb = atStart.rssKb;
    long peakSecondKb = 0;
    long nextSample = done + SampleEvery;
    while (done < moves) {
      done += session.Stroke(std::min(moves, nextSample) - done);
      if (done >= nextSample || done == moves) {
        long& peak = done <= half ? peakFirstKb : peakSecondKb;
        peak = std::max(peak, ReadMemory().rssKb);
        nextSample += SampleEvery;
      }
    }
    const Memory atEnd = ReadMemory();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("moves              %ld (warm-up %ld)\n", done, warmedUp);
    std::printf("requests           %ld: %ld notes, %ld silence, %ld places without a note; %ld waited for"
                " and checked, %ld failed\n",
                player.requests, player.requests - player.silences - player.noNotes, player.silences,
                player.noNotes, player.settled, player.failed);
    std::printf("presses            %ld: %ld switches, %ld power (Close recorded), %ld timer starts, %ld ticks,"
                " %ld ignoring the lock\n",
                session.presses, session.switches, window.closes, window.timerStarts, window.ticks,
                session.lockMismatches);
    std::printf("faces shown        %ld, %ld not matching the sample set\n", static_cast<long>(window.faces.size()),
                session.faceMismatches);
    std::printf("simulated time     %.1f s\n", static_cast<double>(window.Now()) / 1000.0);
    std::printf("elapsed            %.2f s (%.0f requests/s)\n", seconds,
                static_cast<double>(player.requests) / seconds);
    std::printf("memory after warm-up  VmRSS %ld kB, VmHWM %ld kB\n", atStart.rssKb, atStart.hwmKb);
    std::printf("memory at the end     VmRSS %ld kB, VmHWM %ld kB\n", atEnd.rssKb, atEnd.hwmKb);
    std::printf("highest VmRSS         first half %ld kB, second half %ld kB (%ld requests measured)\n",
                peakFirstKb, peakSecondKb, player.requests - requestsAtStart);

    if (session.faceMismatches > 0) {
      std::printf("FAIL: the face shown did not match the sample set %ld times\n", session.faceMismatches);
      status = 1;
    }
    if (warmUpSwitches != 2) {
      std::printf("FAIL: the warm-up switched the sample set %ld times, not twice\n", warmUpSwitches);
      status = 1;
    }
    if (session.lockMismatches > 0) {
      std::printf("FAIL: %ld lever presses ignored the lock\n", session.lockMismatches);
      status = 1;
    }
    if (player.settled == 0) {
      std::printf("FAIL: no request was waited for and checked\n");
      status = 1;
    }
    if (player.failed > 0) {
      std::printf("FAIL: %ld requests did not give what they should\n", player.failed);
      status = 1;
    }
    // Once warmed up, the program holds at most a couple of sounds at any
    // time, so the highest resident size is reached again and again but not
    // passed: both halves see the same highest value, give or take the
    // allocator's rounding. Memory that is not given back grows with every
    // request, so the second half ends higher than the first by the leak
    // times the half's requests. Here the two halves' highest values differ
    // by a few hundred kB at most; a fixed megabyte lets that through and
    // still catches a leak of 512 bytes a request over 20000 moves (about
    // 5000 requests a half), and of 128 bytes over 200000 moves.
    if (atStart.rssKb < 0 || peakSecondKb <= 0) {
      std::printf("FAIL: cannot read the resident size from /proc/self/status\n");
      status = 1;
    } else if (peakSecondKb > peakFirstKb + GrowthToleranceKb) {
      std::printf("FAIL: resident memory grew by %ld kB in the second half\n", peakSecondKb - peakFirstKb);
      status = 1;
    }
  }
  SDL_Quit();
  return status;
}
