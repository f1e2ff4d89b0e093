// SDL's default audio output for the sample player: opened in one fixed
// format with a fallback through the audio drivers, watched, and opened
// again when it goes (a sound server restarted, a device unplugged).
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "sound.h"

namespace tavlinor {

class AudioDevice {
 public:
  // The format the device runs at, the same for every device it opens:
  // 48 kHz, mono, 32-bit float. It is opened without SDL's ALLOW_*_CHANGE
  // flags, so SDL converts when a backend wants something else. Sounds are
  // decoded to this format, so they are known before any device exists and
  // stay valid across a reopen.
  static constexpr DeviceFormat Format{48000, 1};

  // Writes the next block of frames into `out` (Format's frames). Called on
  // SDL's audio thread with Lock() held; must not block.
  using Render = void (*)(void* context, std::span<float> out);

  // Event thread. Sets SDL's driver order (DefaultAudioDrivers; the user's
  // SDL_AUDIODRIVER wins), starts SDL's audio and opens the default output
  // with blocks of `periodFrames` frames, on the first driver in that order
  // that opens one; may block while drivers start and open. Without a device
  // it says so once on standard error. Then starts the monitor thread that
  // keeps a device open (see Requested).
  AudioDevice(int periodFrames, Render render, void* context);
  // Event thread. Stops the monitor, closes the device (waiting for a
  // running callback to end) and stops SDL's audio. A monitor held up in
  // an audio driver's open is given StopPatience, then left behind with SDL's
  // audio (see Monitor).
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Any thread. Whether a device is open and meant to play.
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  // Any thread but the audio thread. Guards what `render` reads: while it is
  // held, the callback waits before rendering. Waits at most for a render in
  // progress to finish.
  // It is the player's own lock, not SDL's device lock, so it works the same
  // with no device and while the monitor opens or closes one.
  void Lock() { renderLock_.lock(); }
  void Unlock() { renderLock_.unlock(); }

  // Event thread; never waits. Says that sound was requested. Without a
  // device the monitor then tries to open one, at most once a second.
  void Requested();

 private:
  // SDL's audio thread. Counts the call, then renders under the lock.
  static void SDLCALL Callback(void* self, Uint8* stream, int len);

  // What the destructor and the monitor thread share. The monitor holds
  // `lock` whenever it touches the AudioDevice, and lets go of it only to
  // wait and while SDL opens or closes a device, which may block.
  struct MonitorState {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;  // the destructor asks the monitor to end
    bool done = false;      // the monitor has ended
    bool abandoned = false; // the destructor gave up waiting: the AudioDevice is gone
  };
  static constexpr std::chrono::seconds StopPatience{3};

  // The monitor thread: looks at the device ten times a second and at
  // requests, and closes and opens as DeviceWatch decides. An open may never
  // return (SDL's pipewire driver waits without end for a stream state that
  // a server dying in the middle of the open never sends); the destructor
  // then abandons it, and whatever the open returns later is closed
  // unplayed.
  void Monitor(std::shared_ptr<MonitorState> state);

  const int periodFrames_;
  const Render render_;
  void* const context_;
  bool audioStarted_ = false;      // SDL's audio subsystem; event thread
  SDL_AudioDeviceID device_ = 0;   // the constructor, then only the monitor thread
  std::string lastOpenedDriver_;   // the driver device_ last opened on; likewise
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> callbacks_{0};
  // The thread that runs the callback (its Linux thread id), recorded by the
  // callback's first run on each device; 0 until then.
  std::atomic<long> audioThread_{0};
  long raisedThread_ = 0;          // the audio thread whose priority the monitor raised
  std::mutex renderLock_;

  std::atomic<bool> requested_{false};  // since the monitor's last look
  std::shared_ptr<MonitorState> monitorState_ = std::make_shared<MonitorState>();
  std::thread monitor_;
};

}  // namespace tavlinor
