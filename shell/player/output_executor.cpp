#include "output_executor.h"

#include <algorithm>
#include <utility>

namespace tavlinor {

using Kind = OutputRules::Notice::Kind;

OutputExecutor::OutputExecutor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source,
                               const OutputClock& clock)
    : clock_(clock),
      periodFrames_(periodFrames),
      rules_(clock.Now()),
      idle_(clock),
      outputs_(std::move(outputs)),
      source_(std::move(source)) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    routes_.push_back({this, i});
    outputs_[i]->SetNotice(&OutputExecutor::Noticed, this);
  }
}

void OutputExecutor::Asked(OutputRules::Activity activity) {
  // Under the lock, so that the monitor either sees `woken_` before it
  // waits or is already waiting when told: no wake-up is lost. And an
  // entry told between a look and the sleep it decides finds the rules
  // asleep, as the look finds an entry told before it.
  std::lock_guard lock(lock_);
  if (!rules_.LooksAtOnce(activity)) return;
  woken_ = true;
  wake_.notify_all();
}

void OutputExecutor::Noticed(void* executor) { static_cast<OutputExecutor*>(executor)->Asked(OutputRules::Activity::Notice); }

void OutputExecutor::Requested() {
  idle_.Requested();
  Asked(OutputRules::Activity::Request);
}

void OutputExecutor::PointerEntered() {
  idle_.PointerEntered();
  Asked(OutputRules::Activity::Entry);
}

void OutputExecutor::PointerLeft() {
  idle_.PointerLeft();
  Asked(OutputRules::Activity::Exit);
}

