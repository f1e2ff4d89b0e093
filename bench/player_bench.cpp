// How quickly a request becomes sound, and what a request costs the event
// thread: our player next to one built on SDL2_mixer, on SDL's dummy driver.
//
//   player_bench [sample.wav [requests]]
//
// Requests arrive at a random point of the device period, as pointer moves
// do: warm, one right after the other's sound began, and cold, 0.3 s apart
// (as a player's hand moves between notes; caches and the allocator's spare
// memory have gone cold by then). Latency runs from the call to Play (for
// SDL2_mixer, to Mix_LoadWAV) to the end of the callback block that holds
// the new sound's first frame: whatever loading the file costs, on whichever
// thread, is in it.
//
// Then the event thread's cost of Play for the sample, for a 30 s and a
// 5-minute 44.1 kHz stereo recording (with each one's time to its first
// frame), and for a 1.3 kB file that claims 1 Hz; and a glide over
// ten keys that each hold a 30 s 44.1 kHz stereo recording, stopping on the
// last: how long after the stop that key sounds, and how long after a
// silence request right after the glide that silence is heard.
//
// The program uses only what the player offers in both its versions (with
// or without the loader thread), so it also measures the player before.
#include <SDL.h>
#include <SDL_mixer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "looping_player.h"
#include "wav_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Figures {
  std::vector<double> latencyMs;
  std::vector<double> playMs;
  std::string device;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// Waits a random part of a device period, so that requests do not line up
// with the callback that just ended.
class RandomPhase {
 public:
  explicit RandomPhase(double periodMs) : ms_(0.0, periodMs) {}
  void Wait() {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms_(rng_)));
  }

 private:
  std::mt19937 rng_{12345};
  std::uniform_real_distribution<double> ms_;
};

