// The program's X error handling, on a real X display: an X event sent to a
// window that is already gone (as SDL's own wake-up can be when the window
// closes) is ignored, both while SDL runs and after it has stopped and put
// back the handler it found, which is when SDL reads that error on its own
// connection; any other X error still reaches the handler that was in place
// before, as before. Exits 0 when all of this holds.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>

#include "form1.h"
#include "x11_window.h"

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

void WakeUp(Display* display, Window window) {
  XEvent wakeup{};
  wakeup.xclient.type = ClientMessage;
  wakeup.xclient.window = window;
  wakeup.xclient.format = 32;
  XSendEvent(display, window, False, NoEventMask, &wakeup);
  XSync(display, False);
}

bool Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s (errors passed on: %d, last request %d)\n", what, errorsPassedOn,
                 lastRequestPassedOn);
  }
  return ok;
}

}  // namespace

int main() {
  XSetErrorHandler(&Record);
  // As the program does: before SDL starts.
  tavlinor::shell::X11IgnoreWakeupsToClosedWindow();
  SDL_SetMainReady();
  if (!Check(SDL_Init(SDL_INIT_VIDEO) == 0, SDL_GetError())) return 1;
  Display* display = XOpenDisplay(nullptr);
  if (!Check(display != nullptr, "no X display")) return 1;
  const Window gone = GoneWindow(display);

  bool ok = true;
  {
    tavlinor::shell::Form1 form;
    WakeUp(display, gone);
    ok = Check(errorsPassedOn == 0, "while SDL runs, an event sent to a closed window was passed on");
  }
  SDL_Quit();

  WakeUp(display, gone);
  ok = ok && Check(errorsPassedOn == 0, "after SDL stopped, an event sent to a closed window was passed on");

  XMapWindow(display, gone);
  XSync(display, False);
  ok = ok && Check(errorsPassedOn == 1 && lastRequestPassedOn == X_MapWindow, "another X error was not passed on");
  XCloseDisplay(display);

  if (ok) std::puts("x11 errors test passed");
  return ok ? 0 : 1;
}
