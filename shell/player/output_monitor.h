// Keeps one output to the speakers open for the sample player: tries the
// outputs it is given in order, watches the open one, opens one again when
// it goes (a sound server restarted, a device unplugged), and goes back to
// a better one once it may open. While nobody can play (IdleRule), it puts
// the open output to sleep and sleeps itself.
#pragma once

#include <atomic>
#include <chrono>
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
#include "idle_rule.h"

namespace tavlinor {

// What the outputs play. The monitor keeps it alive for as long as an output
// may call it: past the monitor's own end when an output does not answer.
class OutputSource {
 public:
  virtual ~OutputSource() = default;
  // The open output's real-time thread: writes the next out.size() samples
  // (see RenderFunction). Takes no lock, allocates and frees nothing.
  virtual void Render(std::span<float> out) = 0;
  // Monitor thread, just before each open, while nothing renders: what
  // renders next follows a gap, or is the very first block.
  virtual void ResumeAfterGap() = 0;
  // Monitor thread, at each of its looks, and whenever nothing may render
  // any more: work that must not happen on the real-time thread, such as
  // freeing what it let go of. May block briefly.
  virtual void FreeReleased() = 0;
};

class OutputMonitor {
 public:
  using Outputs = std::vector<std::unique_ptr<AudioOutput>>;

  // Event thread. Starts the monitor thread, which owns `outputs` from then
  // on, and waits until its first attempt to open one of them (in order, the
  // first that opens) has ended, or for StartPatience at most; may block
  // that long. When none opens it says so once on standard error. The
  // monitor then keeps an output open (see ReconnectPolicy for the rules):
  // every open, the first included, goes through the same function on the
  // monitor thread, which tries no output whose MayOpen says it cannot.
  //
  // The monitor looks only when something may have changed, and otherwise
  // waits without a timeout:
  // - on an open output judged by its render calls (ReportsLoss false: SDL's
  //   drivers), LookInterval apart, for ReconnectPolicy's render-progress rule
  //   and the output's Tend;
  // - on one that reports its own loss, when it sends its notice (SetNotice);
  // - on an output that is not the first in the order, at least every
  //   ReturnLookInterval, to go back to an earlier one once that may open
  //   and nothing sounds (ReconnectPolicy's Return), so nobody hears the switch;
  // - with no output open, every RetryInterval once sound is wanted, where
  //   a look costs a MayOpen per output and a full open only once one may
  //   open; a request or the pointer entering cuts that wait short;
  // - with the pointer outside, at the moment IdleRule would put the output
  //   to sleep, and at each request, entry and exit.
  //
  // It also keeps IdleRule: once the rule says nobody can play, it tells the
  // open output to sleep (SetActive(false)) and then waits, without looking
  // at anything, until the pointer enters the window, a sound is requested,
  // the output sends its notice, or it stops; then it wakes the output
  // (SetActive(true)), or goes back to a better one instead when that may
  // open, and gives it ReconnectPolicy's start-up grace again, so a sleeping
  // output is never taken for a lost one. Only an open output sleeps.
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
  // output. Says that sound was requested.
  // Without an output the monitor then looks at once and tries to open one
  // that may open, at most once per RetryInterval; a sleeping output wakes
  // at once.
  void Requested();
  // Event thread; wait as Requested does. The pointer entered the window:
  // a sleeping output wakes at once, and without an output the monitor
  // looks at once, as for a request. And it left: from then on the output
  // may sleep once nothing sounds for IdleRule::QuietLimit.
  void PointerEntered();
  void PointerLeft();

  // For tests. Whether the monitor has put its output to sleep, and how many
  // times it has looked so far. Any thread; never blocks.
  bool Asleep() const { return shared_->sleeping.load(std::memory_order_acquire); }
  std::uint64_t Looks() const { return shared_->looks.load(std::memory_order_relaxed); }

  static constexpr std::chrono::seconds StartPatience{3};
  static constexpr std::chrono::seconds StopPatience{3};
  // How often the monitor looks at an output judged by its render calls:
  // well inside ReconnectPolicy::StallLimit, and cheap (a few atomic loads).
  static constexpr std::chrono::milliseconds LookInterval{100};
  // How often it looks for a better output from one that reports its own
  // loss but is not the first in the order.
  static constexpr std::chrono::milliseconds ReturnLookInterval{1000};
  // How long nothing must have sounded, and nothing been asked for, before
  // the monitor switches to a better output, so that the switch falls in a
  // pause and not between two notes played in a row.
  static constexpr std::chrono::milliseconds ReturnQuiet{500};

 private:
  // What the monitor thread, the event thread and the open output share.
  // The monitor thread holds `lock` whenever it touches the rest, and lets
  // go of it only to wait and while an output opens, closes or is tended,
  // which may block.
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    bool firstTried = false;  // the first attempt to open has ended
    bool stopping = false;    // the destructor asks the monitor to end
    bool done = false;        // the monitor has ended
    bool woken = false;       // an entry, an exit, a request or a notice needs the monitor now
    bool asleep = false;      // the monitor sleeps, or is about to (under `lock`)

    IdleSignals idle;  // the event thread and the render thread tell, the monitor takes
    std::atomic<bool> sleeping{false};  // `asleep`, for Asleep()
    std::atomic<std::uint64_t> looks{0};

    std::atomic<bool> open{false};
    std::atomic<bool> requested{false};  // since the monitor's last look
    std::atomic<std::uint64_t> renders{0};

    Outputs outputs;  // the monitor thread's
    std::shared_ptr<OutputSource> source;
  };

  // Event thread: under the lock, wakes the monitor when `always`, when it
  // sleeps, or when no output is open.
  void Wake(bool always);
  // The open output's notice (AudioOutput::NoticeFunction): wakes the
  // monitor, which then finds Failed true.
  static void Noticed(void* shared);
  // The open output's real-time thread: counts the call, renders, and tells
  // the idle signals whether the block was silent.
  static void Render(void* shared, std::span<float> out);
  static constexpr std::size_t None = static_cast<std::size_t>(-1);
  // Monitor thread, without the lock: the one way an output opens, the
  // first time and every time after. Tries the outputs from index `from` up
  // to `to` in order (after the first attempt, only those TriedAgain keeps;
  // never one whose MayOpen says no) and gives the index of the first that
  // opens, or None with each one's reason in `why`. May block as long as an
  // output's open does.
  static std::size_t OpenOne(Shared& shared, int periodFrames, std::size_t from, std::size_t to, bool first,
                             const std::string& lastOpened, std::string& why);
  // Monitor thread; never blocks (a MayOpen per output). Whether one of the
  // outputs from `from` up to `to` that may be tried again may open now.
  static bool AnyMayOpen(const Shared& shared, std::size_t from, std::size_t to, const std::string& lastOpened);
  // The monitor thread: opens, looks as the constructor says, and closes,
  // opens, wakes and puts to sleep as ReconnectPolicy and IdleRule decide.
  static void Monitor(std::shared_ptr<Shared> shared, int periodFrames);

  std::shared_ptr<Shared> shared_;
  std::thread monitor_;
};

}  // namespace tavlinor
