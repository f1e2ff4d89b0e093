#include "output_monitor.h"

#include <cstdio>
#include <utility>

#include "output_order.h"
#include "reconnect_policy.h"

namespace tavlinor {
namespace {

using Clock = ReconnectPolicy::Clock;

}  // namespace

OutputMonitor::OutputMonitor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source)
    : shared_(std::make_shared<Shared>()) {
  shared_->outputs = std::move(outputs);
  shared_->source = std::move(source);
  monitor_ = std::thread(&OutputMonitor::Monitor, shared_, periodFrames);
  std::unique_lock lock(shared_->lock);
  shared_->wake.wait_for(lock, StartPatience, [this] { return shared_->firstTried; });
}

OutputMonitor::~OutputMonitor() {
  std::unique_lock lock(shared_->lock);
  shared_->stopping = true;
  shared_->wake.notify_all();
  if (!shared_->wake.wait_for(lock, StopPatience, [this] { return shared_->done; })) {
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

void OutputMonitor::Wake(bool always) {
  // Under the lock, so that the monitor either sees `woken` before it waits
  // or is already waiting when told: no wake-up is lost.
  std::lock_guard lock(shared_->lock);
  if (!always && !shared_->asleep && IsOpen()) return;
  shared_->woken = true;
  shared_->wake.notify_all();
}

void OutputMonitor::Noticed(void* shared) {
  auto* s = static_cast<Shared*>(shared);
  std::lock_guard lock(s->lock);
  s->woken = true;
  s->wake.notify_all();
}

void OutputMonitor::Requested() {
  shared_->requested.store(true, std::memory_order_relaxed);
  shared_->idle.Requested();
  Wake(false);
}

void OutputMonitor::PointerEntered() {
  shared_->idle.PointerEntered();
  Wake(false);
}

void OutputMonitor::PointerLeft() {
  // The monitor may be waiting without a timeout (an output that reports
  // its own loss, the pointer inside): it must now count the quiet.
  shared_->idle.PointerLeft();
  Wake(true);
}

void OutputMonitor::Render(void* shared, std::span<float> out) {
  auto* s = static_cast<Shared*>(shared);
  s->renders.fetch_add(1, std::memory_order_relaxed);
  s->source->Render(out);
  s->idle.Rendered(out);
}

bool OutputMonitor::AnyMayOpen(const Shared& shared, std::size_t from, std::size_t to,
                               const std::string& lastOpened) {
  for (std::size_t i = from; i < to && i < shared.outputs.size(); ++i) {
    const AudioOutput& output = *shared.outputs[i];
    if (TriedAgain(output.Name(), lastOpened) && output.MayOpen()) return true;
  }
  return false;
}

std::size_t OutputMonitor::OpenOne(Shared& shared, int periodFrames, std::size_t from, std::size_t to, bool first,
                                   const std::string& lastOpened, std::string& why) {
  why.clear();
  for (std::size_t i = from; i < to && i < shared.outputs.size(); ++i) {
    AudioOutput& output = *shared.outputs[i];
    const std::string name = output.Name();
    if (!first && !TriedAgain(name, lastOpened)) continue;
    std::string reason;
    if (!output.MayOpen()) {
      reason = "its server is not running";
    } else {
      shared.source->ResumeAfterGap();
      if (output.Open(periodFrames, &OutputMonitor::Render, &shared, reason)) return i;
    }
    why += (why.empty() ? "" : "; ") + name + ": " + reason;
  }
  if (why.empty()) why = "no output to try";
  return None;
}

void OutputMonitor::Monitor(std::shared_ptr<Shared> shared, int periodFrames) {
  Shared& s = *shared;
  for (const std::unique_ptr<AudioOutput>& output : s.outputs) output->SetNotice(&OutputMonitor::Noticed, &s);
  const std::size_t count = s.outputs.size();
  ReconnectPolicy policy;
  AudioOutput* open = nullptr;  // the open output, s.outputs[openIndex]
  std::size_t openIndex = None;
  std::string lastOpened;
  IdleRule idle(Clock::now());
  const auto renders = [&] { return s.renders.load(std::memory_order_relaxed); };
  // Monitor thread, under the lock: the monitor sleeps with the output.
  const auto setAsleep = [&](bool asleep) {
    s.asleep = asleep;
    s.sleeping.store(asleep, std::memory_order_release);
  };

  std::unique_lock lock(s.lock);
  // The next look, unless `timed` is false: then only when woken.
  bool timed = true;
  Clock::time_point next = Clock::now();
  for (;;) {
    const auto due = [&] { return s.stopping || s.woken; };
    if (timed) {
      s.wake.wait_until(lock, next, due);
    } else {
      s.wake.wait(lock, due);
    }
    if (s.stopping) break;
    s.woken = false;
    s.looks.fetch_add(1, std::memory_order_relaxed);
    std::string say;  // for standard error, once the lock is let go

    // Only an open output sleeps.
    const Clock::time_point now = Clock::now();
    const bool idleAwake = idle.See(s.idle.Take(now));
    // An output whose loss a sleep would hide stays awake until it is judged.
    const bool sleepHeld = !idleAwake && open != nullptr && !s.asleep && !policy.MaySleep(now, open->ReportsLoss());
    const bool awake = idleAwake || open == nullptr || sleepHeld;
    bool waking = false;
    if (awake == s.asleep) {
      // Set before the lock is let go: an entry meanwhile finds the monitor
      // asleep and wakes it again.
      setAsleep(!awake);
      if (!awake) {
        lock.unlock();
        open->SetActive(false);
        s.source->FreeReleased();
        lock.lock();
        timed = false;
        continue;
      }
      // Woken: not judged by the calls it could not make while asleep.
      waking = true;
      policy.Resumed(now, renders());
    }

    ReconnectPolicy::Look look;
    look.now = now;
    look.failed = open != nullptr && open->Failed();
    look.callbacks = renders();
    look.requested = s.requested.exchange(false, std::memory_order_relaxed);
    // A sleeping output renders nothing: only its own word counts.
    look.reportsLoss = open != nullptr && (s.asleep || open->ReportsLoss());
    look.mayOpen = open == nullptr && AnyMayOpen(s, 0, count, lastOpened);
    look.better = open != nullptr && !s.asleep && openIndex > 0 && AnyMayOpen(s, 0, openIndex, lastOpened);
    look.quiet = waking || now - idle.LastActivity() >= ReturnQuiet;
    const ReconnectPolicy::Verdict verdict = policy.See(look);

    const std::string looked = lastOpened;  // the output this look judged
    if (verdict.notice == ReconnectPolicy::Notice::Lost) {
      say += std::string("tavlinor: audio device lost (") +
             (look.failed ? "the output reports it gone" : "it stopped asking for sound") +
             "); the instrument stays silent until it is back\n";
    }
    if (verdict.action == ReconnectPolicy::Action::Close) {
      s.open.store(false, std::memory_order_release);
      policy.Closed();
      setAsleep(false);
      AudioOutput* closing = std::exchange(open, nullptr);
      openIndex = None;
      lock.unlock();
      closing->Close();
      lock.lock();
    } else if (verdict.action == ReconnectPolicy::Action::Open) {
      const bool first = policy.FirstAttempt();
      std::string why;
      lock.unlock();
      const std::size_t opened = OpenOne(s, periodFrames, 0, count, first, lastOpened, why);
      lock.lock();
      if (opened != None) {
        open = s.outputs[opened].get();
        openIndex = opened;
        lastOpened = open->Name();
        policy.Opened(Clock::now(), renders());
        s.open.store(true, std::memory_order_release);
        // The time without an output was not quiet: the sound in progress
        // gets QuietLimit to be heard again before the output may sleep.
        if (!first) s.idle.Requested();
      } else if (policy.OpenFailed(Clock::now()) == ReconnectPolicy::Notice::NoDevice) {
        say += "tavlinor: no audio device (" + why + "); the instrument stays silent until one appears\n";
      }
      if (first) {
        s.firstTried = true;
        s.wake.notify_all();
      }
    } else if (verdict.action == ReconnectPolicy::Action::Return) {
      // Nothing sounds: close the output that plays, open the first earlier
      // one that may open, and when none does, the one that played again.
      const std::size_t was = openIndex;
      AudioOutput* closing = open;
      std::string why;
      lock.unlock();
      closing->Close();
      std::size_t opened = OpenOne(s, periodFrames, 0, was, false, lastOpened, why);
      if (opened == None) opened = OpenOne(s, periodFrames, was, count, false, lastOpened, why);
      lock.lock();
      if (opened != None) {
        open = s.outputs[opened].get();
        openIndex = opened;
        lastOpened = open->Name();
        if (opened < was) {
          policy.Returned(Clock::now(), renders());
        } else {
          policy.ReturnFailed(Clock::now(), renders());
        }
      } else {
        open = nullptr;
        openIndex = None;
        s.open.store(false, std::memory_order_release);
        if (policy.Dropped(Clock::now()) == ReconnectPolicy::Notice::Lost) {
          say += "tavlinor: audio device lost (" + why + "); the instrument stays silent until it is back\n";
        }
      }
    } else if (waking) {
      lock.unlock();
      open->SetActive(true);
      lock.lock();
      policy.Resumed(Clock::now(), renders());
    }
    if (verdict.notice == ReconnectPolicy::Notice::Back) {
      say += "tavlinor: audio device back (" + looked + ")\n";
    }

    // When to look next, if nothing wakes the monitor before.
    const Clock::time_point after = Clock::now();
    timed = false;
    const auto lookBy = [&](Clock::time_point at) {
      if (!timed || at < next) next = at;
      timed = true;
    };
    if (verdict.action == ReconnectPolicy::Action::Close) {
      lookBy(after);  // open another at once
    } else if (open == nullptr) {
      if (policy.Wanted()) lookBy(after + ReconnectPolicy::RetryInterval);
    } else if (!s.asleep) {
      if (!open->ReportsLoss() || policy.BackPending()) {
        lookBy(after + LookInterval);
      } else if (openIndex > 0) {
        lookBy(after + ReturnLookInterval);
      }
      // A held sleep is looked at again with the render calls, not at once.
      if (const auto sleepAt = idle.SleepAt()) lookBy(sleepHeld ? after + LookInterval : *sleepAt);
    }

    const bool tend = open != nullptr && !s.asleep;
    lock.unlock();
    if (tend) open->Tend();
    s.source->FreeReleased();
    if (!say.empty()) std::fputs(say.c_str(), stderr);
    lock.lock();
  }

  // Stopping: whatever is open closes here, and the outputs end on this
  // thread, as they were opened.
  s.open.store(false, std::memory_order_release);
  lock.unlock();
  if (open != nullptr) open->Close();
  s.outputs.clear();
  s.source->FreeReleased();
  lock.lock();
  s.done = true;
  s.wake.notify_all();
}

}  // namespace tavlinor
