// Which outputs the sample player tries, and in what order. Pure: no SDL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlinor {

// One output the player may open: PipeWire's own stream (native), or one of
// SDL's audio drivers, by SDL's name for it.
struct OutputChoice {
  bool native = false;
  std::string driver;  // SDL's driver; empty for the native output
  bool operator==(const OutputChoice&) const = default;
};

// The outputs tried when the user names no SDL audio driver, lowest latency
// first: PipeWire's own stream where a PipeWire server runs, else SDL's
// PulseAudio driver, else its ALSA driver. The first two fail to open
// without their server, so the first that opens is the server that runs.
inline constexpr std::string_view DefaultSdlDrivers = "pulseaudio,alsa";

// The outputs to try, in order. `userDrivers` is the user's SDL_AUDIODRIVER
// (null when unset). When it names drivers (comma-separated, as SDL reads
// them, empty names skipped), only SDL's drivers are used, in its order: so
// SDL_AUDIODRIVER=pipewire is SDL's own PipeWire backend, for comparison.
// Otherwise: the native output, then DefaultSdlDrivers. Pure.
std::vector<OutputChoice> OutputOrder(const char* userDrivers);

}  // namespace tavlinor
