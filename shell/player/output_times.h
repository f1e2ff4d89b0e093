// Every time the sound output's rules go by, in one place: how long it
// waits for what, how often it looks, and why each is as long as it is.
// The README, the manual page and docs/development.md describe these in
// words and round figures; tests/player/output_times_test.cpp checks that
// each figure they give matches the constant here.
#pragma once

#include <chrono>

namespace tavlinor::output_times {

using namespace std::chrono_literals;

// --- Losing an output (OutputRules) ---

// How long an output that cannot tell of its own loss (SDL's drivers, some
// of which simply stop calling the render function) may go without a render
// call while it plays steadily before it counts as lost. A few periods of a
// 256-frame stream are 5 ms each: half a second is far past any scheduling
// hiccup, and short enough that a lost device is replaced before the next
// note is missed for long.
inline constexpr std::chrono::milliseconds StallLimit = 500ms;

// The same, for an output that has just opened or woken and has not yet
// played steadily (its render calls went on at two looks in a row): a sound
// server may take a while to start or resume a sink (SDL's pulseaudio
// driver calls once to fill its buffer, then nothing until the sink runs:
// about 2 s on a suspended PulseAudio null sink).
inline constexpr std::chrono::milliseconds StartGrace = 4s;

// Without an output, once sound is wanted, how often an open is tried (and
// so how often the outputs are asked whether one may open: a look at the
// file system each). A note asked for waits at most this long for a server
// that has just started.
inline constexpr std::chrono::milliseconds RetryInterval = 1s;

// --- Going back to a better output (OutputRules) ---

// How long nothing must have sounded, and nothing been asked for, before
// the output is switched back to a better one: the switch falls in a pause,
// not between two notes played in a row.
inline constexpr std::chrono::milliseconds ReturnQuiet = 500ms;

// After a return that failed (the better output may open but did not), the
// wait before the next try, doubled at each failure up to MaxReturnBackoff;
// back to ReturnBackoff when the better output stops and starts being
// openable again (its server came back).
inline constexpr std::chrono::milliseconds ReturnBackoff = 2s;
inline constexpr std::chrono::milliseconds MaxReturnBackoff = 8s;

// --- Sleeping while nobody plays (OutputRules) ---

// How long the pointer must be outside the window, with nothing sounding
// and nothing asked for, before the output sleeps. About as long as
// PipeWire's session manager waits before it suspends a sink that nothing
// plays into.
inline constexpr std::chrono::milliseconds QuietLimit = 3s;

// --- How often the rules look (OutputRules::NextLook) ---

// How often an output judged by its render calls is looked at: well inside
// StallLimit, and cheap (a few atomic loads, and SDL's Tend).
inline constexpr std::chrono::milliseconds LookInterval = 100ms;

// How often an output that reports its own loss is looked at while a
// better output may come back (to ask whether it may open: a look at the
// file system), and while it still owes the user a "back" line past
// StartGrace (a stream that waits for a sink; within StartGrace,
// LookInterval, so that "back" is said promptly).
inline constexpr std::chrono::milliseconds SlowLookInterval = 1s;

// --- The executor (OutputMonitor) ---

// How long the player's start waits for the first attempt to open an
// output, and its end for the output to close, before it goes on without.
inline constexpr std::chrono::milliseconds StartPatience = 3s;
inline constexpr std::chrono::milliseconds StopPatience = 3s;

// --- The native PipeWire output (PipeWireOutput) ---

// How long an open waits for the server to take the stream.
inline constexpr std::chrono::milliseconds OpenTimeout = 2s;

// The liveness check: every CheckInterval, while the graph cycles have not
// moved, the server is asked for a round trip, and counted gone when no
// answer comes within RoundTripLimit. So a frozen server is given up on
// CheckInterval + RoundTripLimit (7 s) to twice CheckInterval +
// RoundTripLimit (9 s) after its last cycle, and a shorter stall (a loaded
// or resuming machine: a 3.5 s freeze of the daemon has been seen) is
// ridden out with the stream intact.
inline constexpr std::chrono::milliseconds CheckInterval = 2s;
inline constexpr std::chrono::milliseconds RoundTripLimit = 5s;

// How long a frozen PipeWire server is waited for at least, as the README
// says it ("about 7 s").
inline constexpr std::chrono::milliseconds FrozenServerPatience = CheckInterval + RoundTripLimit;

}  // namespace tavlinor::output_times
