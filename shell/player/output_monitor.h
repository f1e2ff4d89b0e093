// Keeps one output to the speakers open for the sample player, as
// OutputRules (output_rules.h) decides: the monitor is its executor. On a
// thread of its own it looks when the rules say their time comes or when
// something wakes it (an entry, an exit, a request, an output's notice),
// tells the rules what it sees, and carries out what they answer: opens,
// closes, puts to sleep, wakes and goes back to a better output, and writes
// the rules' lines to standard error. It owns no rule of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "idle_signals.h"

namespace tavlinor {

class OutputMonitor {
 public:
  using Outputs = std::vector<std::unique_ptr<AudioOutput>>;

  // Event thread. Starts the monitor thread, which owns `outputs` from then
  // on, and waits until its first attempt to open one of them (in order, the
  // first that opens) has ended, or for StartPatience at most; may block
  // that long. Every open, the first included, goes through the same
  // function on the monitor thread, which tries no output whose MayOpen says
  // it cannot.
  //
  // The monitor looks at OutputRules::NextLook, and otherwise only when
  // woken: by an exit (always: the quiet starts), by an output's notice
  // (SetNotice), and by an entry or a request while it has no output or its
  // output sleeps. A look costs a few atomic loads, the outputs' MayOpen
  // when the rules need to know, and the open output's Tend.
  //
  // A return to an earlier output opens that one first, while the output
  // that plays goes on playing (the new one renders silence until it takes
  // over), and closes the old one only once the new one plays: a note asked
  // for while the open takes its time is heard. One output renders the
  // source at a time.
  //
  // It writes to standard error only with its lock released.
  OutputMonitor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source);
  // Event thread. Stops the monitor, which closes the open output (waiting
  // for a render in progress to end) and destroys the outputs. A monitor
  // held up in an output's open or close is given StopPatience, then left
  // behind: it keeps the outputs and the source alive until the call
  // returns, if ever, so an output that still renders finds them there.
  ~OutputMonitor();
  OutputMonitor(const OutputMonitor&) = delete;
  OutputMonitor& operator=(const OutputMonitor&) = delete;

  // Any thread. Whether an output is open and meant to play.
  bool IsOpen() const { return shared_->open.load(std::memory_order_acquire); }
  // Event thread, or a loader thread as it hands a sound over; waits at most
  // for the monitor's look in progress (a few atomic loads), never for an
  // output. Says that sound was requested: without an output, or with a
  // sleeping one, the monitor looks at once.
  void Requested();
  // Event thread; wait as Requested does. The pointer entered the window
  // (the monitor looks at once as for a request) or left it (the monitor
  // looks at once, to count the quiet).
  void PointerEntered();
  void PointerLeft();

  // For tests. Whether the monitor has put its output to sleep. Any thread;
  // never blocks. (How often it looks is the rules': output_rules_test.)
  bool Asleep() const { return shared_->sleeping.load(std::memory_order_acquire); }

 private:
  // What the monitor thread, the event thread and the open output share.
  // The monitor thread holds `lock` whenever it touches the rest, and lets
  // go of it only to wait and while an output opens, closes, sleeps, wakes
  // or is tended, which may block.
  struct Shared;
  // What an output's render function is given: which output it is.
  struct Route {
    Shared* shared;
    std::size_t index;
  };
  static constexpr std::size_t None = static_cast<std::size_t>(-1);
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    bool firstTried = false;  // the first attempt to open has ended
    bool stopping = false;    // the destructor asks the monitor to end
    bool done = false;        // the monitor has ended
    bool woken = false;       // an entry, an exit, a request or a notice needs the monitor now
    bool asleep = false;      // the output sleeps, or is about to (under `lock`)

    IdleSignals idle;  // the event thread and the render thread tell, the monitor takes
    std::atomic<bool> sleeping{false};  // `asleep`, for Asleep()

    std::atomic<bool> open{false};
    std::atomic<std::uint64_t> renders{0};  // of the output that plays
    // Which output renders the source (None: none); the others render
    // silence. And whether a render of the source is in progress: during a
    // switch two outputs run, and only one may render the source at a time.
    std::atomic<std::size_t> playing{None};
    std::atomic_flag rendering;

    Outputs outputs;            // the monitor thread's
    std::vector<Route> routes;  // one per output, made before the monitor starts
    std::shared_ptr<OutputSource> source;
  };

  // Event thread: under the lock, wakes the monitor when `always`, when it
  // sleeps, or when no output is open.
  void Wake(bool always);
  // The open output's notice (AudioOutput::NoticeFunction): wakes the
  // monitor, which then finds Failed true.
  static void Noticed(void* shared);
  // An output's real-time thread (its Route): when it is the one that
  // plays, counts the call, renders the source, and tells the idle signals
  // whether the block was silent; otherwise renders silence.
  static void Render(void* route, std::span<float> out);
  // Monitor thread, without the lock: the one way an output opens, the
  // first time and every time after. Tries the outputs from index `from` up
  // to `to` in order (after the first attempt, only those TriedAgain keeps;
  // never one whose MayOpen says no) and gives the index of the first that
  // opens, or None with each one's reason in `why`. `playAtOnce`: no other
  // output runs, so the one being opened renders the source from its first
  // call. May block as long as an output's open does.
  static std::size_t OpenOne(Shared& shared, int periodFrames, std::size_t from, std::size_t to, bool first,
                             bool playAtOnce, const std::string& lastOpened, std::string& why);
  // Monitor thread; never blocks (a MayOpen per output). Whether one of the
  // outputs from `from` up to `to` that may be tried again may open now.
  static bool AnyMayOpen(const Shared& shared, std::size_t from, std::size_t to, const std::string& lastOpened);
  // The monitor thread: looks, and carries out what OutputRules answers.
  static void Monitor(std::shared_ptr<Shared> shared, int periodFrames);

  std::shared_ptr<Shared> shared_;
  std::thread monitor_;
};

}  // namespace tavlinor
