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

// What the outputs play: the player's voice. The output monitor keeps it
// alive for as long as an output may call it, past the monitor's own end
// when an output does not answer.
class OutputSource {
 public:
  virtual ~OutputSource() = default;
  // The open output's real-time thread: writes the next out.size() samples
  // (see RenderFunction). Takes no lock, allocates and frees nothing.
  virtual void Render(std::span<float> out) = 0;
  // Any thread, at any time: what renders next follows a gap (the output
  // was closed, or another one takes over), or is the very first block.
  virtual void ResumeAfterGap() = 0;
};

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

  // Any thread but the output's real-time one (the monitor thread looks at
  // it, and tests do); never blocks. Whether the open output has told us it
  // is gone (a sound server that hung up, a device that was removed). An
  // output that goes silent without saying so is caught by the caller,
  // which counts the render calls, unless ReportsLoss says it never does.
  virtual bool Failed() const = 0;

  // Any thread but the output's real-time one; never blocks. With Failed:
  // whether the output counted itself lost because its server stopped
  // answering (a frozen server), rather than because the server said the
  // stream is gone. The user is then told that the output stopped asking
  // for sound, as for a render stall.
  virtual bool Unanswered() const { return false; }

  // Any thread; constant. Whether the output learns of its own loss from its
  // server (Failed, and the notice below), so that the caller must not take
  // a pause in its render calls for a loss: a stream that waits for a sink
  // (none yet, suspended, resuming slowly) is waiting, not lost. Outputs that
  // cannot tell (SDL's) keep the render-progress rule.
  virtual bool ReportsLoss() const { return false; }

  // Any thread; never blocks, connects to nothing, loads nothing: at most a
  // look at the file system. Whether an Open could succeed now, for example
  // whether the server's socket exists. False means "do not try": an
  // attempt would only fail (and may cost: messages, a real-time request).
  virtual bool MayOpen() const { return true; }

  // Called by the output, from a thread of its own that is not real-time
  // and holds no lock of the caller's, when Failed turns true, so the caller
  // need not poll for it. `context` is the one given to SetNotice.
  using NoticeFunction = void (*)(void* context);
  // Monitor thread, before the first Open. Where to send that notice; an
  // output that never sends one ignores it.
  virtual void SetNotice(NoticeFunction notice, void* context) {
    (void)notice;
    (void)context;
  }

  // Monitor thread. Whether the open output should go on asking for frames.
  // Inactive, it asks for none, so the sound server may suspend the sink;
  // active again, it asks at once, rendering on from where it stopped. Open
  // starts active; Close ends the sleep too. On an output that must close
  // its device to sleep (SDL's), it may block as long as Open or Close; on
  // the native one only briefly. An output that cannot wake says so through
  // Failed. Does nothing when nothing is open.
  virtual void SetActive(bool active) = 0;

  // Monitor thread, at each of its looks while the output is open and
  // awake; may block briefly. The monitor looks every LookInterval
  // (output_times.h) at an output that does not report its own loss, and
  // otherwise only when a rule's time comes: an output that needs Tend
  // regularly must not report its loss. For what the output must do off its real-time thread once
  // that thread runs (SDL's raises the priority of the thread its driver
  // calls back on). Does nothing unless an output needs it.
  virtual void Tend() {}

  // Any thread. The output's name, for messages: "pipewire (native)", or
  // the SDL audio driver it runs on.
  virtual std::string Name() const = 0;
};

}  // namespace tavlinor
