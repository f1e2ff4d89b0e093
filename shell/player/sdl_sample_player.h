// The instrument's sample player on SDL's audio device.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ports.h"
#include "sound.h"
#include "voice_mixer.h"

namespace tavlinor {

// Loops one sound at a time on the default audio device. Each Play reads and
// decodes the named file afresh, then swaps it in for whatever was sounding
// with a 3 ms equal-gain crossfade: the new sound fades in from its first
// frame, starting with the next rendered block, while the outgoing one fades
// out from where it was. So neither a start from silence nor a switch
// clicks, and a switch is never louder than the loudest sound it blends.
// With no usable audio device the player stays silent: Play returns false.
//
// Threads: construct, destroy and call Play on one thread (the window's event
// thread). SDL's audio thread only runs the callback, which renders from the
// mixer and never allocates, frees, or touches files.
class SdlSamplePlayer final : public SamplePlayer {
 public:
  static constexpr int WantedFrequency = 48000;
  static constexpr int PeriodFrames = 256;
  static constexpr int RampMs = 3;

  // Event thread. Starts SDL's audio subsystem and opens the default device
  // with a period (callback block) of `periodFrames` frames; may block while
  // the audio driver opens. Without a device it says so once on standard
  // error and carries on silently.
  explicit SdlSamplePlayer(int periodFrames = PeriodFrames);
  // Event thread. Closes the device (waiting for a running callback to end)
  // and stops the audio subsystem.
  ~SdlSamplePlayer() override;
  SdlSamplePlayer(const SdlSamplePlayer&) = delete;
  SdlSamplePlayer& operator=(const SdlSamplePlayer&) = delete;

  // Event thread. Ends the sound in progress and starts the sound file at
  // `path` looping from its start, crossfading over RampMs; a file that
  // cannot be read or decoded fades to silence and returns false. Reads and
  // decodes the file on the calling thread, then waits at most for one
  // running callback to finish before the swap. Returns as soon as the
  // sound is handed over.
  bool Play(const std::string& path) override;

  // Any thread. Whether an audio device is open.
  bool HasDevice() const { return device_ != 0; }
  // Any thread. The format the device runs at; zeros without a device.
  DeviceFormat Format() const { return format_; }

  // For measurements. Play numbers its requests 1, 2, 3...; LastRequest is
  // the latest one's number. FirstFrameTime(LastRequest()) gives, once the
  // callback has rendered the first frame of that request's sound (faint,
  // as the sound fades in from there), the std::chrono::steady_clock time
  // (ns since its epoch) right after that block was rendered; nothing
  // before, and nothing for older requests.
  // Event thread; never blocks.
  std::uint64_t LastRequest() const { return requests_; }
  std::optional<std::int64_t> FirstFrameTime(std::uint64_t request) const;

 private:
  // SDL's audio thread, with the device locked. Never blocks.
  static void SDLCALL Fill(void* self, Uint8* stream, int len);

  bool audioStarted_ = false;
  SDL_AudioDeviceID device_ = 0;
  DeviceFormat format_;
  std::unique_ptr<VoiceMixer> mixer_;  // shared with the callback under the device lock
  std::unique_ptr<Sound> playing_;     // the sound the mixer loops; event thread
  std::uint64_t requests_ = 0;         // event thread
  std::uint64_t mixerRequest_ = 0;     // the request the mixer plays; under the device lock

  std::atomic<std::uint64_t> startedRequest_{0};
  std::atomic<std::int64_t> startedAtNs_{0};
};

}  // namespace tavlinor
