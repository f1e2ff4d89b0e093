// The sound output's rules, all of them, as one state machine: when to open
// an output, when an open one counts as lost, when it sleeps and wakes, when
// to go back to a better one, what to tell the user, and when it next needs
// to look. Plain logic told the time: no thread, no SDL, no PipeWire, so the
// tests drive it on a virtual clock. OutputMonitor (output_monitor.h) carries
// out what it answers; which outputs there are, and their order, is
// output_order.h; the times are output_times.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output_times.h"

namespace tavlinor {

// States and transitions. "Looks" are See calls; the outcomes of actions are
// the calls named after them (Opened, OpenFailed, Woke, Returned,
// ReturnFailed, HandedOver). i is the index, in the order of the outputs,
// of the open one. docs/development.md has this table too (a test checks
// that the two are the same).
//
// | state | what it is told | action | to the user | next state |
// |---|---|---|---|---|
// | Starting | the first look | Open (every output, ALSA too; never one whose `MayOpen` says no) | | Playing i, or Closed |
// | (Open) | it failed, on the first attempt | | no audio device | Closed |
// | Closed | sound wanted, an output may open (`MayOpen`), `RetryInterval` since the last attempt | Open (those `TriedAgain` keeps; never one whose `MayOpen` says no) | | Playing i, or Closed |
// | Playing i | the output says it is gone | Close | lost (its cause) | Closed |
// | Playing i | it cannot tell, and has not rendered for `StallLimit` (`StartGrace` until it plays steadily) | Close | lost (it stopped asking for sound) | Closed |
// | Playing i | its first render call since the user was told of silence | | back | Playing i |
// | Playing i | the pointer outside, nothing heard or asked for `QuietLimit`; unless it cannot tell and its calls have stood still for `StallLimit` since it was heard (it is judged first: asleep, it never would be) | Sleep | | Asleep i |
// | Playing i > 0 | an earlier output may open, quiet for `ReturnQuiet`, past the backoff | Return | | Playing j < i, i handing the sound over to j at its first silent block (at once at a look that finds its render calls stood still) and closed at the look after it (every `LookInterval` until then); or Playing i, the backoff doubled |
// | Asleep i | the output says it is gone | Close | lost | Closed |
// | Asleep i | an entry or a request, and an earlier output may open | Return | | Playing j < i; or Wake |
// | Asleep i | an entry or a request | Wake | | Playing i (`StartGrace` from the end of the wake) |
//
// Lost and NoDevice are said once per silence: a loss while the user already
// knows there is no sound says nothing, and Back ends the silence. A loss
// and the first sound in one look say nothing; the next sound says Back.
//
// When to look (NextLook), with no other reason to:
// - at once at an exit (the quiet starts), at an output's notice, and at an
//   entry or a request unless Playing (LooksAtOnce);
// - Playing an output that cannot tell of its loss, or handing the sound
//   over from the one before a return: every LookInterval;
// - Playing an output that reports its own loss: while the user waits for
//   "back", every LookInterval for StartGrace after it opened or woke, then
//   every SlowLookInterval; while i > 0 (to ask whether an earlier output
//   may open), every SlowLookInterval; else never by itself;
// - Playing, pointer outside: at the moment it would sleep;
// - Playing, an earlier output known to be openable: when the pause and the
//   backoff let a return happen;
// - Closed, sound wanted: when the next attempt is due (RetryInterval);
// - Asleep, or Closed with no sound wanted: never by itself.
// Which outputs a look asks whether they may open is Asks.
//
// Not thread-safe: one thread (the player's output monitor) owns it.
class OutputRules {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  enum class State { Starting, Closed, Playing, Asleep };
  enum class Action {
    None,
    Open,    // open the first output, in order, that opens (never one whose MayOpen says no)
    Close,   // close the open output
    Sleep,   // put the open output to sleep (AudioOutput::SetActive(false))
    Wake,    // wake it (SetActive(true)), then Woke
    Return,  // open the first earlier output that opens (Returned, or ReturnFailed); the open
             // one hands the sound over to it at its first silent block, then closes (HandedOver)
  };

  // What the executor is told of between looks.
  enum class Activity { Entry, Exit, Request, Notice };

  // Why an output was lost. Each has its words, written once (Words).
  enum class Cause {
    Gone,     // the output says its server or device is gone
    Stalled,  // it stopped asking for sound: no render calls, or a server that stopped answering
  };
  static std::string_view Words(Cause cause);

  struct Notice {
    enum class Kind { None, NoDevice, Lost, Back } kind = Kind::None;
    Cause cause = Cause::Gone;  // for Lost
    bool operator==(const Notice&) const = default;
  };
  // The line for standard error, ending in a newline: `detail` is, for
  // NoDevice, why each output did not open; for Back, the output's name.
  // Empty for Kind::None. Every line about losing and finding an output is
  // written here (an output may add its own, such as SDL's reopen failing).
  static std::string Line(const Notice& notice, std::string_view detail);

