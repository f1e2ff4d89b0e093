// The sample player on a real sound server, for sink tests run through
// tests/support/private_pipewire.sh (see note_and_silence_test.sh).
//
//   sink_probe play SAMPLE_DIR MARKER
//       prints "driver NAME" (the SDL audio driver in use), plays
//       SAMPLE_DIR/a2.wav for a second, then SAMPLE_DIR/QUIET2.WAV; a
//       second later creates MARKER and keeps the device open until MARKER
//       is removed, so that a recording made meanwhile ends while the
//       player still runs.
//   sink_probe check RECORDING
//       RECORDING: 48 kHz mono 32-bit float, what the sink played. Passes
//       when the note reached the sink (a stretch of 0.3 s at the note's
//       level) and the recording ends in silence (its last 0.3 s), saying
//       which failed otherwise.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "looping_player.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t Rate = 48000;
constexpr std::size_t Window = Rate * 3 / 10;  // 0.3 s

int Play(const fs::path& samples, const fs::path& marker) {
  tavlinor::LoopingPlayer player;
  const char* driver = SDL_GetCurrentAudioDriver();
  std::printf("driver %s\n", driver != nullptr ? driver : "(none)");
  std::fflush(stdout);
  if (!player.HasOutput()) return 1;
  if (!player.Play((samples / "a2.wav").string())) {
    std::fprintf(stderr, "sink_probe: cannot play a2.wav\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  player.Play((samples / "QUIET2.WAV").string());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::ofstream{marker};
  // The test's timeout ends a test that never removes the marker.
  while (fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

// The largest root-mean-square level over any Window frames, in steps of
// a tenth of a window.
double LoudestWindow(const std::vector<float>& x) {
  double loudest = 0;
  for (std::size_t at = 0; at + Window <= x.size(); at += Window / 10) {
    double sum = 0;
    for (std::size_t i = at; i < at + Window; ++i) sum += static_cast<double>(x[i]) * x[i];
    loudest = std::max(loudest, std::sqrt(sum / Window));
  }
  return loudest;
}

int Check(const fs::path& recording) {
  std::ifstream f(recording, std::ios::binary);
  std::vector<float> x;
  for (float v; f.read(reinterpret_cast<char*>(&v), sizeof v);) x.push_back(v);
  if (x.size() < 2 * Window) {
    std::fprintf(stderr, "sink_probe: only %zu frames recorded\n", x.size());
    return 1;
  }
  // a2.wav loops at an RMS level of about 0.47; anything clearly audible
  // for 0.3 s is the note, the sink's silence is exact zeros.
  const double loudest = LoudestWindow(x);
  float tail = 0;
  for (std::size_t i = x.size() - Window; i < x.size(); ++i) tail = std::max(tail, std::abs(x[i]));
  std::printf("%zu frames; loudest 0.3 s at RMS %.4f; last 0.3 s peak %.6f\n", x.size(), loudest, tail);
  bool ok = true;
  if (loudest < 0.05) {
    std::fprintf(stderr, "sink_probe: the note never reached the sink\n");
    ok = false;
  }
  if (tail > 1e-4f) {
    std::fprintf(stderr, "sink_probe: the silent file did not silence the note\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "play" && argc == 4) return Play(argv[2], argv[3]);
  if (mode == "check" && argc == 3) return Check(argv[2]);
  std::fprintf(stderr, "usage: %s play SAMPLE_DIR MARKER | check RECORDING\n", argv[0]);
  return 2;
}
