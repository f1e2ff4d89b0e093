// The player's way to the speakers on a PipeWire server, through
// libpipewire itself: one stream into the default sink whose frames are
// rendered inside the graph's cycle, on PipeWire's data thread, which the
// client's real-time module raises to SCHED_FIFO where it may.
//
// Why not through SDL's backends: SDL's PipeWire stream is an asynchronous
// node, rendered on a normal-priority thread and played one graph cycle
// later; this one is scheduled with the sink (PW_STREAM_FLAG_RT_PROCESS), so
// a frame rendered in a cycle is played in that cycle.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio_output.h"

namespace tavlinor {

class PipeWireOutput final : public AudioOutput {
 public:
  // Any thread; never blocks. Opens nothing yet.
  PipeWireOutput();
  // Monitor thread; blocks as Close does.
  ~PipeWireOutput() override;
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  // Monitor thread (not real-time); blocks for at most about OpenTimeoutMs.
  // Connects to the server that XDG_RUNTIME_DIR (or PIPEWIRE_RUNTIME_DIR,
  // PIPEWIRE_REMOTE) names and plays one stream into its default sink:
  // OutputFormat, a quantum of `periodFrames` asked for (node.latency),
  // `render` called on PipeWire's data thread for exactly the frames each
  // graph cycle asks for. Returns false with the reason in `why` at once
  // when no server answers, and after OpenTimeoutMs when the server does
  // not take the stream; then nothing is open. A server with no sink yet
  // takes the stream (it waits, paused, and plays once a sink appears).
  // Does nothing and returns true when already open.
  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override;

  // Monitor thread (not real-time); blocks until PipeWire's loop thread has
  // stopped and its data thread has let go of the stream (a render call in
  // progress returns first), also when the server has gone; it waits for
  // nothing from the server. Tears everything down (stream, connection,
  // context, threads), so the next Open starts from nothing; render is not
  // called once it returns. Does nothing when nothing is open.
  void Close() override;

  // Any thread; never blocks. True once the server has hung up (the core's
  // error EPIPE) or the stream has ended (its state ERROR or UNCONNECTED)
  // since Open; false again after Close.
  bool Failed() const override;

  // Monitor thread; takes the client's loop lock, which PipeWire's own
  // (non-real-time) loop thread holds only briefly. pw_stream_set_active:
  // an inactive stream is not scheduled (no render, no wake-up), and the
  // session manager may suspend the sink. Does nothing when nothing is open.
  void SetActive(bool active) override;

  // Any thread: "pipewire (native)".
  std::string Name() const override;

  // How long Open waits for the server to take the stream.
  static constexpr int OpenTimeoutMs = 2000;

 private:
  struct Connection;  // everything libpipewire, from Open to Close

  std::unique_ptr<Connection> connection_;  // monitor thread only
  std::atomic<bool> failed_{false};
};

}  // namespace tavlinor
