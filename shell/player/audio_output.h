// One way to the speakers for the sample player: a stream on a sound server,
// or an audio device, that runs in the player's one format and pulls its
// frames from a render function on the output's own real-time thread.
#pragma once

#include <span>
#include <string>

#include "sound.h"

namespace tavlinor {

// The format every output runs at: 48 kHz, mono, 32-bit float. Sounds are
// decoded to it, so they are known before any output exists and stay valid
// across a reopen.
inline constexpr DeviceFormat OutputFormat{48000, 1};

// Writes out.size() samples (OutputFormat's frames) into `out`. Called on
// the output's real-time thread: takes no lock, allocates and frees nothing,
// touches no file, never waits for another thread.
using RenderFunction = void (*)(void* context, std::span<float> out);

class AudioOutput {
 public:
  // Monitor thread. Closes the output if it is open (see Close).
  virtual ~AudioOutput() = default;

  // Monitor thread; may block as long as the driver's or server's open does.
  // Opens the default output with a period of about `periodFrames` frames and
  // starts calling `render(context, ...)`. Returns false, with the reason in
  // `why`, when it cannot; then nothing is open and render is never called.
  virtual bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) = 0;

  // Monitor thread; may block as long as the driver's close does. Stops and
  // closes what Open opened; render is not called once it returns. Does
  // nothing when nothing is open.
  virtual void Close() = 0;

  // Any thread; never blocks. Whether the open output has told us it is gone
  // (a sound server that hung up, a device that was removed). An output that
  // goes silent without saying so is caught by the caller, which counts the
  // render calls.
  virtual bool Failed() const = 0;

  // Monitor thread. Whether the open output should go on asking for frames.
  // Inactive, it asks for none, so the sound server may suspend the sink;
  // active again, it asks at once, rendering on from where it stopped. Open
  // starts active; Close ends the sleep too. On an output that must close
  // its device to sleep (SDL's), it may block as long as Open or Close; on
  // the native one only briefly. An output that cannot wake says so through
  // Failed. Does nothing when nothing is open.
  virtual void SetActive(bool active) = 0;

  // Monitor thread, at each of its looks (about ten times a second) while the
  // output is open; may block briefly. For what the output must do off its
  // real-time thread once that thread runs (SDL's raises the priority of the
  // thread its driver calls back on). Does nothing unless an output needs it.
  virtual void Tend() {}

  // Any thread. The output's name, for messages: "pipewire (native)", or
  // the SDL audio driver it runs on.
  virtual std::string Name() const = 0;
};

}  // namespace tavlinor