  // What the user did since the last look (IdleSignals::Take gathers it).
  struct User {
    bool inside = false;     // the pointer is over the window now
    bool crossed = false;    // it entered or left since the last look
    bool requested = false;  // a sound was requested since the last look
    Time activityAt;         // the latest crossing or request, if any (not after the look)
    bool sounded = false;    // the output rendered something audible since the last look,
    Time soundedAt;          // the latest of it (not after the look)
  };

  struct Look {
    Time now;
    User user;
    // The open output (ignored without one):
    bool failed = false;        // it says it is gone
    bool unanswered = false;    // ... because its server stopped answering (a stall)
    std::uint64_t renders = 0;  // how often its render function has been called so far
    // The outputs: one of those Asks names may open now (without an
    // output: one to try; with one: an earlier, better one).
    bool mayOpen = false;
  };

  struct Answer {
    Action action = Action::None;
    Notice notice;  // to say once the action is done
  };

  // What an open or a return achieved.
  struct Opening {
    Time now;  // when the open returned
    std::uint64_t renders = 0;
    std::size_t index = 0;     // which output, in the order
    bool reportsLoss = false;  // AudioOutput::ReportsLoss
  };

  // Before the first look: Starting, awake, the quiet counted from `now`.
  explicit OutputRules(Time now);

  // A look. Looks and outcomes come in the order of their times.
  Answer See(const Look& look);

  Answer Opened(const Opening& opening);
  Answer OpenFailed(Time now);
  // A Wake is done (SetActive(true) returned): the output gets StartGrace
  // from now, as a sink may take a while to resume.
  Answer Woke(Time now, std::uint64_t renders);
  Answer Returned(const Opening& opening);
  Answer ReturnFailed(Time now);
  // After Returned: the output returned to has taken over the sound, and
  // the one before it is closed.
  void HandedOver();

  // Whether `activity`, told between looks, needs a look at once: an exit
  // (the quiet starts), an output's notice, and an entry or a request
  // unless an output plays (while one plays, they only keep it awake).
  bool LooksAtOnce(Activity activity) const;
  // Which outputs a look asks whether they may open (AudioOutput::MayOpen,
  // a look at the file system each): those before this index. All of them
  // without an output, the earlier ones with one, none before the first
  // attempt (which tries every output).
  std::size_t Asks() const;
  // Whether an Open or a Return tries the output called `name` (whose
  // MayOpen must still say yes), `lastOpened` being the name of the output
  // that opened last (empty if none did): the first attempt tries every
  // output, later ones those TriedAgain keeps.
  bool Tries(std::string_view name, std::string_view lastOpened) const;
  // Whether the output called `name` is tried again after the first
  // attempt: all but SDL's ALSA driver, unless `lastOpened` is ALSA. Trying
  // again is for a sound server that comes back; ALSA starts with no server
  // and, on a machine with no card, writes several lines to stderr at every
  // failed open.
  static bool TriedAgain(std::string_view name, std::string_view lastOpened);

  // When the rules next need a look if nothing wakes the executor; nothing:
  // only when woken.
  std::optional<Time> NextLook() const;

  State Now() const { return state_; }
  // The open output's index (Playing or Asleep).
  std::size_t Index() const { return index_; }

 private:
  bool Awake(Time now) const;
  // Whether a sleep due at `now` waits: the open output cannot tell of its
  // loss and its render calls have stood still for StallLimit since it was
  // heard (as of the latest look), so it is judged first.
  bool SleepHeld(Time now) const;
  Answer Lose(Cause cause);
  // Keeps `better_`, and restarts the backoff when it turns true.
  void SeeBetter(const Look& look);
  void Start(const Opening& opening);

  State state_ = State::Starting;
  std::size_t index_ = 0;
  bool reportsLoss_ = false;
  bool returningAsleep_ = false;  // a Return from Asleep: a failure wakes the output
  bool handingOver_ = false;      // Returned, not yet HandedOver
  Time latest_;                   // the latest time told

  // Opening and losing.
  bool wanted_ = false;        // sound was requested, or an output was open
  bool toldSilent_ = false;    // the user was last told that there is no sound
  bool heard_ = false;         // the open output's render function has run since it opened or woke
  Time lastTry_;               // the latest attempt to open
  Time closedLookAt_;          // Closed: when the next attempt may be due
  std::uint64_t renders_ = 0;  // at the latest look
  Time lastProgress_;          // when the count last moved, or the output opened or woke
  int progressed_ = 0;         // looks in a row at which the calls went on (up to 2)

  // Going back.
  bool better_ = false;  // `better` at the latest look
  Time returnAt_;        // no Return before then
  std::chrono::milliseconds backoff_ = output_times::ReturnBackoff;

  // Sleeping.
  Time lastActivity_;  // the latest sound, request, entry or exit, or reopen
  bool inside_ = false;
};

}  // namespace tavlinor
