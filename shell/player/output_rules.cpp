#include "output_rules.h"

#include <algorithm>

namespace tavlinor {

using namespace output_times;

std::string_view OutputRules::Words(Cause cause) {
  switch (cause) {
    case Cause::Gone:
      return "the output reports it gone";
    case Cause::Stalled:
      return "it stopped asking for sound";
  }
  return "";
}

std::string OutputRules::Line(const Notice& notice, std::string_view detail) {
  switch (notice.kind) {
    case Notice::Kind::None:
      return "";
    case Notice::Kind::NoDevice:
      return "tavlinor: no audio device (" + std::string(detail) +
             "); the instrument stays silent until one appears\n";
    case Notice::Kind::Lost:
      return "tavlinor: audio device lost (" + std::string(Words(notice.cause)) +
             "); the instrument stays silent until it is back\n";
    case Notice::Kind::Back:
      return "tavlinor: audio device back (" + std::string(detail) + ")\n";
  }
  return "";
}

OutputRules::OutputRules(Time now) : latest_(now), lastActivity_(now) {}

bool OutputRules::Awake(Time now) const { return inside_ || now - lastActivity_ < QuietLimit; }

bool OutputRules::SleepHeld(Time now) const {
  // A sleeping output is judged by its own word alone: asleep, one that
  // cannot tell would never be found lost, and the sound in progress would
  // never come back (SDL's pipewire driver after a server restart, stopped
  // right after the first note). It is judged first, within StartGrace.
  return !reportsLoss_ && heard_ && now - lastProgress_ >= StallLimit;
}

OutputRules::Answer OutputRules::Lose(Cause cause) {
  state_ = State::Closed;
  handingOver_ = false;
  closedLookAt_ = std::max(latest_, lastTry_ + RetryInterval);
  Answer answer{Action::Close, {}};
  if (!toldSilent_) {
    toldSilent_ = true;
    answer.notice = {Notice::Kind::Lost, cause};
  }
  return answer;
}

OutputRules::Answer OutputRules::See(const Look& look) {
  const Time now = look.now;
  latest_ = now;
  const User& user = look.user;
  if (user.crossed || user.requested) lastActivity_ = std::max(lastActivity_, user.activityAt);
  if (user.sounded) lastActivity_ = std::max(lastActivity_, user.soundedAt);
  inside_ = user.inside;
  wanted_ = wanted_ || user.requested;
  const Cause said = look.unanswered ? Cause::Stalled : Cause::Gone;

  switch (state_) {
    case State::Starting:
      return {Action::Open, {}};

    case State::Closed:
      if (wanted_ && look.mayOpen && now - lastTry_ >= RetryInterval) return {Action::Open, {}};
      // Asking MayOpen again is due a RetryInterval after this look; an open
      // only a RetryInterval after the last one.
      closedLookAt_ = look.mayOpen ? lastTry_ + RetryInterval : now + RetryInterval;
      return {};

    case State::Asleep:
      // A sleeping output renders nothing: only its own word counts.
      if (look.failed) return Lose(said);
      SeeBetter(look);
      if (!Awake(now)) return {};
      if (look.mayOpen && now >= returnAt_) {
        returningAsleep_ = true;
        return {Action::Return, {}};
      }
      state_ = State::Playing;
      return {Action::Wake, {}};

    case State::Playing:
      break;
  }

  bool back = false;
  if (look.renders == renders_) {
    if (progressed_ < 2) progressed_ = 0;
  } else {
    progressed_ = std::min(progressed_ + 1, 2);
    renders_ = look.renders;
    lastProgress_ = now;
    back = !heard_ && toldSilent_;
    heard_ = true;
  }
  const auto patience = progressed_ >= 2 ? StallLimit : StartGrace;
  const bool stalled = !reportsLoss_ && now - lastProgress_ >= patience;
  if (look.failed || stalled) {
    // Sound that came and went within one look changes nothing for the user.
    return Lose(look.failed ? said : Cause::Stalled);
  }

  Answer answer;
  if (back) {
    toldSilent_ = false;
    answer.notice = {Notice::Kind::Back, {}};
  }
  if (!Awake(now) && !SleepHeld(now)) {
    state_ = State::Asleep;
    answer.action = Action::Sleep;
    return answer;
  }
  SeeBetter(look);
  if (look.mayOpen && now - lastActivity_ >= ReturnQuiet && now >= returnAt_) {
    returningAsleep_ = false;
    answer.action = Action::Return;
  }
  return answer;
}

void OutputRules::SeeBetter(const Look& look) {
  // An earlier output that has just become openable (its server started) is
  // worth a try at once, whatever the backoff.
  if (look.mayOpen && !better_) {
    backoff_ = ReturnBackoff;
    returnAt_ = look.now;
  }
  better_ = look.mayOpen;
}

void OutputRules::Start(const Opening& opening) {
  state_ = State::Playing;
  latest_ = std::max(latest_, opening.now);
  index_ = opening.index;
  reportsLoss_ = opening.reportsLoss;
  heard_ = false;
  lastTry_ = opening.now;
  renders_ = opening.renders;
  lastProgress_ = opening.now;
  progressed_ = 0;
  wanted_ = true;
}

OutputRules::Answer OutputRules::Opened(const Opening& opening) {
  // After an outage the sound in progress comes back with the output: it
  // gets QuietLimit to be heard before the output may sleep, whatever the
  // pointer did meanwhile. (The first open counts the quiet from the start.)
  if (state_ != State::Starting) lastActivity_ = std::max(lastActivity_, opening.now);
  Start(opening);
  return {};
}

OutputRules::Answer OutputRules::OpenFailed(Time now) {
  latest_ = std::max(latest_, now);
  const bool first = state_ == State::Starting;
  state_ = State::Closed;
  lastTry_ = now;
  closedLookAt_ = now + RetryInterval;
  if (!first) return {};
  toldSilent_ = true;
  return {Action::None, {Notice::Kind::NoDevice, {}}};
}

OutputRules::Answer OutputRules::Woke(Time now, std::uint64_t renders) {
  latest_ = std::max(latest_, now);
  state_ = State::Playing;
  heard_ = false;
  renders_ = renders;
  lastProgress_ = now;
  progressed_ = 0;
  return {};
}

OutputRules::Answer OutputRules::Returned(const Opening& opening) {
  Start(opening);
  backoff_ = ReturnBackoff;
  better_ = false;
  handingOver_ = true;
  return {};
}

OutputRules::Answer OutputRules::ReturnFailed(Time now) {
  latest_ = std::max(latest_, now);
  lastTry_ = now;
  returnAt_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, MaxReturnBackoff);
  if (!returningAsleep_) return {};
  // Woken by an entry or a request: the output that worked wakes instead.
  state_ = State::Playing;
  return {Action::Wake, {}};
}