void OutputExecutor::Render(void* route, std::span<float> out) {
  const auto* r = static_cast<Route*>(route);
  OutputExecutor* x = r->executor;
  // Acquire: a switch (`playing_`) is seen with all that the monitor did
  // before it; the flag hands the source from one output's thread to the
  // next.
  if (x->playing_.load(std::memory_order_acquire) != r->index ||
      x->rendering_.test_and_set(std::memory_order_acquire)) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const std::size_t to = x->handOverTo_.load(std::memory_order_acquire);
  if (to != None && !x->audible_.load(std::memory_order_relaxed)) {
    // After a return, between two silent blocks: the output returned to
    // renders the source from its next call, from where this one stopped.
    // This block stays silent, as the one before.
    x->playing_.store(to, std::memory_order_release);
    x->rendering_.clear(std::memory_order_release);
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  x->renders_.fetch_add(1, std::memory_order_relaxed);
  x->source_->Render(out);
  x->audible_.store(x->idle_.Rendered(out), std::memory_order_relaxed);
  x->rendering_.clear(std::memory_order_release);
}

bool OutputExecutor::AnyMayOpen(std::size_t to) const {
  for (std::size_t i = 0; i < to && i < outputs_.size(); ++i) {
    const AudioOutput& output = *outputs_[i];
    if (rules_.Tries(output.Name(), lastOpened_) && output.MayOpen()) return true;
  }
  return false;
}

std::size_t OutputExecutor::OpenOne(std::size_t to, bool playAtOnce, std::string& why) {
  why.clear();
  for (std::size_t i = 0; i < to && i < outputs_.size(); ++i) {
    AudioOutput& output = *outputs_[i];
    const std::string name = output.Name();
    if (!rules_.Tries(name, lastOpened_)) continue;
    std::string reason;
    if (!output.MayOpen()) {
      reason = "its server is not running";
    } else {
      if (playAtOnce) {
        // With no other output running, the one that opens renders the
        // source from its first call (a driver may fill its buffer as it
        // opens), after the gap of no output.
        source_->ResumeAfterGap();
        playing_.store(i, std::memory_order_release);
      }
      if (output.Open(periodFrames_, &OutputExecutor::Render, &routes_[i], reason)) return i;
    }
    why += (why.empty() ? "" : "; ") + name + ": " + reason;
  }
  if (playAtOnce) playing_.store(None, std::memory_order_release);
  if (why.empty()) why = "no output to try";
  return None;
}

void OutputExecutor::Play(std::size_t index, bool renders) {
  openOutput_ = index == None ? nullptr : outputs_[index].get();
  if (openOutput_ != nullptr) lastOpened_ = openOutput_->Name();
  if (renders) playing_.store(index, std::memory_order_release);
  open_.store(openOutput_ != nullptr, std::memory_order_release);
}

void OutputExecutor::FinishHandOver(std::unique_lock<std::mutex>& lock, bool now) {
  if (handingOver_ == nullptr) return;
  const std::size_t to = handOverTo_.load(std::memory_order_relaxed);
  if (!now && playing_.load(std::memory_order_acquire) != to) {
    handOverRenders_ = Renders();
    return;
  }
  // Whether or not the one handing over saw its silent block: from here on
  // the output returned to plays, or nothing does.
  handOverTo_.store(None, std::memory_order_relaxed);
  if (playing_.load(std::memory_order_relaxed) != None) playing_.store(to, std::memory_order_release);
  AudioOutput* closing = std::exchange(handingOver_, nullptr);
  rules_.HandedOver();
  lock.unlock();
  closing->Close();
  lock.lock();
}

void OutputExecutor::SetAsleep(bool asleep) { sleeping_.store(asleep, std::memory_order_release); }

OutputRules::Opening OutputExecutor::Opening(std::size_t index) const {
  return {clock_.Now(), Renders(), index, outputs_[index]->ReportsLoss()};
}

std::string OutputExecutor::Look(std::unique_lock<std::mutex>& lock) {
  woken_ = false;
  // An output that stopped rendering cannot hand over at a silent block:
  // at a look that finds its render calls stood still, it hands over at
  // once.
  FinishHandOver(lock, Renders() == handOverRenders_);
  OutputRules::Look look;
  look.now = clock_.Now();
  look.user = idle_.Take(look.now);
  look.renders = Renders();
  if (openOutput_ != nullptr) {
    look.failed = openOutput_->Failed();
    look.unanswered = look.failed && openOutput_->Unanswered();
  }
  look.mayOpen = AnyMayOpen(rules_.Asks());
  const std::string looked = lastOpened_;  // the output this look judged
  std::string say = Act(lock, rules_.See(look), looked);

  if (openOutput_ != nullptr && !Asleep()) {
    AudioOutput* tended = openOutput_;
    lock.unlock();
    tended->Tend();
    lock.lock();
  }
  return say;
}

std::string OutputExecutor::Act(std::unique_lock<std::mutex>& lock, OutputRules::Answer answer,
                                const std::string& looked) {
  std::string say;
  for (;;) {
    say += OutputRules::Line(answer.notice, looked);
    // An action ends a hand-over still under way: the sound is lost with
    // the output, or has been quiet long enough to sleep or return.
    if (answer.action != OutputRules::Action::None) FinishHandOver(lock, true);
    switch (answer.action) {
      case OutputRules::Action::None:
        return say;
      case OutputRules::Action::Close: {
        AudioOutput* closing = openOutput_;
        Play(None, true);
        SetAsleep(false);
        lock.unlock();
        closing->Close();
        lock.lock();
        answer = {};
        break;
      }
      case OutputRules::Action::Open: {
        const bool first = rules_.Now() == OutputRules::State::Starting;
        std::string why;
        lock.unlock();
        const std::size_t opened = OpenOne(outputs_.size(), true, why);
        lock.lock();
        if (opened != None) {
          Play(opened, true);
          answer = rules_.Opened(Opening(opened));
        } else {
          answer = rules_.OpenFailed(clock_.Now());
          if (answer.notice.kind == Kind::NoDevice) {
            say += OutputRules::Line(answer.notice, why);
            answer.notice = {};
          }
        }
        if (first) {
          firstTried_ = true;
          wake_.notify_all();
        }
        break;
      }
      case OutputRules::Action::Sleep: {
        SetAsleep(true);
        AudioOutput* sleeping = openOutput_;
        lock.unlock();
        sleeping->SetActive(false);
        lock.lock();
        answer = {};
        break;
      }
      case OutputRules::Action::Wake: {
        SetAsleep(false);
        AudioOutput* waking = openOutput_;
        lock.unlock();
        waking->SetActive(true);
        lock.lock();
        answer = rules_.Woke(clock_.Now(), Renders());
        break;
      }
      case OutputRules::Action::Return: {
        // The output that plays goes on while an earlier one opens (which
        // renders silence meanwhile), then hands the sound over to it at its
        // first silent block: a sound that started during the open goes on
        // where it is until a pause. It closes at the look after that.
        const std::size_t was = rules_.Index();
        std::string why;
        lock.unlock();
        const std::size_t opened = OpenOne(was, false, why);
        lock.lock();
        if (opened == None) {
          answer = rules_.ReturnFailed(clock_.Now());
          break;
        }
        if (Asleep()) {
          // Asleep, nothing renders: the earlier output plays at once.
          AudioOutput* closing = openOutput_;
          Play(opened, true);
          SetAsleep(false);
          answer = rules_.Returned(Opening(opened));
          rules_.HandedOver();
          lock.unlock();
          closing->Close();
          lock.lock();
          break;
        }
        handingOver_ = openOutput_;
        handOverRenders_ = Renders();
        handOverTo_.store(opened, std::memory_order_release);
        Play(opened, false);
        answer = rules_.Returned(Opening(opened));
        break;
      }
    }
  }
}

void OutputExecutor::Stop(std::unique_lock<std::mutex>& lock) {
  // Whatever is open closes here, and the outputs end on this thread, as
  // they were opened.
  open_.store(false, std::memory_order_release);
  AudioOutput* closing = openOutput_;
  AudioOutput* handingOver = handingOver_;
  openOutput_ = handingOver_ = nullptr;
  lock.unlock();
  if (handingOver != nullptr) handingOver->Close();
  if (closing != nullptr) closing->Close();
  outputs_.clear();
  lock.lock();
}

}  // namespace tavlinor