void WaitUntil(const auto& ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

constexpr int Warmup = 10;
constexpr auto ColdGap = std::chrono::milliseconds(300);

void Pause(bool cold) {
  if (cold) std::this_thread::sleep_for(ColdGap);
}

// Waits for the first frame of `request`, for at most `limit`.
std::optional<std::int64_t> WaitForFirstFrame(const tavlinor::LoopingPlayer& player, std::uint64_t request,
                                              std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  std::optional<std::int64_t> heard;
  while (!(heard = player.FirstFrameTime(request)) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return heard;
}

Figures RunOurs(const std::string& path, int requests, bool cold) {
  Figures f;
  tavlinor::LoopingPlayer player;
  if (!player.HasOutput()) return f;
  player.PointerEntered();  // somebody plays: the output stays awake between requests
  const auto format = player.Format();
  f.device = std::to_string(format.frequency) + " Hz, " + std::to_string(format.channels) + " ch";
  RandomPhase phase(1000.0 * tavlinor::LoopingPlayer::PeriodFrames / format.frequency);
  for (int i = 0; i < Warmup + requests; ++i) {
    Pause(cold);
    phase.Wait();
    const std::int64_t t0 = NowNs();
    if (!player.Play(path)) {
      std::fprintf(stderr, "cannot play %s\n", path.c_str());
      return {};
    }
    const std::int64_t t1 = NowNs();
    const std::uint64_t request = player.LastRequest();
    const std::optional<std::int64_t> heard = WaitForFirstFrame(player, request, std::chrono::seconds(5));
    if (!heard) {
      std::fprintf(stderr, "%s never sounded\n", path.c_str());
      return {};
    }
    if (i < Warmup) continue;
    f.playMs.push_back(Ms(t1 - t0));
    f.latencyMs.push_back(Ms(std::max<std::int64_t>(*heard - t0, 0)));
  }
  return f;
}

// The same job on SDL2_mixer: load, halt and free the previous chunk, loop
// the new one. An effect on the channel sees the chunk's first mixed block.
struct MixerProbe {
  std::atomic<std::uint64_t> armed{0};
  std::atomic<std::uint64_t> seen{0};
  std::atomic<std::int64_t> seenAtNs{0};
};

void SDLCALL SeeFirstBlock(int, void*, int, void* data) {
  auto* probe = static_cast<MixerProbe*>(data);
  const std::uint64_t armed = probe->armed.load(std::memory_order_acquire);
  if (probe->seen.load(std::memory_order_relaxed) != armed) {
    probe->seenAtNs.store(NowNs(), std::memory_order_relaxed);
    probe->seen.store(armed, std::memory_order_release);
  }
}

Figures RunMixer(const std::string& path, int requests, bool cold) {
  Figures f;
  if (Mix_OpenAudio(48000, AUDIO_F32SYS, 1, 256) != 0) {
    std::fprintf(stderr, "SDL2_mixer: %s\n", Mix_GetError());
    return f;
  }
  int frequency = 0;
  Uint16 format = 0;
  int channels = 0;
  Mix_QuerySpec(&frequency, &format, &channels);
  f.device = std::to_string(frequency) + " Hz, " + std::to_string(channels) + " ch";
  Mix_AllocateChannels(1);
  MixerProbe probe;
  Mix_Chunk* playing = nullptr;
  RandomPhase phase(1000.0 * 256 / frequency);
  for (int i = 0; i < Warmup + requests; ++i) {
    Pause(cold);
    phase.Wait();
    const std::int64_t t0 = NowNs();
    Mix_Chunk* next = Mix_LoadWAV(path.c_str());
    Mix_HaltChannel(0);  // also removes the channel's effects
    Mix_FreeChunk(playing);
    playing = next;
    const std::uint64_t request = probe.armed.load() + 1;
    probe.armed.store(request, std::memory_order_release);
    Mix_RegisterEffect(0, SeeFirstBlock, nullptr, &probe);
    if (next == nullptr || Mix_PlayChannel(0, next, -1) < 0) {
      std::fprintf(stderr, "SDL2_mixer cannot play %s: %s\n", path.c_str(), Mix_GetError());
      break;
    }
    const std::int64_t t1 = NowNs();
    WaitUntil([&] { return probe.seen.load(std::memory_order_acquire) == request; });
    if (i < Warmup) continue;
    f.playMs.push_back(Ms(t1 - t0));
    f.latencyMs.push_back(Ms(std::max<std::int64_t>(probe.seenAtNs.load() - t0, 0)));
  }
  Mix_HaltChannel(0);
  Mix_FreeChunk(playing);
  Mix_CloseAudio();
  return f;
}

// One of the program's samples if the sample set was built, else the same
// kind of file in `dir`: 1 s at 48 kHz, 16-bit mono.
std::string SamplePath(int argc, char** argv, const fs::path& dir) {
  if (argc > 1 && argv[1][0] != '\0') return argv[1];
  const fs::path built = fs::path(TAVLINOR_SAMPLE_DIR) / "a2.wav";
  if (fs::is_regular_file(built)) return built.string();
  std::vector<std::int16_t> pcm(48000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 436) * 60 - 13000);
  const std::string path = (dir / "tone.wav").string();
  tavlinor::wav::Write(path, tavlinor::wav::Pcm16File(pcm));
  return path;
}

// A recording such as a user may drop in: `seconds` at 44.1 kHz, 16-bit stereo.
std::string LongRecording(const fs::path& dir, int seconds = 30) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds) * 44100 * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i / 2 % 401) * 80 - 16000);
  const std::string path = (dir / ("long-" + std::to_string(seconds) + "s.wav")).string();
  tavlinor::wav::Write(path, tavlinor::wav::Pcm16File(pcm, 44100, 2));
  return path;
}

// 1.3 kB that claim 1 Hz: ten minutes of sound, were it believed.
std::string OneHertz(const fs::path& dir) {
  const std::string path = (dir / "one-hertz.wav").string();
  tavlinor::wav::Write(path, tavlinor::wav::Pcm16File(std::vector<std::int16_t>(628, 1000), 1));
  return path;
}

