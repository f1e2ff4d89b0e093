// The audio driver starts the player makes after its first (each retry, and
// each reopen after a loss, starts SDL's drivers afresh with SDL_AudioInit),
// as the tests see them. A test executable that includes this links
// audio_driver_starts.cpp with -Wl,--wrap for SDL_AudioInit and the other
// SDL calls that start, open, close and stop SDL's audio (see
// tests/player/CMakeLists.txt), so that the player's calls reach it first;
// there it also lets go the leaks SDL makes itself inside those calls.
#pragma once

namespace tavlinor::test {

// Any thread. How many times SDL_AudioInit has been called so far.
int AudioDriverStarts();

}  // namespace tavlinor::test
