// The instrument's sample player on the default audio output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio_output.h"
#include "output_monitor.h"
#include "player_voice.h"
#include "ports.h"
#include "sound.h"
#include "sound_loader.h"

namespace tavlinor {

// Loops one sound at a time on the default audio output. Each Play only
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
// With no usable output the player stays silent and Play returns false; its
// OutputMonitor opens one again when it can, and the sound last requested
// then plays on, fading in.
//
// While nobody can play (the pointer outside the window, told through
// OutputWake, and nothing audible for output_times::QuietLimit) the output
// sleeps: it asks the sound server for nothing, so the program does not
// wake and the sink may suspend. The pointer entering or a Play wakes it;
// a sound requested meanwhile starts from its first frame as the output
// runs again.
//
// Threads: construct, destroy and call Play on one thread (the window's event
// thread). The loader's threads decode and hand sounds over to the voice
// (PlayerVoice) without a lock the render thread takes. The output's
// real-time thread only renders the voice: no lock, no allocation or free,
// no file. The monitor thread opens and closes outputs, and frees the sounds
// the render thread let go of.
class LoopingPlayer final : public SamplePlayer, public OutputWake {
 public:
  static constexpr int WantedFrequency = OutputFormat.frequency;
  static constexpr int PeriodFrames = 256;
  static constexpr int RampMs = 3;
  // How long the sound in progress waits for the next one to load before it
  // fades out.
  static constexpr int WaitMs = 20;

  // Event thread. Opens the default output (see DefaultOutputs and
  // OutputMonitor) with a period (render block) of `periodFrames` frames;
  // may block while an output opens. Without one it says so once on standard
  // error and carries on silently.
  explicit LoopingPlayer(int periodFrames = PeriodFrames);
  // Event thread. The same on `outputs`, tried in order, their rules going
  // by `clock` (tests and benchmarks bring their own).
  LoopingPlayer(OutputMonitor::Outputs outputs, int periodFrames = PeriodFrames,
                std::shared_ptr<const OutputClock> clock = OutputClock::Steady());
  // Event thread. Stops the loader (waiting for a load under way to give up
  // at its next step), then the monitor, which closes the output (waiting
  // for a render in progress to end; see ~OutputMonitor for an output that
  // does not answer).
  ~LoopingPlayer() override;
  LoopingPlayer(const LoopingPlayer&) = delete;
  LoopingPlayer& operator=(const LoopingPlayer&) = delete;

  // The outputs tried by default, in order (OutputOrder): PipeWire's own
  // stream, then SDL's pulseaudio and alsa drivers; or only SDL's drivers
  // that the user's SDL_AUDIODRIVER names. Any thread.
  static OutputMonitor::Outputs DefaultOutputs();

  // Event thread. Asks for the sound file at `path` to replace the sound in
  // progress, looping from its start, as described above. Returns at once,
  // whatever the file: it only hands the path to the loader (waiting at most
  // for a loader thread to take or leave the request slot). Returns true
  // when an output is open to play it, false without one (the sound then
  // waits for one); whether the file gave a sound shows later, in
  // LoadOutcome. Wakes a sleeping output.
  bool Play(const std::string& path) override;

  // Event thread; wait at most for the monitor's look in progress. Where the
  // pointer is (see OutputWake): entering wakes a sleeping output at once.
  void PointerEntered() override { monitor_->PointerEntered(); }
  void PointerLeft() override { monitor_->PointerLeft(); }

  // Any thread. Whether the output sleeps (for tests).
  bool Asleep() const { return monitor_->Asleep(); }

  // Any thread; never blocks. Sets how long the sound in progress waits for
  // the next one to load before it fades out (WaitMs to begin with).
  void SetWait(std::chrono::milliseconds wait);

  // Any thread. Whether an output is open.
  bool HasOutput() const { return monitor_->IsOpen(); }
  // Any thread. The format every output runs at, with or without one.
  static constexpr DeviceFormat Format() { return OutputFormat; }

  // For measurements and tests (see PlayerVoice). Play numbers its requests
  // 1, 2, 3...; LastRequest is the latest one's number. FirstFrameTime and
  // LoadOutcome tell when that request's first frame was rendered, and
  // whether its file gave a sound. Any thread; never block.
  std::uint64_t LastRequest() const { return voice_->LastRequest(); }
  std::optional<std::int64_t> FirstFrameTime(std::uint64_t request) const { return voice_->FirstFrameTime(request); }
  std::optional<bool> LoadOutcome(std::uint64_t request) const { return voice_->LoadOutcome(request); }
  // For tests: the loader's hooks (see SoundLoader::TestHooks). Event
  // thread, before the first Play.
  void SetLoaderHooksForTest(SoundLoader::TestHooks hooks) { loader_->testHooks = std::move(hooks); }

 private:
  // What the output renders. Shared with the monitor, which keeps it alive
  // for as long as an output may still render it.
  std::shared_ptr<PlayerVoice> voice_;
  std::unique_ptr<OutputMonitor> monitor_;
  // Last, so that it is destroyed first: its threads hand sounds to the voice.
  std::unique_ptr<SoundLoader> loader_;
};

}  // namespace tavlinor
