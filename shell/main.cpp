// Tavlinor: a pocket stylus keyboard on the desktop. The pointer is the stylus.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>

#include "form1.h"
#include "instrument.h"
#include "sdl_sample_player.h"

int main() {
  // A plain blit needs no OpenGL: keeping the window surface in software saves
  // most of the program's memory and half of its start-up time.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetMainReady();
  // Only what is used: other subsystems (joystick, sensors) wake the event loop.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    std::fprintf(stderr, "tavlinor: %s\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  try {
    tavlinor::shell::Form1 form;
    tavlinor::SdlSamplePlayer player;
    tavlinor::Instrument instrument(player, form);
    form.Run(instrument);
  } catch (const tavlinor::shell::PlatformError& error) {
    std::fprintf(stderr, "tavlinor: %s\n", error.what());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, tavlinor::shell::Caption, error.what(), nullptr);
    status = 1;
  }
  SDL_Quit();
  return status;
}
