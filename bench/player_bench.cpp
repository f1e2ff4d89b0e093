// How quickly a request becomes sound, and what a request costs the event
// thread: our player next to one built on SDL2_mixer, on SDL's dummy driver.
//
//   player_bench [sample.wav [requests]]
//
// Requests arrive at a random point of the device period, as pointer moves
// do. Latency runs from Play returning to the end of the callback block that
// holds the new sound's first frame.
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

#include "sdl_sample_player.h"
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
  while (!ready()) std::this_thread::sleep_for(std::chrono::microseconds(20));
}

constexpr int Warmup = 10;

Figures RunOurs(const std::string& path, int requests) {
  Figures f;
  tavlinor::SdlSamplePlayer player;
  if (!player.HasDevice()) return f;
  const auto format = player.Format();
  f.device = std::to_string(format.frequency) + " Hz, " + std::to_string(format.channels) + " ch";
  RandomPhase phase(1000.0 * tavlinor::SdlSamplePlayer::PeriodFrames / format.frequency);
  for (int i = 0; i < Warmup + requests; ++i) {
    phase.Wait();
    const std::int64_t t0 = NowNs();
    if (!player.Play(path)) {
      std::fprintf(stderr, "cannot play %s\n", path.c_str());
      return {};
    }
    const std::int64_t t1 = NowNs();
    const std::uint64_t request = player.LastRequest();
    std::optional<std::int64_t> heard;
    WaitUntil([&] { return (heard = player.FirstFrameTime(request)).has_value(); });
    if (i < Warmup) continue;
    f.playMs.push_back(Ms(t1 - t0));
    f.latencyMs.push_back(Ms(std::max<std::int64_t>(*heard - t1, 0)));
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

Figures RunMixer(const std::string& path, int requests) {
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
    f.latencyMs.push_back(Ms(std::max<std::int64_t>(probe.seenAtNs.load() - t1, 0)));
  }
  Mix_HaltChannel(0);
  Mix_FreeChunk(playing);
  Mix_CloseAudio();
  return f;
}

// One of the program's samples if the sample set was built, else the same
// kind of file: 1 s at 48 kHz, 16-bit mono.
std::string SamplePath(int argc, char** argv, fs::path& madeDir) {
  if (argc > 1 && argv[1][0] != '\0') return argv[1];
  const fs::path built = fs::path(TAVLINOR_SAMPLE_DIR) / "a2.wav";
  if (fs::is_regular_file(built)) return built.string();
  madeDir = fs::temp_directory_path() / ("tavlinor-bench-" + std::to_string(::getpid()));
  fs::create_directories(madeDir);
  std::vector<std::int16_t> pcm(48000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i % 436) * 60 - 13000);
  const std::string path = (madeDir / "tone.wav").string();
  tavlinor::wav::Write(path, tavlinor::wav::Pcm16File(pcm));
  return path;
}

void PrintRow(const char* name, const Figures& f) {
  if (f.latencyMs.empty()) {
    std::printf("%-22s  (no device)\n", name);
    return;
  }
  std::printf("%-22s %-16s %7.2f %7.2f %7.2f %10.3f %7.3f\n", name, f.device.c_str(),
              Percentile(f.latencyMs, 0.5), Percentile(f.latencyMs, 0.9), Percentile(f.latencyMs, 1.0),
              Percentile(f.playMs, 0.5), Percentile(f.playMs, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);  // a driver given by the caller wins
  fs::path madeDir;
  const std::string path = SamplePath(argc, argv, madeDir);
  const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  if (SDL_Init(0) != 0) return 1;

  const Figures ours = RunOurs(path, requests);
  const Figures mixer = RunMixer(path, requests);

  SDL_version mixVersion;
  SDL_MIXER_VERSION(&mixVersion);
  const double periodMs = 1000.0 * tavlinor::SdlSamplePlayer::PeriodFrames / tavlinor::SdlSamplePlayer::WantedFrequency;
  std::printf("sample %s\n%d requests each at a random phase; audio driver %s, period 256 frames (%.2f ms)\n\n",
              path.c_str(), requests, std::getenv("SDL_AUDIODRIVER"), periodMs);
  std::printf("%-22s %-16s %23s %18s\n", "", "", "request to sound, ms", "Play() cost, ms");
  std::printf("%-22s %-16s %7s %7s %7s %10s %7s\n", "player", "device", "median", "p90", "max", "median", "max");
  PrintRow("SdlSamplePlayer", ours);
  const std::string mixName = "SDL2_mixer " + std::to_string(mixVersion.major) + "." +
                              std::to_string(mixVersion.minor) + "." + std::to_string(mixVersion.patch);
  PrintRow(mixName.c_str(), mixer);
  std::printf("%-22s %-16s %7.2f %7s %7.2f\n", "goal", "", periodMs, "", 2 * periodMs);

  SDL_Quit();
  if (!madeDir.empty()) fs::remove_all(madeDir);
  return ours.latencyMs.empty() ? 1 : 0;
}