// What a request for `path` costs the event thread, and when (if ever) its
// first frame is rendered (waiting up to `wait` for it). Requests 0.3 s apart, after the previous sound
// began (or, for a file that never sounds, after 0.3 s more).
Figures RunPlayCost(const std::string& path, int requests, std::chrono::milliseconds wait = ColdGap) {
  Figures f;
  tavlinor::LoopingPlayer player;
  if (!player.HasOutput()) return f;
  player.PointerEntered();  // somebody plays: the output stays awake between requests
  for (int i = 0; i < Warmup / 2 + requests; ++i) {
    Pause(true);
    const std::int64_t t0 = NowNs();
    player.Play(path);
    const std::int64_t t1 = NowNs();
    const std::optional<std::int64_t> heard = WaitForFirstFrame(player, player.LastRequest(), wait);
    if (i < Warmup / 2) continue;
    f.playMs.push_back(Ms(t1 - t0));
    if (heard) f.latencyMs.push_back(Ms(std::max<std::int64_t>(*heard - t0, 0)));
  }
  return f;
}

// Glides over `keys` (each a long recording), a request every `stepMs` as
// the pointer reaches each key, and stops on the last, or goes on to
// `after` (the silent file) if given. Requests keep to that schedule as
// pointer events would queue up: one that a blocking Play delays is made
// as soon as the previous returns. Gives how long after the last request
// was due its first frame was rendered, glide by glide.
std::vector<double> RunGlides(const std::vector<std::string>& keys, const std::string& after, int glides,
                              int stepMs) {
  std::vector<double> ms;
  tavlinor::LoopingPlayer player;
  if (!player.HasOutput()) return ms;
  player.PointerEntered();
  std::vector<std::string> requests = keys;
  if (!after.empty()) requests.push_back(after);
  for (int g = 0; g < glides; ++g) {
    Pause(true);
    const auto start = Clock::now();
    Clock::time_point due = start;
    for (std::size_t k = 0; k < requests.size(); ++k) {
      due = start + std::chrono::milliseconds(stepMs) * static_cast<int>(k);
      std::this_thread::sleep_until(due);
      player.Play(requests[k]);
    }
    const std::int64_t stop = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    const std::optional<std::int64_t> heard = WaitForFirstFrame(player, player.LastRequest(), std::chrono::seconds(10));
    if (heard) ms.push_back(Ms(std::max<std::int64_t>(*heard - stop, 0)));
  }
  return ms;
}

void PrintRow(const char* name, const Figures& f) {
  if (f.latencyMs.empty()) {
    std::printf("%-30s  (no device)\n", name);
    return;
  }
  std::printf("%-30s %7.2f %7.2f %7.2f %7.2f %10.3f %7.3f\n", name, Percentile(f.latencyMs, 0.5),
              Percentile(f.latencyMs, 0.9), Percentile(f.latencyMs, 0.99), Percentile(f.latencyMs, 1.0),
              Percentile(f.playMs, 0.5), Percentile(f.playMs, 1.0));
}

void PrintCostRow(const char* name, const Figures& f) {
  std::printf("%-30s %10.3f %7.3f", name, Percentile(f.playMs, 0.5), Percentile(f.playMs, 1.0));
  if (f.latencyMs.empty()) {
    std::printf("   never sounds\n");
  } else {
    std::printf(" %10.2f %7.2f %7.2f\n", Percentile(f.latencyMs, 0.5), Percentile(f.latencyMs, 0.9),
                Percentile(f.latencyMs, 1.0));
  }
}

