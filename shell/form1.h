// The main window: the whole visible program. It shows a face of the
// instrument, turns SDL's pointer and button events into the instrument's
// handlers with positions in twips, owns the lock timer Timer1 and the two
// face holders, and ends the program when it is closed.
//
// Everything here runs on the event thread (the thread that created the
// window); nothing is safe to call from another thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display_scale.h"
#include "instrument.h"
#include "platform_error.h"
#include "server_clock.h"
#include "ports.h"

namespace tavlinor::shell {

// The client area at scale 1; it is one pixel narrower and lower than a face.
inline constexpr int ClientWidth = 393;
inline constexpr int ClientHeight = 241;
inline constexpr const char* Caption = "Tavlinor";

// Where a note is silenced when the pointer leaves the window: the client
// area's top-left corner, in twips, which lies on no zone.
inline constexpr float OffZoneX = 0.0f;
inline constexpr float OffZoneY = 0.0f;

// Visual-style button and shift words for the handlers (not looked at by the
// instrument, but given as the events carry them).
std::int16_t ButtonWord(std::uint8_t sdlButton);
std::int16_t HeldButtonsWord(std::uint32_t sdlButtonState);
std::int16_t ShiftWord(std::uint16_t sdlModState);

// Milliseconds on SDL_GetTicks64's scale, the scale of SDL's event timestamps.
using Clock = std::function<std::uint64_t()>;

class Form1 final : public FormWindow {
 public:
  // Creates the window, hidden, sized for the desktop's DPI setting, with its
  // icon and both faces loaded, and starts Timer1 with its start-up interval.
  // Needs SDL's video subsystem. Throws PlatformError when SDL cannot, or when
  // the program's own directory cannot be found. `clock` is for tests.
  explicit Form1(Clock clock = SDL_GetTicks64);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Runs Form_Load, shows the window and delivers events to the instrument
  // until the window is closed. Blocks in SDL_WaitEvent* while nothing happens.
  void Run(Instrument& instrument);
  // Delivers every Timer1 tick that is due and every event already queued,
  // without waiting, as Run does between its waits. Never blocks.
  void RunPending(Instrument& instrument);

  // Whom to tell when the pointer enters and leaves the window (nobody by
  // default; nullptr: nobody again). It must outlive the window or be unset.
  void SetOutputWake(OutputWake* wake) { wake_ = wake; }

  // The whole-number scale the window is drawn at.
  int Scale() const { return scale_; }
  SDL_Window* SdlWindow() const { return window_; }

  void ShowFace(Face face) override;
  // Whether Timer1 ran when the event being handled happened; a press is
  // judged by its own timestamp, even when it is handled after a tick.
  bool Timer1Enabled() const override;
  // Restarts the count of a running timer, as the platform's timers do.
  void SetTimer1Interval(int milliseconds) override;
  // Leaves a running timer's count alone.
  void StartTimer1() override;
  void StopTimer1() override;
  void Close() override { closing_ = true; }
  std::string ProgramDirectory() const override { return programDirectory_; }

 private:
  struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
  };
  using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

  // A face in the window's pixel format, scaled by scale_ with nearest neighbour.
  Surface FaceForWindow(SDL_Surface* face);
  void Draw();
  // One step of the loop: a due tick, or else one event, waiting for it only
  // if `wait`. False when there was nothing to do.
  bool Step(Instrument& instrument, bool wait);
  void Dispatch(const SDL_Event& event, Instrument& instrument);
  void MoveTo(Instrument& instrument, std::int16_t buttons, float x, float y);
  // Tells wake_ of an entry or exit, once per change.
  void PointerInside(bool inside);
  // The pointer left the window: silences a note left sounding on a zone,
  // then tells wake_.
  void PointerLeft(Instrument& instrument);
  // Milliseconds until Timer1 is due (0 if overdue), or -1 while it is stopped.
  int MillisecondsToTimer1() const;
  // When Timer1, started at timer1Started_, next ticks (window clock, ms).
  std::uint64_t Timer1Due() const;
  // When the event being handled happened; the clock's now between events.
  std::uint64_t EventTime() const { return eventTime_ ? *eventTime_ : clock_(); }
  // An SDL timestamp (32-bit, wrapping) on the clock's 64-bit scale.
  std::uint64_t FromTimestamp(std::uint32_t timestamp) const;

  Clock clock_;
  std::string programDirectory_;
  SDL_Window* window_ = nullptr;
  int scale_ = 1;
  Surface Picture1;  // holds PlainFace, as drawn in the window
  Surface Picture2;  // holds VibratoFace, as drawn in the window
  SDL_Surface* face_ = nullptr;  // the one on show
  // Timer1: running from `started` until it ticks at started + interval; it
  // stopped at `stopped`. Times on the clock's scale.
  bool timer1Running_ = true;
  int timer1Interval_ = StartLockMs;
  std::uint64_t timer1Started_ = 0;
  std::uint64_t timer1Stopped_ = 0;
  std::optional<std::uint64_t> eventTime_;
  // The X server's times, where SDL passes them on (x11): a press is judged
  // by when it was made, even when SDL read it late because this thread was
  // busy. `pressMadeAt_` is the time of the X button press just before the
  // SDL press it becomes.
  ServerClock serverClock_;
  std::optional<std::uint64_t> pressMadeAt_;
  // Whether the last position handed to Form_MouseMove lay on a zone.
  bool lastMoveOnZone_ = false;
  OutputWake* wake_ = nullptr;
  // Whether SDL, or the X server where SDL says nothing (grabs), last said the
  // pointer entered (rather than left) the window.
  bool pointerInside_ = false;
  // The pointer left through a grab that SDL did not report: SDL still takes
  // it to be inside, so it will report neither its return nor where it came in.
  bool grabbedAway_ = false;
  bool closing_ = false;
};

}  // namespace tavlinor::shell
