// The player's way to the speakers on a PipeWire server, through
// libpipewire itself: one stream into the default sink whose frames are
// rendered inside the graph's cycle, on PipeWire's data thread, which the
// client's real-time module raises to SCHED_FIFO where it may.
//
// Why not through SDL's backends: SDL's PipeWire stream is an asynchronous
// node, rendered on a normal-priority thread and played one graph cycle
// later; this one is scheduled with the sink (PW_STREAM_FLAG_RT_PROCESS), so
// a frame rendered in a cycle is played in that cycle.
//
// One PipeWire client for the program's life: the loop thread and the
// context (whose making loads the real-time module, which may ask RTKit or
// the realtime portal for priority: a budget shared by all of the user's
// programs) are made at the first Open that finds a server and kept until
// the output is destroyed. Close ends only the connection (the core) and the
// stream; an Open after it connects again on the same context. While open,
// the output also watches the sinks its stream plays into, and re-arms the
// stream when one comes back from a suspend (Rearms).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_output.h"
#include "output_times.h"

struct spa_buffer;

namespace tavlinor {

class PipeWireOutput final : public AudioOutput {
 public:
  // Any thread; never blocks. Makes nothing yet.
  PipeWireOutput();
  // Monitor thread; blocks as Close does, then until PipeWire's loop thread
  // has stopped and the context is gone.
  ~PipeWireOutput() override;
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  // Monitor thread (not real-time); blocks for at most about OpenTimeout (output_times.h)
  // once the client exists (making it, the first time, may take as long as
  // the real-time module's request to RTKit). Returns false at once, making
  // nothing, when MayOpen is false. Otherwise makes the client if it is not
  // made yet, connects to the server and plays one stream into its default
  // sink: OutputFormat, a quantum of `periodFrames` asked for (node.latency),
  // `render` called on PipeWire's data thread for exactly the frames each
  // graph cycle asks for. Returns false with the reason in `why` at once
  // when no server answers, and after OpenTimeout when the server does
  // not take the stream; then nothing but the client is open. A server with
  // no sink yet takes the stream (it waits, paused, and plays once a sink
  // appears). Does nothing and returns true when already open.
  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override;

  // Monitor thread (not real-time); takes the client's loop lock, and blocks
  // until the data thread has let go of the stream (a render call in
  // progress returns first), also when the server has gone; it waits for
  // nothing from the server. Ends the stream and the connection; the
  // client (loop thread and context) stays for the next Open. Render is not
  // called once it returns. Does nothing when nothing is open.
  void Close() override;

  // Any thread; never blocks. True once, since Open, the server has said
  // that the stream is gone: the core's error EPIPE (the server hung up),
  // the stream's state ERROR, or UNCONNECTED (which is also what the stream
  // turns to when the server removes its node); or once the server has not
  // answered a round trip within RoundTripLimit (see below). Never because
  // the stream has not rendered: a stream that waits for a sink (none yet,
  // suspended, resuming slowly) is waiting. False again after Close.
  bool Failed() const override;

  // The server tells of a loss (Failed); a pause in the render calls is not one.
  bool ReportsLoss() const override { return true; }

  // Any thread; never blocks: a stat of each path where libpipewire would
  // look for the server's socket (ServerSocketPaths), no connection. True
  // when one of them is a socket, or when the name is one a stat cannot
  // judge (an abstract socket, a list of names).
  bool MayOpen() const override;

  // Monitor thread, before the first Open. The notice is sent from
  // PipeWire's loop thread (normal priority), with the client's loop lock
  // held, once per open stream, when Failed turns true; never during Open
  // or Close. So it must return soon and must not call into this output
  // (SetActive, Close and Open take that lock); taking a lock of the
  // caller's own briefly is fine as long as the caller never holds that
  // lock while calling into this output.
  void SetNotice(NoticeFunction notice, void* context) override;

  // Monitor thread; takes the client's loop lock, which PipeWire's own
  // (non-real-time) loop thread holds only briefly. pw_stream_set_active:
  // an inactive stream is not scheduled (no render, no wake-up), and the
  // session manager may suspend the sink. Inactive, the output also stops
  // its liveness check, so a sleeping output costs no wake-up at all.
  // Does nothing when nothing is open.
  void SetActive(bool active) override;

  // Any thread: "pipewire (native)".
  std::string Name() const override;

  // Any thread: whether the loss was the server not answering a round trip
  // within RoundTripLimit (the liveness check, LivenessCheck below).
  bool Unanswered() const override;

  // Any thread: how often, over the output's life, the stream has been
  // re-armed (made inactive and active again) because a sink it plays into
  // came back from a suspend that befell it while the stream was active;
  // see OnSinkInfo in pipewire_output.cpp for why.
  int Rearms() const;

 private:
  struct Client;      // loop thread and context: first Open to destruction
  struct Connection;  // core, stream and liveness check: Open to Close

  // Open's steps, on the monitor thread; each returns false with the reason
  // in `why`, leaving what it made for Close to end.
  bool MakeClient(std::string& why);
  bool Connect(std::string& why);
  bool MakeStream(std::string& why);
  bool WaitForStream(std::string& why);

