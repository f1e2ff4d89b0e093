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
#include <memory>
#include <stdexcept>
#include <string>

#include "instrument.h"
#include "ports.h"

namespace tavlinor::shell {

// A platform operation failed; the message is SDL's own.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Twips per pixel: the instrument's areas are laid out for 15, and the face is
// drawn in pixels, so the scale is fixed for the two to stay in line.
inline constexpr float TwipsPerPixel = 15.0f;
// The client area is one pixel narrower and lower than a face.
inline constexpr int ClientWidth = 393;
inline constexpr int ClientHeight = 241;
inline constexpr const char* Caption = "Tavlinor";

// Visual-style button and shift words for the handlers (not looked at by the
// instrument, but given as the events carry them).
std::int16_t ButtonWord(std::uint8_t sdlButton);
std::int16_t HeldButtonsWord(std::uint32_t sdlButtonState);
std::int16_t ShiftWord(std::uint16_t sdlModState);

class Form1 final : public FormWindow {
 public:
  // Creates the window, hidden, with its icon and both faces loaded, and
  // Timer1 running with its start-up interval. Needs SDL's video subsystem.
  // Throws PlatformError when SDL cannot.
  Form1();
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Runs Form_Load, shows the window and delivers events to the instrument
  // until the window is closed. Blocks in SDL_WaitEvent* while nothing happens.
  void Run(Instrument& instrument);

  void ShowFace(Face face) override;
  bool Timer1Enabled() const override { return timer1_running_; }
  void SetTimer1Interval(int milliseconds) override;
  void StartTimer1() override;
  void StopTimer1() override { timer1_running_ = false; }
  void Close() override { closing_ = true; }
  std::string ProgramDirectory() const override { return program_directory_; }

 private:
  struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
  };
  using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

  void Draw();
  void Dispatch(const SDL_Event& event, Instrument& instrument);
  // Milliseconds until Timer1 is due (0 if overdue), or -1 while it is stopped.
  int MillisecondsToTimer1() const;

  SDL_Window* window_ = nullptr;
  Surface Picture1;  // holds PlainFace
  Surface Picture2;  // holds VibratoFace
  SDL_Surface* face_ = nullptr;  // the one on show
  bool timer1_running_ = true;
  int timer1_interval_ = StartLockMs;
  std::uint64_t timer1_started_ = 0;  // SDL_GetTicks64() at the last start
  bool closing_ = false;
  std::string program_directory_;
};

}  // namespace tavlinor::shell
