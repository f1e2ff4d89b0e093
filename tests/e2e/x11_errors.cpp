// The window's X error handling, on a real X display: an X event sent to a
// window that is already gone (as SDL's own wake-up can be when the window
// closes) is ignored, while any other X error still reaches the handler that
// was in place before, as before. Exits 0 when both hold.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>

#include "form1.h"

namespace {

int errorsPassedOn = 0;
unsigned char lastRequestPassedOn = 0;

// Stands where Xlib's default handler (which ends the program) would be.
int Record(Display*, XErrorEvent* error) {
  ++errorsPassedOn;
  lastRequestPassedOn = error->request_code;
  return 0;
}

// A window of this client's that exists no more.
Window GoneWindow(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(display, window);
  XSync(display, False);
  return window;
}

int Fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s (errors passed on: %d, last request %d)\n", what, errorsPassedOn,
               lastRequestPassedOn);
  return 1;
}

}  // namespace

int main() {
  XSetErrorHandler(&Record);  // SDL keeps it as the handler it hands errors on to
  SDL_SetMainReady();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(SDL_GetError());
  int status = 0;
  {
    tavlinor::shell::Form1 form;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return Fail("no X display");
    const Window gone = GoneWindow(display);

    XEvent wakeup{};
    wakeup.xclient.type = ClientMessage;
    wakeup.xclient.window = gone;
    wakeup.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &wakeup);
    XSync(display, False);
    if (errorsPassedOn != 0) status = Fail("an event sent to a closed window was passed on as an error");

    XMapWindow(display, gone);
    XSync(display, False);
    if (status == 0 && (errorsPassedOn != 1 || lastRequestPassedOn != X_MapWindow)) {
      status = Fail("another X error was not passed on");
    }
    XCloseDisplay(display);
  }
  SDL_Quit();
  if (status == 0) std::puts("x11 errors test passed");
  return status;
}
