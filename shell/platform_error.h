// A platform operation failed: the program shows the message and ends with
// status 1. Each message names the step that failed, then why.
#pragma once

#include <SDL.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlinor::shell {

class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<step>: <why>" for an SDL call that has just failed, with SDL's own
// message as the why. Some of SDL's backends fail without a message (SDL 2.26
// on Wayland gives no window surface and says nothing): then the why says so,
// and names the video driver, which is most often what the failure depends on.
// SDL keeps its message per thread: call on the thread of the failed call,
// before any other SDL call.
inline std::string SdlFailure(std::string_view step) {
  std::string message(step);
  message += ": ";
  const char* why = SDL_GetError();
  if (why != nullptr && *why != '\0') return message + why;
  message += "SDL gave no reason";
  if (const char* driver = SDL_GetCurrentVideoDriver()) message += std::string(" (video driver ") + driver + ")";
  return message;
}

}  // namespace tavlinor::shell