void OutputRules::HandedOver() { handingOver_ = false; }

bool OutputRules::LooksAtOnce(Activity activity) const {
  switch (activity) {
    case Activity::Exit:
    case Activity::Notice:
      return true;
    case Activity::Entry:
    case Activity::Request:
      return state_ != State::Playing;
  }
  return true;
}

std::size_t OutputRules::Asks() const {
  switch (state_) {
    case State::Starting:
      return 0;
    case State::Closed:
      return static_cast<std::size_t>(-1);
    case State::Playing:
    case State::Asleep:
      return index_;
  }
  return 0;
}

bool OutputRules::Tries(std::string_view name, std::string_view lastOpened) const {
  return state_ == State::Starting || TriedAgain(name, lastOpened);
}

bool OutputRules::TriedAgain(std::string_view name, std::string_view lastOpened) {
  return name != "alsa" || lastOpened == "alsa";
}

std::optional<OutputRules::Time> OutputRules::NextLook() const {
  std::optional<Time> next;
  const auto by = [&](Time at) { next = next ? std::min(*next, at) : at; };
  switch (state_) {
    case State::Starting:
      by(latest_);
      break;
    case State::Closed:
      if (wanted_) by(closedLookAt_);
      break;
    case State::Asleep:
      break;
    case State::Playing:
      if (!reportsLoss_ || handingOver_) {
        by(latest_ + LookInterval);
      } else if (toldSilent_ && !heard_) {
        // "Back" is owed: said promptly while sound usually returns (the
        // start grace after an open or a wake), then at a slower pace, for
        // a stream that waits for a sink.
        by(latest_ + (latest_ - lastProgress_ < StartGrace ? LookInterval : SlowLookInterval));
      } else if (index_ > 0) {
        by(latest_ + SlowLookInterval);
      }
      // A sleep held for a verdict comes with the looks at the render calls.
      if (!inside_ && !SleepHeld(lastActivity_ + QuietLimit)) by(lastActivity_ + QuietLimit);
      if (better_) by(std::max({returnAt_, lastActivity_ + ReturnQuiet, latest_}));
      break;
  }
  return next;
}

}  // namespace tavlinor
