#include "output_monitor.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "output_order.h"
#include "output_rules.h"
#include "output_times.h"

namespace tavlinor {
namespace {

using Clock = OutputRules::Clock;
using output_times::StartPatience;
using output_times::StopPatience;

}  // namespace

OutputMonitor::OutputMonitor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source)
    : shared_(std::make_shared<Shared>()) {
  shared_->outputs = std::move(outputs);
  shared_->source = std::move(source);
  for (std::size_t i = 0; i < shared_->outputs.size(); ++i) shared_->routes.push_back({shared_.get(), i});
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

void OutputMonitor::Render(void* route, std::span<float> out) {
  const auto* r = static_cast<Route*>(route);
  Shared* s = r->shared;
  // Acquire: a switch (`playing`) is seen with all that the monitor did
  // before it; the flag hands the source from one output's thread to the
  // next.
  if (s->playing.load(std::memory_order_acquire) != r->index ||
      s->rendering.test_and_set(std::memory_order_acquire)) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  s->renders.fetch_add(1, std::memory_order_relaxed);
  s->source->Render(out);
  s->idle.Rendered(out);
  s->rendering.clear(std::memory_order_release);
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
                                   bool playAtOnce, const std::string& lastOpened, std::string& why) {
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
      // With no other output running, the one that opens renders the
      // source from its first call (a driver may fill its buffer as it opens).
      if (playAtOnce) shared.playing.store(i, std::memory_order_release);
      if (output.Open(periodFrames, &OutputMonitor::Render, &shared.routes[i], reason)) return i;
    }
    why += (why.empty() ? "" : "; ") + name + ": " + reason;
  }
  if (playAtOnce) shared.playing.store(None, std::memory_order_release);
  if (why.empty()) why = "no output to try";
  return None;
}

void OutputMonitor::Monitor(std::shared_ptr<Shared> shared, int periodFrames) {
  Shared& s = *shared;
  for (const std::unique_ptr<AudioOutput>& output : s.outputs) output->SetNotice(&OutputMonitor::Noticed, &s);
  const std::size_t count = s.outputs.size();
  OutputRules rules(Clock::now());
  AudioOutput* open = nullptr;  // the open output, s.outputs[rules.Index()]
  std::string lastOpened;       // its name, or the last one's
  const auto renders = [&] { return s.renders.load(std::memory_order_relaxed); };
  // Monitor thread, under the lock: the output sleeps, or wakes. Set before
  // the lock is let go to call the output: an entry meanwhile finds the
  // monitor asleep and wakes it again.
  const auto setAsleep = [&](bool asleep) {
    s.asleep = asleep;
    s.sleeping.store(asleep, std::memory_order_release);
  };
  // Monitor thread, under the lock: `index` plays from now on.
  const auto play = [&](std::size_t index) {
    open = index == None ? nullptr : s.outputs[index].get();
    if (open != nullptr) lastOpened = open->Name();
    s.playing.store(index, std::memory_order_release);
    s.open.store(open != nullptr, std::memory_order_release);
  };

  std::unique_lock lock(s.lock);
  std::optional<Clock::time_point> next = Clock::now();
  for (;;) {
    const auto due = [&] { return s.stopping || s.woken; };
    if (next) {
      s.wake.wait_until(lock, *next, due);
    } else {
      s.wake.wait(lock, due);
    }
    if (s.stopping) break;
    s.woken = false;
    std::string say;  // for standard error, once the lock is let go

    OutputRules::Look look;
    look.now = Clock::now();
    look.user = s.idle.Take(look.now);
    look.renders = renders();
    if (open != nullptr) {
      look.failed = open->Failed();
      look.unanswered = look.failed && open->Unanswered();
      look.better = rules.Index() > 0 && AnyMayOpen(s, 0, rules.Index(), lastOpened);
    } else if (rules.Now() == OutputRules::State::Closed) {
      look.mayOpen = AnyMayOpen(s, 0, count, lastOpened);
    }
    const std::string looked = lastOpened;  // the output this look judged
    OutputRules::Answer answer = rules.See(look);
    for (;;) {
      say += OutputRules::Line(answer.notice, looked);
      switch (answer.action) {
        case OutputRules::Action::None:
          break;
        case OutputRules::Action::Close: {
          AudioOutput* closing = open;
          play(None);
          setAsleep(false);
          lock.unlock();
          closing->Close();
          lock.lock();
          answer = {};
          continue;
        }
        case OutputRules::Action::Open: {
          const bool first = rules.Now() == OutputRules::State::Starting;
          std::string why;
          lock.unlock();
          const std::size_t opened = OpenOne(s, periodFrames, 0, count, first, true, lastOpened, why);
          lock.lock();
          if (opened != None) {
            play(opened);
            answer = rules.Opened({Clock::now(), renders(), opened, open->ReportsLoss()});
          } else {
            answer = rules.OpenFailed(Clock::now());
            if (answer.notice.kind == OutputRules::Notice::Kind::NoDevice) {
              say += OutputRules::Line(answer.notice, why);
              answer.notice = {};
            }
          }
          if (first) {
            s.firstTried = true;
            s.wake.notify_all();
          }
          continue;
        }
        case OutputRules::Action::Sleep: {
          setAsleep(true);
          lock.unlock();
          open->SetActive(false);
          lock.lock();
          answer = {};
          continue;
        }
        case OutputRules::Action::Wake: {
          setAsleep(false);
          lock.unlock();
          open->SetActive(true);
          lock.lock();
          answer = rules.Woke(Clock::now(), renders());
          continue;
        }
        case OutputRules::Action::Return: {
          // The output that plays goes on while an earlier one opens (it
          // renders silence meanwhile); the switch happens once it is open.
          const std::size_t was = rules.Index();
          std::string why;
          lock.unlock();
          const std::size_t opened = OpenOne(s, periodFrames, 0, was, false, false, lastOpened, why);
          lock.lock();
          if (opened == None) {
            answer = rules.ReturnFailed(Clock::now());
            continue;
          }
          AudioOutput* closing = open;
          s.source->ResumeAfterGap();
          play(opened);
          setAsleep(false);
          answer = rules.Returned({Clock::now(), renders(), opened, open->ReportsLoss()});
          lock.unlock();
          closing->Close();
          lock.lock();
          continue;
        }
      }
      break;
    }
    next = rules.NextLook();

    const bool tend = open != nullptr && !s.asleep;
    lock.unlock();
    if (tend) open->Tend();
    if (!say.empty()) std::fputs(say.c_str(), stderr);
    lock.lock();
  }

  // Stopping: whatever is open closes here, and the outputs end on this
  // thread, as they were opened.
  s.open.store(false, std::memory_order_release);
  lock.unlock();
  if (open != nullptr) open->Close();
  s.outputs.clear();
  lock.lock();
  s.done = true;
  s.wake.notify_all();
}

}  // namespace tavlinor
