// Tavlinor: a pocket stylus keyboard on the desktop. The pointer is the stylus.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "form1.h"
#include "instrument.h"
#include "platform_error.h"
#include "sound.h"
#include "looping_player.h"
#include "x11_window.h"

namespace {

// A failure ends the program: the step that failed and why, on standard error
// and in a message box where one can be shown.
int Fail(const std::string& message) {
  std::fprintf(stderr, "tavlinor: %s\n", message.c_str());
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, tavlinor::shell::Caption, message.c_str(), nullptr);
  return 1;
}

// Starts SDL's timers and video, the sound and the window, and plays until the
// window is closed. What failed, in words, if anything did. Leaves SDL running.
std::optional<std::string> Play() {
  using tavlinor::shell::SdlFailure;
  // Only what is used: other subsystems (joystick, sensors) wake the event
  // loop. One at a time, so that a failure names what failed.
  if (SDL_Init(SDL_INIT_TIMER) != 0) return SdlFailure("cannot start SDL's timers");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SdlFailure("cannot connect to a display");
  try {
    // The sound device first: the window's start-up lock then runs from when
    // the window appears, however long a sound server takes to answer.
    tavlinor::LoopingPlayer player;
    tavlinor::shell::Form1 form;
    // The output sleeps while the pointer is away and wakes as it comes in.
    form.SetOutputWake(&player);
    tavlinor::Instrument instrument(player, form);
    form.Run(instrument);
  } catch (const tavlinor::shell::PlatformError& error) {
    return error.what();
  } catch (const std::exception& error) {
    // Not expected (a thread the system would not start, memory that ran
    // out), but still said in words rather than as an abort.
    return std::string("stopped by an unexpected error: ") + error.what();
  }
  return std::nullopt;
}

}  // namespace

int main() {
  // Before any thread starts: the allocator keeps a freed sound's memory for
  // the next one (see KeepFreedMemoryForSounds), so that a new sound does not
  // wait on thousands of fresh pages.
  tavlinor::KeepFreedMemoryForSounds();
  // A desktop window or nothing: left to itself, SDL falls back to an
  // invisible offscreen window when no display answers, and the program would
  // run on unseen and unheard. A user's SDL_VIDEODRIVER still wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  // SDL keeps the screen saver off while it runs unless told otherwise: an
  // instrument left open all day would keep the screen from ever blanking.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetMainReady();
  tavlinor::shell::X11IgnoreWakeupsToClosedWindow();
  const std::optional<std::string> failure = Play();
  // SDL's threads end before a message box may start a helper program (a
  // process forked while other threads hold locks can hang).
  SDL_Quit();
  return failure ? Fail(*failure) : 0;
}
