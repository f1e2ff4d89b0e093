// Loading the carried pictures the way the window does, and reading their pixels.
#pragma once

#include <SDL.h>

#include <memory>
#include <span>

namespace tavlinor::test {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

inline Surface LoadBmp(std::span<const unsigned char> bytes) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  return Surface(rw ? SDL_LoadBMP_RW(rw, 1) : nullptr);
}

// The palette index of a pixel of an INDEX8 surface.
inline Uint8 IndexAt(const SDL_Surface& s, int x, int y) {
  return static_cast<const Uint8*>(s.pixels)[y * s.pitch + x];
}

inline SDL_Color ColourAt(const SDL_Surface& s, int x, int y) {
  return s.format->palette->colors[IndexAt(s, x, y)];
}

// Perceived brightness, 0..255.
inline double Luminance(SDL_Color c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

}  // namespace tavlinor::test
