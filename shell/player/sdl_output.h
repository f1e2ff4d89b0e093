// One of SDL's audio drivers as an output for the sample player.
#pragma once

#include <SDL.h>

#include <atomic>
#include <string>

#include "audio_output.h"

namespace tavlinor {

// SDL's default output device on one audio driver (by SDL's name for it:
// "pulseaudio", "alsa", "pipewire", "disk"...), in OutputFormat. SDL runs
// one audio driver at a time for the whole process, so only one SdlOutput
// may be open at a time; the player's output monitor opens one output at a
// time, and opens and closes them all on its own thread.
class SdlOutput final : public AudioOutput {
 public:
  // Any thread. Touches nothing of SDL until Open.
  explicit SdlOutput(std::string driver) : driver_(std::move(driver)) {}
  // Monitor thread. Closes the device if it is open, then frees what SDL
  // keeps for the calling thread (its error message), which SDL frees by
  // itself only for threads it started.
  ~SdlOutput() override;

  // Monitor thread; may block as long as the driver's start and open do.
  // Starts SDL's audio on this driver afresh (a driver that ran before a
  // sound server went away may hold a dead connection), then opens its
  // default output. On SDL's pipewire driver, only when the server has a
  // default output: that driver's open waits without end for one otherwise.
  // Opened without SDL's ALLOW_*_CHANGE flags, so SDL converts when the
  // driver runs at something else and render always gets OutputFormat.
  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override;
  // Monitor thread; may block as long as the driver's close does. Closes the
  // device (waiting for a callback in progress) and stops SDL's audio.
  void Close() override;
  // Any thread; never blocks. Whether SDL says the open device stopped (it
  // does for a removed device on some drivers), or the device did not open
  // again after a sleep.
  bool Failed() const override;
  // Monitor thread; may block as long as the driver's close or open does
  // (tens of milliseconds on a sound server). A paused SDL device (2.26)
  // goes on playing silence into the server, which then never suspends the
  // sink: so inactive closes the device (SDL's audio stays started on its
  // driver), and active opens it again as Open did. When that fails, it
  // says so on standard error and Failed turns true.
  void SetActive(bool active) override;
  // Monitor thread; may wait for RealtimeKit. SDL raises the priority of
  // the audio threads it starts itself, but not of the one its pipewire
  // driver calls back on; at the usual priority, two busy programs starve
  // it into gaps. Raises it as SDL does its own: the highest nice level,
  // directly or through RealtimeKit; when neither is allowed, it stays.
  void Tend() override;
  std::string Name() const override { return driver_; }
  // Any thread; a look at the file system at most. On the pulseaudio
  // driver, whether a PulseAudio server's socket is there: the one that
  // PULSE_SERVER names (when it names a local socket; any other address is
  // taken on trust), else XDG_RUNTIME_DIR's pulse/native or the system-wide
  // one; without XDG_RUNTIME_DIR it cannot tell, and says yes. Without a
  // server, libpulse fails anyway (it starts none for root, and desktops
  // start theirs with the session). Every other driver: yes.
  bool MayOpen() const override;

 private:
  // Monitor thread. Opens SDL's default device on the running driver and
  // starts it; false with SDL's reason in `why`. Closes it again.
  bool OpenDevice(std::string& why);
  void CloseDevice();
  // SDL's audio thread. Notes which thread it is, then renders.
  static void SDLCALL Callback(void* self, Uint8* stream, int len);

  const std::string driver_;
  RenderFunction render_ = nullptr;  // set by Open while nothing calls back
  void* context_ = nullptr;
  int periodFrames_ = 0;   // Open's; monitor thread
  bool open_ = false;      // from Open to Close, asleep or not; monitor thread
  std::atomic<SDL_AudioDeviceID> device_{0};  // 0 while closed or asleep
  std::atomic<bool> wakeFailed_{false};
  // The thread that runs the callback (its Linux thread id), recorded by the
  // callback's first run on each device; 0 until then.
  std::atomic<long> audioThread_{0};
  long raisedThread_ = 0;  // the audio thread whose priority Tend raised; monitor thread
};

}  // namespace tavlinor
