// The rules by which the sample player keeps an audio device: which of SDL's
// audio drivers to try, when an open device counts as lost, and when to try
// again. Plain logic with the clock passed in: no SDL here, so tests drive it
// offline; AudioDevice (audio_device.h) carries it out on SDL.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlinor {

// The drivers tried when the user names none, lowest latency first:
// PipeWire's own protocol where a PipeWire server runs (its client buffers
// far less than the PulseAudio-compatible server does), else PulseAudio, else
// ALSA. The `pipewire` and `pulseaudio` drivers fail to start without their
// server, so the first one that starts is the server that runs.
inline constexpr std::string_view DefaultAudioDrivers = "pipewire,pulseaudio,alsa";

// The drivers to try, in order, for a value of SDL_HINT_AUDIODRIVER (the
// user's SDL_AUDIODRIVER when set, else ours): its comma-separated names, as
// SDL reads them, empty names skipped; DefaultAudioDrivers when it names none.
// Pure.
std::vector<std::string> AudioDriverOrder(std::string_view hint);

// The drivers to try when opening again after the first open, out of
// `order`: all but ALSA, unless `lastOpened` (the driver the latest device
// opened on; empty if none did) is ALSA. Opening again is for a sound
// server that comes back; ALSA starts with no server and, on a machine with
// no card, writes several lines to stderr at every failed open. Pure.
std::vector<std::string> RetryDriverOrder(const std::vector<std::string>& order, std::string_view lastOpened);

// Decides, from what the device shows at each look, when to close a lost
// device, when to open one, and what to tell the user. It is told what was
// done (Opened, OpenFailed, Closed) and never does anything itself.
//
// An open device is lost when SDL says it stopped (SDL does for a removed
// device on some drivers) or when its callback has not run for StallLimit
// although it should play (other drivers say nothing and simply stop calling
// it). Without a device it asks for an open at most once per RetryInterval,
// and only once sound is wanted: after the first request, or once a device
// has been open (so that the sound in progress comes back by itself).
//
// Not thread-safe: one thread (the player's device monitor) owns it.
class DeviceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds StallLimit{500};
  static constexpr std::chrono::milliseconds RetryInterval{1000};

  enum class Action { None, Close, Open };
  // What to say on standard error, at most once per change of state.
  enum class Notice { None, Lost, Back };

  struct Look {
    Clock::time_point now;
    bool stopped = false;         // SDL reports the open device stopped
    std::uint64_t callbacks = 0;  // how often the callback has run so far
    bool requested = false;       // sound was requested since the last look
  };
  struct Verdict {
    Action action = Action::None;
    Notice notice = Notice::None;
  };

  // `open`: whether the first open (made before the watch started) worked.
  // Without one, the user has been told already that there is no sound.
  DeviceWatch(bool open, Clock::time_point now, std::uint64_t callbacks);

  Verdict See(const Look& look);

  void Opened(Clock::time_point now, std::uint64_t callbacks);
  void OpenFailed(Clock::time_point now);
  void Closed() { open_ = false; }

  bool Open() const { return open_; }

 private:
  bool open_;
  bool heard_ = false;         // the open device's callback has run since it opened
  bool toldSilent_;            // the user was last told that there is no sound
  bool wanted_;                // sound was requested, or a device was open
  Clock::time_point lastTry_;  // the latest open attempt
  std::uint64_t callbacks_;
  Clock::time_point lastProgress_;  // when the callback count last moved, or the device opened
};

}  // namespace tavlinor
