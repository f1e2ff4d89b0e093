// Tavlinor: a pocket stylus keyboard on the desktop. The pointer is the stylus.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>

#include "form1.h"
#include "instrument.h"
#include "sound.h"
#include "sdl_sample_player.h"
#include "x11_window.h"

namespace {

// A platform failure ends the program: SDL's message on standard error, and
// in a message box where one can be shown.
int Fail(const char* message) {
  std::fprintf(stderr, "tavlinor: %s\n", message);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, tavlinor::shell::Caption, message, nullptr);
  return 1;
}

}  // namespace

int main() {
  // Before any thread starts: the allocator keeps a freed sound's memory for
  // the next one (see KeepFreedMemoryForSounds), so that a new sound does not
  // wait on thousands of fresh pages.
  tavlinor::KeepFreedMemoryForSounds();
  // A plain blit needs no OpenGL: keeping the window surface in software saves
  // most of the program's memory and half of its start-up time.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A desktop window or nothing: left to itself, SDL falls back to an
  // invisible offscreen window when no display answers, and the program would
  // run on unseen and unheard. A user's SDL_VIDEODRIVER still wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  // SDL keeps the screen saver off while it runs unless told otherwise: an
  // instrument left open all day would keep the screen from ever blanking.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetMainReady();
  tavlinor::shell::X11IgnoreWakeupsToClosedWindow();
  // Only what is used: other subsystems (joystick, sensors) wake the event loop.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return Fail(SDL_GetError());
  int status = 0;
  try {
    // The sound device first: the window's start-up lock then runs from when
    // the window appears, however long a sound server takes to answer.
    tavlinor::SdlSamplePlayer player;
    tavlinor::shell::Form1 form;
    // The output sleeps while the pointer is away and wakes as it comes in.
    form.SetOutputWake(&player);
    tavlinor::Instrument instrument(player, form);
    form.Run(instrument);
  } catch (const tavlinor::shell::PlatformError& error) {
    status = Fail(error.what());
  }
  SDL_Quit();
  return status;
}