void PrintGlideRow(const char* name, const std::vector<double>& ms) {
  std::printf("%-46s %7.1f %7.1f %7.1f  (%zu glides)\n", name, Percentile(ms, 0.5), Percentile(ms, 0.9),
              Percentile(ms, 1.0), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  tavlinor::KeepFreedMemoryForSounds();  // as the program does (shell/main.cpp)
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);  // a driver given by the caller wins
  const fs::path dir = fs::temp_directory_path() / ("tavlinor-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = SamplePath(argc, argv, dir);
  const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const int coldRequests = std::max(1, requests / 5);
  if (SDL_Init(0) != 0) return 1;

  const Figures oursWarm = RunOurs(path, requests, false);
  const Figures oursCold = RunOurs(path, coldRequests, true);
  const Figures mixerWarm = RunMixer(path, requests, false);
  const Figures mixerCold = RunMixer(path, coldRequests, true);

  const std::string longFile = LongRecording(dir);
  const Figures costSample = RunPlayCost(path, 20);
  const Figures costLong = RunPlayCost(longFile, 20);
  const Figures costFiveMinutes = RunPlayCost(LongRecording(dir, 300), 20, std::chrono::seconds(5));
  const Figures costOneHertz = RunPlayCost(OneHertz(dir), 20);

  // Ten keys, each its own file holding the same long recording.
  std::vector<std::string> keys;
  for (int k = 0; k < 10; ++k) {
    const fs::path key = dir / ("key" + std::to_string(k) + ".wav");
    fs::copy_file(longFile, key);
    keys.push_back(key.string());
  }
  const std::string silent = (dir / "quiet.wav").string();
  tavlinor::wav::Write(silent, tavlinor::wav::Pcm16File(std::vector<std::int16_t>(4800, 0)));
  constexpr int StepMs = 25;
  const std::vector<double> glideStop = RunGlides(keys, "", 10, StepMs);
  const std::vector<double> glideSilence = RunGlides(keys, silent, 10, StepMs);

  SDL_version mixVersion;
  SDL_MIXER_VERSION(&mixVersion);
  const double periodMs = 1000.0 * tavlinor::LoopingPlayer::PeriodFrames / tavlinor::LoopingPlayer::WantedFrequency;
  std::printf("sample %s\naudio driver %s, period 256 frames (%.2f ms); device %s\n\n", path.c_str(),
              std::getenv("SDL_AUDIODRIVER"), periodMs, oursWarm.device.c_str());
  std::printf("%d requests warm, %d cold (%lld ms apart), each at a random phase of the period\n", requests,
              coldRequests, static_cast<long long>(ColdGap.count()));
  std::printf("%-30s %31s %18s\n", "", "request to sound, ms", "Play() cost, ms");
  std::printf("%-30s %7s %7s %7s %7s %10s %7s\n", "player", "median", "p90", "p99", "max", "median", "max");
  PrintRow("LoopingPlayer, warm", oursWarm);
  PrintRow("LoopingPlayer, cold", oursCold);
  const std::string mixName = "SDL2_mixer " + std::to_string(mixVersion.major) + "." +
                              std::to_string(mixVersion.minor) + "." + std::to_string(mixVersion.patch);
  PrintRow((mixName + ", warm").c_str(), mixerWarm);
  PrintRow((mixName + ", cold").c_str(), mixerCold);
  std::printf("%-30s %7.2f %7s %7s %7.2f\n\n", "goal", periodMs / 2, "", "", periodMs + 0.5);

  std::printf("LoopingPlayer, 20 requests 0.3 s apart   Play() cost, ms  request to sound, ms\n");
  std::printf("%-30s %10s %7s %10s %7s %7s\n", "file", "median", "max", "median", "p90", "max");
  PrintCostRow("the sample", costSample);
  PrintCostRow("30 s 44.1 kHz stereo", costLong);
  PrintCostRow("5 min 44.1 kHz stereo", costFiveMinutes);
  PrintCostRow("1.3 kB claiming 1 Hz", costOneHertz);
  std::printf("%-30s %10.3f\n\n", "goal", 0.05);

  std::printf("glide over 10 keys, each 30 s 44.1 kHz stereo, %d ms a key   median     p90     max\n", StepMs);
  PrintGlideRow("stop on the last key: sounds after, ms", glideStop);
  PrintGlideRow("silent file next: silence after, ms", glideSilence);
  std::printf("%-46s %7.1f (key), %.1f (silence: a period and the fade)\n", "goal", 100.0,
              periodMs + tavlinor::LoopingPlayer::RampMs);

  SDL_Quit();
  fs::remove_all(dir);
  return oursWarm.latencyMs.empty() ? 1 : 0;
}
