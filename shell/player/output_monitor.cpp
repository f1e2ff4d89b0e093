#include "output_monitor.h"

#include <cstdio>
#include <utility>

#include "device_watch.h"

namespace tavlinor {
namespace {

using Clock = DeviceWatch::Clock;

// How often the monitor looks at the output. Well inside StallLimit, and
// cheap: a few atomic loads ten times a second.
constexpr std::chrono::milliseconds LookInterval{100};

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
    monitor_.detach();
    std::fprintf(stderr, "tavlinor: the audio output does not answer; leaving it\n");
    return;
  }
  lock.unlock();
  monitor_.join();
}

void OutputMonitor::Wake(bool ifClosed) {
  // Under the lock, so that the monitor either sees `woken` before it waits
  // or is already waiting when told: no wake-up is lost.
  std::lock_guard lock(shared_->lock);
  if (!shared_->asleep && !(ifClosed && !IsOpen())) return;
  shared_->woken = true;
  shared_->wake.notify_all();
}

void OutputMonitor::Requested() {
  shared_->requested.store(true, std::memory_order_relaxed);
  shared_->idle.Requested();
  Wake(true);
}

void OutputMonitor::PointerEntered() {
  shared_->idle.PointerEntered();
  Wake(false);
}

void OutputMonitor::PointerLeft() { shared_->idle.PointerLeft(); }

void OutputMonitor::Render(void* shared, std::span<float> out) {
  auto* s = static_cast<Shared*>(shared);
  s->renders.fetch_add(1, std::memory_order_relaxed);
  s->source->Render(out);
  s->idle.Rendered(out);
}

AudioOutput* OutputMonitor::OpenOne(Shared& shared, int periodFrames, bool first, const std::string& lastOpened,
                                    std::string& why) {
  why.clear();
  for (const std::unique_ptr<AudioOutput>& output : shared.outputs) {
    const std::string name = output->Name();
    if (!first && !TriedAgain(name, lastOpened)) continue;
    shared.source->Opening();
    std::string reason;
    if (output->Open(periodFrames, &OutputMonitor::Render, &shared, reason)) return output.get();
    why += (why.empty() ? "" : "; ") + name + ": " + reason;
  }
  if (why.empty()) why = "no output to try";
  return nullptr;
}

void OutputMonitor::Monitor(std::shared_ptr<Shared> shared, int periodFrames) {
  Shared& s = *shared;
  DeviceWatch watch;
  AudioOutput* open = nullptr;  // the open output, one of s.outputs
  std::string lastOpened;
  IdleRule idle(Clock::now());
  std::unique_lock lock(s.lock);
  for (bool firstLook = true;; firstLook = false) {
    if (s.asleep) {
      // Nothing to look at until somebody may play: no timeout.
      s.wake.wait(lock, [&] { return s.stopping || s.woken; });
    } else if (!firstLook) {
      s.wake.wait_for(lock, LookInterval, [&] { return s.stopping || s.woken; });
    }
    if (s.stopping) break;
    s.woken = false;
    s.looks.fetch_add(1, std::memory_order_relaxed);

    // Only an open output sleeps (see the constructor's comment).
    const bool awake = idle.See(s.idle.Take(Clock::now())) || open == nullptr;
    if (awake != !s.asleep) {
      // Set before the lock is let go: an entry meanwhile finds the monitor
      // asleep and wakes it again.
      s.asleep = !awake;
      s.sleeping.store(s.asleep, std::memory_order_release);
      lock.unlock();
      if (open != nullptr) open->SetActive(awake);
      if (!awake) s.source->Tidy();
      lock.lock();
      if (!awake) continue;
      watch.Resumed(Clock::now(), s.renders.load(std::memory_order_relaxed));
    }

    DeviceWatch::Look look;
    look.now = Clock::now();
    look.failed = open != nullptr && open->Failed();
    look.callbacks = s.renders.load(std::memory_order_relaxed);
    look.requested = s.requested.exchange(false, std::memory_order_relaxed);
    const DeviceWatch::Verdict verdict = watch.See(look);

    if (verdict.notice == DeviceWatch::Notice::Lost) {
      std::fprintf(stderr, "tavlinor: audio device lost (%s); the instrument stays silent until it is back\n",
                   look.failed ? "the output reports it gone" : "it stopped asking for sound");
    }
    if (verdict.action == DeviceWatch::Action::Close) {
      s.open.store(false, std::memory_order_release);
      watch.Closed();
      AudioOutput* closing = std::exchange(open, nullptr);
      lock.unlock();
      closing->Close();
      lock.lock();
    } else if (verdict.action == DeviceWatch::Action::Open) {
      const bool first = watch.FirstAttempt();
      std::string why;
      lock.unlock();
      AudioOutput* opened = OpenOne(s, periodFrames, first, lastOpened, why);
      const std::string name = opened ? opened->Name() : "";
      lock.lock();
      if (opened != nullptr) {
        open = opened;
        lastOpened = name;
        watch.Opened(Clock::now(), s.renders.load(std::memory_order_relaxed));
        s.open.store(true, std::memory_order_release);
      } else if (watch.OpenFailed(Clock::now()) == DeviceWatch::Notice::NoDevice) {
        std::fprintf(stderr, "tavlinor: no audio device (%s); the instrument stays silent until one appears\n",
                     why.c_str());
      }
      if (first) {
        s.firstTried = true;
        s.wake.notify_all();
      }
    }
    if (verdict.notice == DeviceWatch::Notice::Back) {
      std::fprintf(stderr, "tavlinor: audio device back (%s)\n", lastOpened.c_str());
    }

    lock.unlock();
    if (open != nullptr) open->Tend();
    s.source->Tidy();
    lock.lock();
  }

  // Stopping: whatever is open closes here, and the outputs end on this
  // thread, as they were opened.
  s.open.store(false, std::memory_order_release);
  lock.unlock();
  if (open != nullptr) open->Close();
  s.outputs.clear();
  s.source->Tidy();
  lock.lock();
  s.done = true;
  s.wake.notify_all();
}

}  // namespace tavlinor
