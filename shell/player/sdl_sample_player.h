// The instrument's sample player on SDL's audio device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio_device.h"
#include "ports.h"
#include "sound.h"
#include "sound_loader.h"
#include "voice_mixer.h"

namespace tavlinor {

// Loops one sound at a time on the default audio device. Each Play only
// records the request and returns; a loader (SoundLoader) reads and decodes
// the named file afresh on a thread of its own, and the sound then takes
// over from whatever was sounding with a 3 ms equal-gain crossfade: the new
// sound fades in from its first frame, starting with the next rendered
// block, while the outgoing one fades out from where it was. So neither a
// start from silence nor a switch clicks, and a switch is never louder than
// the loudest sound it blends.
//
// The latest request wins: a sound whose request has been replaced never
// starts, so sounds start in the order of their requests, some skipped. The
// sound in progress plays on while the next one loads; if that takes longer
// than WaitMs, the sound in progress fades out, and the new one fades in
// when it is ready. A file that gives no sound leaves silence.
// With no usable audio device the player stays silent and Play returns
// false; its AudioDevice opens one again when it can, and the sound last
// requested then plays on.
//
// Threads: construct, destroy and call Play on one thread (the window's event
// thread). The loader's threads decode and hand sounds over under the
// device's lock. SDL's audio thread only runs the callback, which renders
// from the mixer and never allocates, frees, or touches files. The device's
// monitor thread opens and closes devices and never touches the mixer.
class SdlSamplePlayer final : public SamplePlayer {
 public:
  static constexpr int WantedFrequency = AudioDevice::Format.frequency;
  static constexpr int PeriodFrames = 256;
  static constexpr int RampMs = 3;
  // How long the sound in progress waits for the next one to load before it
  // fades out.
  static constexpr int WaitMs = 20;

  // Event thread. Starts SDL's audio subsystem and opens the default device
  // (see AudioDevice) with a period (callback block) of `periodFrames`
  // frames; may block while the audio driver opens. Without a device it says
  // so once on standard error and carries on silently.
  explicit SdlSamplePlayer(int periodFrames = PeriodFrames);
  // Event thread. Stops the loader (waiting for a load under way to give up
  // at its next step), closes the device (waiting for a running callback to
  // end) and stops the audio subsystem.
  ~SdlSamplePlayer() override;
  SdlSamplePlayer(const SdlSamplePlayer&) = delete;
  SdlSamplePlayer& operator=(const SdlSamplePlayer&) = delete;

  // Event thread. Asks for the sound file at `path` to replace the sound in
  // progress, looping from its start, as described above. Returns at once,
  // whatever the file: it only hands the path to the loader (waiting at most
  // for a loader thread to take or leave the request slot). Returns true
  // when a device is open to play it, false without one (the sound then
  // waits for one); whether the file gave a sound shows later, in
  // LoadOutcome.
  bool Play(const std::string& path) override;

  // Event thread. Sets how long the sound in progress waits for the next one
  // to load before it fades out (WaitMs to begin with). Waits at most for a
  // callback in progress.
  void SetWait(std::chrono::milliseconds wait);

  // Any thread. Whether an audio device is open.
  bool HasDevice() const { return device_->IsOpen(); }
  // Any thread. The format the device runs at, with or without a device.
  static constexpr DeviceFormat Format() { return AudioDevice::Format; }

  // For measurements and tests. Play numbers its requests 1, 2, 3...; LastRequest is
  // the latest one's number. FirstFrameTime(LastRequest()) gives, once the
  // callback has rendered the first frame of that request's sound (faint,
  // as the sound fades in from there), the std::chrono::steady_clock time
  // (ns since its epoch) right after that block was rendered; nothing
  // before, and nothing for older requests.
  // Event thread; never blocks.
  std::uint64_t LastRequest() const { return requested_.load(std::memory_order_relaxed); }
  std::optional<std::int64_t> FirstFrameTime(std::uint64_t request) const;
  // Once the loader has finished request `request` and it was still the
  // latest: whether its file gave a sound (true) or silence (false). Nothing
  // before, and nothing ever for a request replaced before it was loaded.
  // Any thread; never blocks.
  std::optional<bool> LoadOutcome(std::uint64_t request) const;

 private:
  // SDL's audio thread, with the device's lock held. Never blocks.
  static void Fill(void* self, std::span<float> out);
  // A loader thread. Hands `sound` (nothing: silence) to the mixer if
  // `request` is still the latest, under the device's lock (waiting at most
  // for a callback in progress), and frees the outgoing sound after.
  void Deliver(std::uint64_t request, std::optional<Sound> sound);

  std::unique_ptr<VoiceMixer> mixer_;  // shared with the callback under the device lock
  std::size_t waitFrames_ = 0;         // the wait in frames; under the device lock
  std::unique_ptr<Sound> playing_;     // the sound the mixer loops; under the device lock
  std::atomic<std::uint64_t> requested_{0};  // the latest request; written on the event thread only
  // Under the device lock: the request the mixer plays, and how long the
  // callback has waited since for a newer one (frames), and whether it has
  // faded the sound out meanwhile.
  std::uint64_t mixerRequest_ = 0;
  std::size_t waited_ = 0;
  bool fadedWhileWaiting_ = false;
  // request * 2 + (1 if its file gave a sound) of the latest request loaded.
  std::atomic<std::uint64_t> outcome_{0};

  std::atomic<std::uint64_t> startedRequest_{0};
  std::atomic<std::int64_t> startedAtNs_{0};

  // Its callback uses the members above.
  std::unique_ptr<AudioDevice> device_;
  // Last, so that it is destroyed first: its threads use the members above,
  // the device's lock included.
  std::unique_ptr<SoundLoader> loader_;
};

}  // namespace tavlinor
