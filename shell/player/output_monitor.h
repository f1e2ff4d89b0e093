// Keeps one output to the speakers open for the sample player, as
// OutputRules (output_rules.h) decides. On a thread of its own it waits
// until the rules' time comes or something asks for a look (an entry, an
// exit, a request, an output's notice), has OutputExecutor
// (output_executor.h) look and carry out what the rules answer (opens,
// closes, puts to sleep, wakes and goes back to a better output), and
// writes the rules' lines to standard error. It owns no rule of its own.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "output_clock.h"
#include "output_executor.h"

namespace tavlinor {

class OutputMonitor {
 public:
  using Outputs = OutputExecutor::Outputs;

  // Event thread. Starts the monitor thread, which owns `outputs` from then
  // on, and waits until its first attempt to open one of them (in order, the
  // first that opens) has ended, or for StartPatience at most; may block
  // that long. Every open, the first included, goes through the same
  // function on the monitor thread, which tries no output whose MayOpen says
  // it cannot.
  //
  // The monitor looks at OutputRules::NextLook, and otherwise when asked
  // (OutputRules::LooksAtOnce). A look costs a few atomic loads, the
  // outputs' MayOpen when the rules ask (OutputRules::Asks), and the open
  // output's Tend.
  //
  // A return to an earlier output opens that one first, while the output
  // that plays goes on playing (the new one renders silence until it takes
  // over), and hands the sound over at its first silent block: a note asked
  // for while the open takes its time is heard, and goes on where it is.
  // One output renders the source at a time.
  //
  // It writes to standard error only with its lock released.
  //
  // `clock` is the one the rules go by (a test's, in tests), the start and
  // stop patience included.
  OutputMonitor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source,
                std::shared_ptr<const OutputClock> clock = OutputClock::Steady());
  // Event thread. Stops the monitor, which closes the open output (waiting
  // for a render in progress to end) and destroys the outputs. A monitor
  // held up in an output's open or close is given StopPatience, then left
  // behind: it keeps the outputs and the source alive until the call
  // returns, if ever, so an output that still renders finds them there.
  ~OutputMonitor();
  OutputMonitor(const OutputMonitor&) = delete;
  OutputMonitor& operator=(const OutputMonitor&) = delete;

  // Any thread. Whether an output is open and meant to play.
  bool IsOpen() const { return running_->executor.IsOpen(); }
  // Event thread, or a loader thread as it hands a sound over; waits at most
  // for the monitor's look in progress (a few atomic loads), never for an
  // output. Says that sound was requested: without an output, or with a
  // sleeping one, the monitor looks at once.
  void Requested() { running_->executor.Requested(); }
  // Event thread; wait as Requested does. The pointer entered the window
  // (the monitor looks at once as for a request) or left it (the monitor
  // looks at once, to count the quiet).
  void PointerEntered() { running_->executor.PointerEntered(); }
  void PointerLeft() { running_->executor.PointerLeft(); }

  // For tests. Whether the monitor has put its output to sleep. Any thread;
  // never blocks. (How often it looks is the rules': output_rules_test.)
  bool Asleep() const { return running_->executor.Asleep(); }

 private:
  // What the monitor thread shares with the event thread (and, through the
  // executor, with the outputs): the monitor thread keeps it alive, so that
  // a monitor left behind in an output's open or close finds it there.
  struct Running {
    Running(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source,
            std::shared_ptr<const OutputClock> theClock)
        : clock(std::move(theClock)), executor(std::move(outputs), periodFrames, std::move(source), *clock) {}
    std::shared_ptr<const OutputClock> clock;
    OutputExecutor executor;
    // Under the executor's lock.
    bool stopping = false;  // the destructor asks the monitor to end
    bool done = false;      // the monitor has ended
  };

  // The monitor thread: waits for a look to be due (OutputExecutor), has
  // the executor look and act, and writes its lines with the lock let go.
  static void Monitor(std::shared_ptr<Running> running);

  std::shared_ptr<Running> running_;
  std::thread monitor_;
};

}  // namespace tavlinor
