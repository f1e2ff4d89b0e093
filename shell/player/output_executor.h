// Carries out the sound output's rules (output_rules.h) on the outputs: a
// look (what the user did, what the open output says, whether an output may
// open), then the rules' answer acted on (an open, a close, a sleep, a wake,
// a return) and its outcome told to the rules, until they want nothing more.
// Written once: OutputMonitor's thread calls it when a look is due, and the
// tests call it directly on fake outputs and a clock of their own
// (output_rules_test.cpp), with no thread and no waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_output.h"
#include "idle_signals.h"
#include "output_clock.h"
#include "output_rules.h"

namespace tavlinor {

class OutputExecutor {
 public:
  using Outputs = std::vector<std::unique_ptr<AudioOutput>>;
  using Time = OutputClock::Time;

  // Any thread. Takes `outputs` (tried in this order) and gives each its
  // notice; nothing opens before the first Look. `clock` times the looks
  // and what the user did; it must outlive the executor.
  OutputExecutor(Outputs outputs, int periodFrames, std::shared_ptr<OutputSource> source, const OutputClock& clock);
  OutputExecutor(const OutputExecutor&) = delete;
  OutputExecutor& operator=(const OutputExecutor&) = delete;

  // The lock that guards the executor, and what it notifies when it needs a
  // look (Woken turns true). Whoever calls Look, NextLook, Woken or Stop
  // holds it.
  std::mutex& Lock() { return lock_; }
  std::condition_variable& Wakes() { return wake_; }

  // Event thread, or a loader thread as it hands a sound over; waits at
  // most for a look in progress (a few atomic loads), never for an output.
  // Tells the rules' signals, and asks for a look at once when the rules
  // say so (OutputRules::LooksAtOnce).
  void Requested();
  void PointerEntered();
  void PointerLeft();

  // Under the lock: whether something asked for a look since the last one
  // (an entry, an exit, a request, an output's notice).
  bool Woken() const { return woken_; }
  // Under the lock: whether the first attempt to open an output has ended.
  bool FirstTried() const { return firstTried_; }
  // Under the lock: when the next look is due if nothing asks for one
  // sooner; nothing: only when asked.
  std::optional<Time> NextLook() const { return rules_.NextLook(); }

  // The thread that owns the outputs (the monitor's; a test's), with the
  // lock held in `lock`: a look, and everything the rules answer
  // to it, each action carried out and its outcome told, then the open
  // output tended. Lets go of the lock while an output is called, which may
  // block as long as the output does (an open, a close, a sleep, a wake).
  // Gives the lines for standard error, to be written once the lock is let
  // go.
  std::string Look(std::unique_lock<std::mutex>& lock);

  // The thread that owns the outputs, with the lock held in `lock`; may
  // block as long as an output's close does. Closes what is open (letting
  // go of the lock meanwhile) and destroys the outputs, on that thread, as
  // they were opened. Nothing is looked at after.
  void Stop(std::unique_lock<std::mutex>& lock);

  // Any thread; never block. Whether an output is open and meant to play,
  // and whether it has been put to sleep.
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }
  bool Asleep() const { return sleeping_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t None = static_cast<std::size_t>(-1);
  // What an output's render function is given: which output it is.
  struct Route {
    OutputExecutor* executor;
    std::size_t index;
  };

  // An output's real-time thread (its Route): when it is the one that
  // plays, counts the call, renders the source, and tells the idle signals
  // whether the block was silent; otherwise renders silence.
  static void Render(void* route, std::span<float> out);
  // An output's notice (AudioOutput::NoticeFunction): asks for a look.
  static void Noticed(void* executor);
  // Event thread: tells of `activity` (already told to the signals).
  void Asked(OutputRules::Activity activity);

  // Under the lock: the rules' answer carried out, to the end.
  std::string Act(std::unique_lock<std::mutex>& lock, OutputRules::Answer answer, const std::string& looked);
  // Without the lock: the one way an output opens, the first time and every
  // time after. Tries the outputs before `to`, in order, those the rules
  // try (OutputRules::Tries; never one whose MayOpen says no), and gives
  // the index of the first that opens, or None with each one's reason in
  // `why`. `playAtOnce`: no other output runs, so the one being opened
  // renders the source from its first call, after a gap. May block as long
  // as an output's open does.
  std::size_t OpenOne(std::size_t to, bool playAtOnce, std::string& why);
  // Whether one of the outputs before `to` that the rules try may open now.
  // Never blocks (a MayOpen per output).
  bool AnyMayOpen(std::size_t to) const;
  // Under the lock: `index` is the open output from now on (None: none),
  // and, when `renders`, the one that renders the source.
  void Play(std::size_t index, bool renders);
  // Under the lock, after a return: once the output returned to renders the
  // source (or at once, when `now`), closes the one before it, letting go
  // of the lock meanwhile.
  void FinishHandOver(std::unique_lock<std::mutex>& lock, bool now);
  // Under the lock: the output sleeps, or wakes. Set before the lock is let
  // go to call the output: an entry meanwhile finds it asleep and asks for
  // a look again.
  void SetAsleep(bool asleep);
  std::uint64_t Renders() const { return renders_.load(std::memory_order_relaxed); }
  OutputRules::Opening Opening(std::size_t index) const;

  const OutputClock& clock_;
  const int periodFrames_;
  std::mutex lock_;
  std::condition_variable wake_;

  // Under the lock.
  OutputRules rules_;
  bool woken_ = false;
  bool firstTried_ = false;
  AudioOutput* openOutput_ = nullptr;   // the open output, outputs_[rules_.Index()]
  std::string lastOpened_;              // its name, or the last one's
  AudioOutput* handingOver_ = nullptr;  // after a return, the output before it, until it has handed over
  std::uint64_t handOverRenders_ = 0;   // the render calls at the latest look while it hands over

  IdleSignals idle_;  // the event thread and the render thread tell, Look takes
  std::atomic<bool> open_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> renders_{0};  // of the output that plays
  // Which output renders the source (None: none); the others render
  // silence. And whether a render of the source is in progress: during a
  // switch two outputs run, and only one may render the source at a time.
  std::atomic<std::size_t> playing_{None};
  std::atomic_flag rendering_;
  // Whether the latest block of the source was audible: after a return,
  // the output that plays hands the sound over to handOverTo_ (None: no
  // return under way) only after a silent one.
  std::atomic<bool> audible_{false};
  std::atomic<std::size_t> handOverTo_{None};

  Outputs outputs_;
  std::vector<Route> routes_;  // one per output, made with the executor
  std::shared_ptr<OutputSource> source_;
};

}  // namespace tavlinor
