/*
 * Runs an OutputExecutor's looks on a thread of its own. The thread waits under the executor's
 * lock until a look is due, is asked for, or stopping is set; then it looks, and writes the look's
 * lines to standard error with the lock let go. The constructor and the thread each hold Running
 * through a shared pointer, so a detached thread keeps what it uses alive.
 */
#include "output_monitor.h"

#include <cstdio>
#include <utility>

#include "output_times.h"

namespace tavlinor {

using output_times::StartPatience;
using output_times::StopPatience;

OutputMonitor::OutputMonitor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source,
                             std::shared_ptr<const OutputClock> clock)
    : running_(std::make_shared<Running>(std::move(outputs), periodFrames, std::move(source), std::move(clock))) {
  monitor_ = std::thread(&OutputMonitor::Monitor, running_);
  OutputExecutor& x = running_->executor;
  std::unique_lock lock(x.Lock());
  // Waits at most StartPatience for the first open attempt to end, and returns either way.
  running_->clock->Wait(lock, x.Wakes(), running_->clock->Now() + StartPatience, [&] { return x.FirstTried(); });
}

OutputMonitor::~OutputMonitor() {
  OutputExecutor& x = running_->executor;
  std::unique_lock lock(x.Lock());
  running_->stopping = true;
  x.Wakes().notify_all();
  // Only the thread sets `done`, after Stop, under the lock, so a true result means every output
  // is closed.
  if (!running_->clock->Wait(lock, x.Wakes(), running_->clock->Now() + StopPatience,
                             [this] { return running_->done; })) {
    // Held up in an output's open or close: leave it, with what it shares.
    // Closing anything now would wait for the same driver or server.
    lock.unlock();
    monitor_.detach();
    std::fputs("tavlinor: the audio output does not answer; leaving it\n", stderr);
    return;
  }
  lock.unlock();
  monitor_.join();
}

void OutputMonitor::Monitor(std::shared_ptr<Running> running) {
  OutputExecutor& x = running->executor;
  std::unique_lock lock(x.Lock());
  for (;;) {
    running->clock->Wait(lock, x.Wakes(), x.NextLook(), [&] { return running->stopping || x.Woken(); });
    if (running->stopping) break;
    const std::string say = x.Look(lock);
    if (!say.empty()) {
      lock.unlock();
      std::fputs(say.c_str(), stderr);
      lock.lock();
    }
  }
  x.Stop(lock);
  running->done = true;
  x.Wakes().notify_all();
}

}  // namespace tavlinor
