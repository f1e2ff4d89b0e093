// The rules by which the sample player keeps an output to the speakers:
// when an open one counts as lost, when to try again, and when to go back to
// a better one (which outputs there are, and their order: output_order.h).
// Plain logic with the clock passed in: no SDL here, so tests drive it
// offline; OutputMonitor (output_monitor.h) carries it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlinor {

// Decides, from what the output shows at each look, when to open one, when
// to close a lost one, when to go back to a better one, and what to tell the
// user. It is told what was done (Opened, OpenFailed, Closed, Returned,
// ReturnFailed, Dropped) and never does anything itself.
//
// The first look asks for an open at once. An open output is lost when it
// says it failed. One that cannot tell (ReportsLoss false: SDL's drivers,
// some of which simply stop calling the render function) is also lost when
// its render function has not been called for StallLimit although it
// should play; until it plays steadily (its calls went on at two looks in a
// row) since it opened or woke, it gets StartGrace instead, as a sound
// server may take a while to start or resume a sink. (SDL's pulseaudio
// driver calls once to fill its buffer as it opens, then nothing until the
// sink runs: about 2 s on a suspended PulseAudio null sink. That first call
// is not yet playing.) An output that reports its own loss is never judged
// by its render calls: a stream that waits for a sink (none yet,
// suspended, resuming slowly) is waiting, not lost.
//
// Without an output it asks for an open at most once per RetryInterval, only
// once sound is wanted (after the first request, or once an output has been
// open, so that the sound in progress comes back by itself), and only while
// some output may open (AudioOutput::MayOpen): no full open is tried while
// none could succeed.
//
// On an output that is not the first in the order, it asks to go back to an
// earlier one once that may open and nothing sounds (so nobody hears the
// switch). When the earlier one then does not open, the caller opens the
// one that worked again, and the next try waits ReturnBackoff, doubled at
// each failure up to MaxReturnBackoff, unless the earlier output stops and
// starts being openable meanwhile (its server came back): then at once.
//
// Not thread-safe: one thread (the player's output monitor) owns it.
class ReconnectPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds StallLimit{500};
  static constexpr std::chrono::milliseconds StartGrace{4000};
  static constexpr std::chrono::milliseconds RetryInterval{1000};
  static constexpr std::chrono::milliseconds ReturnBackoff{2000};
  static constexpr std::chrono::milliseconds MaxReturnBackoff{8000};

  enum class Action { None, Close, Open, Return };
  // What to say on standard error, at most once per change of state:
  // NoDevice when the first attempt opens nothing, Lost when an output that
  // played goes, Back when sound flows again after either.
  enum class Notice { None, NoDevice, Lost, Back };

  struct Look {
    Clock::time_point now;
    bool failed = false;          // the open output says it failed
    std::uint64_t callbacks = 0;  // how often the render function has been called so far
    bool requested = false;       // sound was requested since the last look
    bool reportsLoss = false;     // the open output reports its own loss (see above)
    bool mayOpen = true;          // without an output: one that may be tried may open now
    bool better = false;          // an output before the open one in the order may open now
    bool quiet = false;           // nothing sounds, nothing is asked for: a switch is not heard
  };
  struct Verdict {
    Action action = Action::None;
    Notice notice = Notice::None;
  };

  ReconnectPolicy() = default;

  Verdict See(const Look& look);

  // Whether this open is the first attempt, before any other.
  bool FirstAttempt() const { return !tried_; }
  void Opened(Clock::time_point now, std::uint64_t callbacks);
  // The open output was woken after a sleep, in which its render function
  // was not called: it starts again from `now`, with StartGrace as after
  // an open.
  void Resumed(Clock::time_point now, std::uint64_t callbacks);
  // Returns NoDevice after the first attempt, else None.
  Notice OpenFailed(Clock::time_point now);
  void Closed() { open_ = false; }
  // After a Return: an earlier output opened (the backoff starts afresh),
  // or none did and the one that worked opened again (the next try waits).
  void Returned(Clock::time_point now, std::uint64_t callbacks);
  void ReturnFailed(Clock::time_point now, std::uint64_t callbacks);
  // After a Return, nothing opened, not even the output that worked: as if
  // it was lost. Returns Lost unless the user was already told.
  Notice Dropped(Clock::time_point now);

  bool Open() const { return open_; }
  // Whether sound is wanted: then, without an output, the caller looks
  // again within RetryInterval.
  bool Wanted() const { return wanted_; }
  // Whether the user was told there is no sound and an output is open that
  // has not yet been heard: its first render call is "back". An output that
  // reports its own loss is otherwise not looked at while it plays, so the
  // owner looks until then.
  bool BackPending() const { return open_ && !heard_ && toldSilent_; }
  // Whether the open output may be put to sleep at `now`. Not while one
  // that cannot tell of its own loss has stopped rendering after it was
  // heard (its calls stood still for StallLimit at the latest look): a
  // sleeping output is judged by its own word alone, so a sleep now would
  // hide the loss for good, and the sound in progress would never come
  // back. It is judged first (within StartGrace at most), then sleeps.
  bool MaySleep(Clock::time_point now, bool reportsLoss) const {
    return !open_ || reportsLoss || !heard_ || now - lastProgress_ < StallLimit;
  }

 private:
  bool open_ = false;
  bool tried_ = false;         // an open has been attempted
  bool heard_ = false;         // the open output's render function has run since it opened
  bool toldSilent_ = false;    // the user was last told that there is no sound
  bool wanted_ = false;        // sound was requested, or an output was open
  Clock::time_point lastTry_;  // the latest open attempt
  std::uint64_t callbacks_ = 0;
  Clock::time_point lastProgress_;  // when the call count last moved, or the output opened
  int progressed_ = 0;               // looks in a row at which the calls went on (up to 2)
  bool better_ = false;             // `better` at the last look
  Clock::time_point returnAt_;      // no Return before then
  std::chrono::milliseconds backoff_ = ReturnBackoff;
};

}  // namespace tavlinor
