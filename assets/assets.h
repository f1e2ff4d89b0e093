// The pictures the program carries inside itself, as the bytes of BMP files.
//
// They are plain data, ready for SDL_RWFromConstMem + SDL_LoadBMP_RW:
// - the faces: 394 x 242 pixels, 8 bits per pixel, uncompressed, both with the
//   same 256-entry palette. They differ only in the vibrato lever's pixels: in
//   VibratoFace the lever is thrown down like the power lever beside it, in
//   PlainFace it stands up.
// - the icon: 32 x 32 pixels, 4 bits per pixel (16 colours); palette index 0 is
//   the transparent colour (the corners outside the frame).
//
// The bytes are copied from assets/*.bmp when the program is built; the files
// are drawn by tools/artwork/render.sh.
#pragma once

#include <span>

namespace tavlinor::assets {

std::span<const unsigned char> PlainFaceBmp();
std::span<const unsigned char> VibratoFaceBmp();
std::span<const unsigned char> Icon32Bmp();  // palette index 0 is transparent

}  // namespace tavlinor::assets