  std::unique_ptr<Client> client_;          // monitor thread only
  std::unique_ptr<Connection> connection_;  // monitor thread only
  std::atomic<bool> failed_{false};
  std::atomic<bool> unanswered_{false};  // set before failed_, when that is why
  std::atomic<int> rearms_{0};
  NoticeFunction notice_ = nullptr;
  void* noticeContext_ = nullptr;
};

// The liveness check's rule, on PipeWire's loop thread while the stream is
// open and active; pure, told what happened. Every CheckInterval it reads a
// counter of graph cycles that the data thread bumps; while the cycles move
// it does nothing more. When they have not moved for a whole interval (the
// server stalls, or the stream waits for a sink), it asks the server for a
// round trip (pw_core_sync) and counts the stream lost if no answer comes
// within RoundTripLimit; an answer makes the next check come CheckInterval
// later, as usual. So a server that stops answering is given up on
// FrozenServerPatience to CheckInterval more after the last cycle, while a
// shorter stall (a loaded or resuming machine: a 3.5 s freeze of the daemon
// has been seen) is ridden out with the stream intact: the server comes back
// with the same stream, and rebuilding it would reach the same stalled
// server. Cost: one timer wake-up of the loop thread every CheckInterval
// (0.5 a second, beside the graph's 187.5 at 256 frames); while the stream
// waits for a sink, a round trip with it (one more wake-up for the answer);
// nothing at all while inactive.
class LivenessCheck {
 public:
  enum class Step {
    Wait,    // arm the timer `after` from now
    Ask,     // ask for a round trip, and arm the timer `after` from now
    GiveUp,  // the server does not answer: the stream is lost
  };
  struct Next {
    Step step = Step::Wait;
    std::chrono::milliseconds after{};
    bool operator==(const Next&) const = default;
  };
  // The check starts (the stream is active), with the cycles so far.
  Next Start(std::uint64_t cycles);
  // The timer fired; `cycles` is the counter now.
  Next Timer(std::uint64_t cycles);
  // The round trip asked for was answered.
  Next Answered();
  bool Asking() const { return asking_; }

 private:
  std::uint64_t seen_ = 0;
  bool asking_ = false;
};

// The liveness check carried out: the rule (LivenessCheck) with its one
// timer and its round trip, through what the connection does (Effects: on
// PipeWire, a loop timer and pw_core_sync). Runs from Start to Stop, and
// stops by itself when it gives up. On PipeWire's loop thread or, under the
// loop lock, the monitor thread; never blocks. Pure but for its effects, so
// that tests step it on a virtual clock.
class LivenessWatch {
 public:
  class Effects {
   public:
    // Arms the one timer `after` from now (zero: disarms it); it calls
    // Timer when it fires.
    virtual void Arm(std::chrono::milliseconds after) = 0;
    // Asks the server for a round trip; gives the number Answered is told.
    virtual int Ask() = 0;
    // The server did not answer: the stream is lost.
    virtual void GiveUp() = 0;

   protected:
    ~Effects() = default;
  };
  explicit LivenessWatch(Effects& effects) : effects_(effects) {}
  LivenessWatch(const LivenessWatch&) = delete;
  LivenessWatch& operator=(const LivenessWatch&) = delete;

  // The stream is active, with the graph cycles so far.
  void Start(std::uint64_t cycles);
  // The stream is inactive or lost: disarms the timer, forgets the question.
  void Stop();
  // The timer fired; `cycles` is the counter now.
  void Timer(std::uint64_t cycles);
  // The server answered round trip `seq` (the check's own, or another).
  void Answered(int seq);

 private:
  void Follow(LivenessCheck::Next next);

  Effects& effects_;
  LivenessCheck check_;
  bool running_ = false;
  int pending_ = -1;  // the round trip asked for and not yet answered
};

// The configuration the client's context is made with, by libpipewire's
// version at run time ("major.minor.micro", as pw_get_library_version
// gives it): "client.conf" from 1.3.81 on, where that file gives the data
// thread real-time priority itself (and the older name would only add a
// warning); "client-rt.conf" before, where only that one loads the
// real-time module. A version it cannot read gets "client-rt.conf", which
// every version still accepts. Pure.
const char* ClientConfigFor(std::string_view libraryVersion);

// What libpipewire reads to find its server when the program names none.
struct ServerLookup {
  const char* remote = nullptr;              // PIPEWIRE_REMOTE
  const char* pipewireRuntimeDir = nullptr;  // PIPEWIRE_RUNTIME_DIR
  const char* xdgRuntimeDir = nullptr;       // XDG_RUNTIME_DIR
  const char* userProfile = nullptr;         // USERPROFILE
  std::string_view systemDir = "/run/pipewire";
};

// The paths where libpipewire's native protocol looks for the server's
// socket, in its order: the name is PIPEWIRE_REMOTE unless that is unset or
// empty, else "pipewire-0"; an absolute name is the path itself; otherwise
// the name in the first of PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR and
// USERPROFILE that is set, then in the system folder. Nothing (no paths to
// look at) for names a stat cannot judge: an abstract socket ("@...") or a
// list of names ("[...]", which newer versions take). Pure.
std::optional<std::vector<std::string>> ServerSocketPaths(const ServerLookup& lookup);

// PipeWire's data thread, once per graph cycle: fills the buffer's first
// data with what `render` gives for the frames asked for (`requested`, or
// `periodFrames` when the server asks for no number; never more than the
// data holds), and always sets its chunk (size 0 when there is nothing to
// fill). Returns the frames rendered. Touches nothing but the buffer. Real-time.
std::uint32_t FillBuffer(spa_buffer* buffer, std::uint64_t requested, std::uint32_t periodFrames,
                         RenderFunction render, void* context);

}  // namespace tavlinor
