// The instrument's only ways out: a sample player and the window it lives in.
// The shell implements both on SDL; tests fake them. Also what the window
// tells the sample player directly, without the instrument: where the pointer is.
#pragma once

#include <string>

namespace tavlinor {

// Starts a sound file looping in the background, replacing whatever sounds.
// Returns at once. A file that cannot be played gives silence, and false.
class SamplePlayer {
 public:
  virtual ~SamplePlayer() = default;
  virtual bool Play(const std::string& path) = 0;
};

// Told by the window when the pointer enters and leaves it, so that the
// player's sound output can sleep while nobody can play and be awake before
// the stylus reaches a key. Calls alternate, the first being PointerEntered.
// Both return at once.
class OutputWake {
 public:
  virtual ~OutputWake() = default;
  virtual void PointerEntered() = 0;
  // Called after the move that silences a note left sounding on a zone.
  virtual void PointerLeft() = 0;
};

// The two pictures of the instrument; they differ only in the vibrato lever.
enum class Face { PlainFace, VibratoFace };

// What the instrument asks of the main window. Timer1 is the vibrato lever's
// lock: the lever is locked exactly while the timer runs.
class FormWindow {
 public:
  virtual ~FormWindow() = default;
  virtual void ShowFace(Face face) = 0;
  virtual bool Timer1Enabled() const = 0;
  virtual void SetTimer1Interval(int milliseconds) = 0;
  virtual void StartTimer1() = 0;
  virtual void StopTimer1() = 0;
  // Ends the program, and with it any sound.
  virtual void Close() = 0;
  // The directory of the running program, without a trailing separator (the root keeps its "/").
  virtual std::string ProgramDirectory() const = 0;
};

// Timer1 runs for this long from the window's creation, so a press that
// arrives with the window does not switch the lever.
inline constexpr int StartLockMs = 300;
// After a switch, the lever stays locked this long.
inline constexpr int SwitchLockMs = 500;

}  // namespace tavlinor
