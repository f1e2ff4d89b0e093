// The two halves of timing a note played with the real pointer, for
// bench/idle_figures.sh:
//
//   pointer_note move X Y
//       moves the X pointer to (X, Y) on the root window (as a user's move
//       would: the server sends the crossing and motion events it causes)
//       and prints the steady_clock time (CLOCK_MONOTONIC, ns) at which the
//       X server had done so.
//   pointer_note onset RECORDING LAG NS
//       RECORDING: sink_recorder's OUT (OUT.f32, OUT.blocks); LAG: the
//       monitor's lag in graph cycles (sink_recorder --calibrate). Prints
//       the milliseconds from NS to the first frame the sink played after
//       NS that is not silence, or "none". The sink must be silent from NS
//       on until the note: the instrument's silent file plays exact zeros.
//
// A frame reaches the sink at the start of the graph cycle that delivered
// its block to the monitor, less LAG cycles and PipeWire's delay figure,
// plus its place in the block: the same reckoning as sink_latency's.
#include <X11/Xlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t Rate = 48000;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int Move(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "pointer_note: no X display\n");
    return 1;
  }
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);  // the server has moved the pointer once this returns
  std::printf("%lld\n", static_cast<long long>(MonotonicNs()));
  XCloseDisplay(display);
  return 0;
}

int Onset(const std::string& base, int lag, std::int64_t from) {
  std::ifstream f(base + ".f32", std::ios::binary);
  std::ifstream b(base + ".blocks");
  if (!f || !b) {
    std::fprintf(stderr, "pointer_note: cannot read the recording %s\n", base.c_str());
    return 1;
  }
  std::vector<float> block;
  for (long long cycleNs, delay, arrival; ;) {
    unsigned long long ticks;
    unsigned frames;
    if (!(b >> cycleNs >> delay >> ticks >> frames >> arrival)) break;
    block.resize(frames);
    if (!f.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(frames * sizeof(float)))) break;
    for (unsigned k = 0; k < frames; ++k) {
      const std::int64_t offset = static_cast<std::int64_t>(k) - lag * static_cast<std::int64_t>(frames) - delay;
      const std::int64_t at = cycleNs + offset * 1000000000 / Rate;
      if (at >= from && block[k] != 0.0f) {
        std::printf("%.2f\n", static_cast<double>(at - from) / 1e6);
        return 0;
      }
    }
  }
  std::printf("none\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "move" && argc == 4) return Move(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "onset" && argc == 5) return Onset(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));
  std::fprintf(stderr, "usage: %s move X Y | onset RECORDING LAG NS\n", argv[0]);
  return 2;
}
