// Keeps one output to the speakers open for the sample player: tries the
// outputs it is given in order, watches the open one, and opens one again
// when it goes (a sound server restarted, a device unplugged). While nobody
// can play (IdleRule), it puts the open output to sleep and sleeps itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  virtual void Opening() = 0;
  // Monitor thread, at each look (about ten times a second), and whenever
  // nothing may render any more: work that must not happen on the real-time
  // thread, such as freeing what it let go of. May block briefly.
  virtual void Tidy() = 0;
};

class OutputMonitor {
 public:
  using Outputs = std::vector<std::unique_ptr<AudioOutput>>;

  // Event thread. Starts the monitor thread, which owns `outputs` from then
  // on, and waits until its first attempt to open one of them (in order, the
  // first that opens) has ended, or for StartPatience at most; may block
  // that long. When none opens it says so once on standard error. The
  // monitor then keeps an output open (see DeviceWatch for the rules):
  // every open, the first included, goes through the same function on the
  // monitor thread.
  //
  // It also keeps IdleRule: once the rule says nobody can play, it tells the
  // open output to sleep (SetActive(false)) and then waits, without looking
  // at anything, until the pointer enters the window, a sound is requested,
  // or it stops; then it wakes the output (SetActive(true)) and gives it
  // DeviceWatch's start-up grace again, so a sleeping output is never taken
  // for a lost one. Only an open output sleeps: without one the monitor goes
  // on trying to open one as DeviceWatch says, so that a sound in progress
  // comes back by itself once a device does.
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
  // Without an output the monitor then tries to open one, at most once a
  // second; a sleeping output wakes at once.
  void Requested();
  // Event thread; wait as Requested does. The pointer entered the window:
  // a sleeping output wakes at once. And it left: from then on the output
  // may sleep once nothing sounds for IdleRule::QuietLimit.
  void PointerEntered();
  void PointerLeft();

  // For tests. Whether the monitor has put its output to sleep, and how many
  // times it has looked so far. Any thread; never blocks.
  bool Asleep() const { return shared_->sleeping.load(std::memory_order_acquire); }
  std::uint64_t Looks() const { return shared_->looks.load(std::memory_order_relaxed); }

  static constexpr std::chrono::seconds StartPatience{3};
  static constexpr std::chrono::seconds StopPatience{3};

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
    bool woken = false;       // an entry or a request needs the monitor now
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

  // Event thread: under the lock, wakes the monitor when it sleeps, or when
  // `ifClosed` and no output is open.
  void Wake(bool ifClosed);
  // The open output's real-time thread: counts the call, renders, and tells
  // the idle signals whether the block was silent.
  static void Render(void* shared, std::span<float> out);
  // Monitor thread, without the lock: the one way an output opens, the
  // first time and every time after. Tries the outputs in order (after the
  // first attempt, those TriedAgain keeps) and gives the first that opens, or
  // nothing with each one's reason in `why`. May block as long as an
  // output's open does.
  static AudioOutput* OpenOne(Shared& shared, int periodFrames, bool first, const std::string& lastOpened,
                              std::string& why);
  // The monitor thread: opens, looks at the output ten times a second and at
  // requests, and closes and opens as DeviceWatch decides.
  static void Monitor(std::shared_ptr<Shared> shared, int periodFrames);

  std::shared_ptr<Shared> shared_;
  std::thread monitor_;
};

}  // namespace tavlinor
