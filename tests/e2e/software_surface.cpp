// The window on a real X display draws in software: making it, and showing
// a face, loads no OpenGL library (libGL, libGLX, libEGL or a Mesa DRI
// driver). A GL driver costs several times the program's memory, and Mesa's
// leaves allocations behind at exit that LeakSanitizer reports from an
// unloaded module. Exits 0 when none is loaded.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "form1.h"

namespace {

// The first GL library mapped into this process, or "".
std::string GlLibraryLoaded() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"/libGL.so", "/libGLX", "/libEGL", "_dri.so"}) {
      if (line.find(name) != std::string::npos) return line;
    }
  }
  return "";
}

}  // namespace

int main() {
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "FAIL: %s\n", SDL_GetError());
    return 1;
  }
  std::string loaded;
  {
    tavlinor::shell::Form1 form;
    form.ShowFace(tavlinor::Face::PlainFace);
    loaded = GlLibraryLoaded();
  }
  SDL_Quit();
  if (!loaded.empty()) {
    std::fprintf(stderr, "FAIL: the window loaded a GL library: %s\n", loaded.c_str());
    return 1;
  }
  std::puts("software surface test passed");
  return 0;
}
