/*
 * Reaches the X window behind an SDL window when SDL runs on its x11 driver, and each
 * window-taking function does nothing or returns nothing when no X window is found. Through it the
 * desktop's Xft.dpi resource is read, position hints are cleared and Motif hints ask for a
 * movable, closable window with border and title, and SDL's window-system events are enabled.
 * Those events are then read for their server time stamps and for pointer crossings of this
 * window. An error handler, installed once, drops BadWindow errors from SendEvent requests and
 * passes every other error on. Without X11 in SDL, each function is a stub.
 */
#include "x11_window.h"

#include <SDL_syswm.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "display_scale.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xproto.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#endif

namespace tavlinor::shell {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

struct X11Window {
  Display* display;
  Window window;
};

bool OnX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

// SDL_VERSION must fill info.version before SDL_GetWindowWMInfo, which checks it; nothing unless
// SDL reports an X11 window system for the window.
std::optional<X11Window> X11WindowOf(SDL_Window* window) {
  if (!OnX11()) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Window{info.info.x11.display, info.info.x11.window};
}

// The property's layout, as Motif window managers read it.
struct MotifWmHints {
  // Five long-sized fields, so sizeof divided by sizeof(long) gives the 5 items that
  // XChangeProperty sends in format 32.
  unsigned long flags;
  unsigned long functions;
  unsigned long decorations;
  long input_mode;
  unsigned long status;
};
// Flags say which of the following fields the window manager heeds: here only functions and
// decorations.
constexpr unsigned long MwmHintsFunctions = 1UL << 0;
constexpr unsigned long MwmHintsDecorations = 1UL << 1;
constexpr unsigned long MwmFuncMove = 1UL << 2;
constexpr unsigned long MwmFuncClose = 1UL << 5;
constexpr unsigned long MwmDecorBorder = 1UL << 1;
constexpr unsigned long MwmDecorTitle = 1UL << 3;

XErrorHandler handler_before_ours = nullptr;  // set once, on the main thread

// Returning 0 drops the error; any other goes to the handler installed before this one, or is
// dropped if there was none.
int IgnoreWakeupToClosedWindow(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return handler_before_ours != nullptr ? handler_before_ours(display, error) : 0;
}

}  // namespace

std::optional<float> X11DesktopDpi(SDL_Window* window) {
  const auto x11 = X11WindowOf(window);
  if (!x11) return std::nullopt;
  const char* resources = XResourceManagerString(x11->display);
  if (resources == nullptr) return std::nullopt;  // no resource database: nothing is set
  // XrmInitialize must precede the database calls; the unique_ptr destroys the database on every
  // return below.
  XrmInitialize();
  const std::unique_ptr<std::remove_pointer_t<XrmDatabase>, decltype(&XrmDestroyDatabase)> database(
      XrmGetStringDatabase(resources), &XrmDestroyDatabase);
  if (!database) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  // Looked up by name Xft.dpi and class Xft.Dpi; a missing resource or a null value gives nothing.
  if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || value.addr == nullptr) {
    return std::nullopt;
  }
  return ParseDpi(value.addr);
}

void X11SetWindowManagerHints(SDL_Window* window) {
  const auto x11 = X11WindowOf(window);
  if (!x11) return;

  // If allocation fails only the Motif hints are set; the current hints are read back so that only
  // the position flags change.
  XSizeHints* hints = XAllocSizeHints();
  if (hints != nullptr) {
    long supplied = 0;
    if (XGetWMNormalHints(x11->display, x11->window, hints, &supplied)) {
      hints->flags &= ~(USPosition | PPosition);  // min = max size stay as SDL set them
      XSetWMNormalHints(x11->display, x11->window, hints);
    }
    XFree(hints);
  }

  const Atom motif = XInternAtom(x11->display, "_MOTIF_WM_HINTS", False);
  MotifWmHints motifHints{MwmHintsFunctions | MwmHintsDecorations, MwmFuncMove | MwmFuncClose,
                          MwmDecorBorder | MwmDecorTitle, 0, 0};
  // PropModeReplace overwrites earlier hints; XFlush sends these requests now instead of with the
  // next request that flushes.
  XChangeProperty(x11->display, x11->window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&motifHints), sizeof motifHints / sizeof(long));
  XFlush(x11->display);
}

void X11IgnoreWakeupsToClosedWindow() {
  // A second install would make IgnoreWakeupToClosedWindow its own predecessor, so any other error
  // would recurse without end.
  static bool installed = false;
  if (installed) return;
  installed = true;
  handler_before_ours = XSetErrorHandler(&IgnoreWakeupToClosedWindow);
}

void X11EnableEventTimes(SDL_Window* window) {
  // Window-system events are turned on only when an X window is found; X11EventTimeOf and
  // X11CrossingOf read them.
  if (X11WindowOf(window)) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

std::optional<X11EventTime> X11EventTimeOf(const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& event = message->msg.x11.event;
  // Only button, motion and crossing events give a time, narrowed to the server's 32 bits; the
  // flag is true for a button press alone.
  switch (event.type) {
    case ButtonPress: return X11EventTime{static_cast<std::uint32_t>(event.xbutton.time), true};
    case ButtonRelease: return X11EventTime{static_cast<std::uint32_t>(event.xbutton.time), false};
    case MotionNotify: return X11EventTime{static_cast<std::uint32_t>(event.xmotion.time), false};
    case EnterNotify:
    case LeaveNotify: return X11EventTime{static_cast<std::uint32_t>(event.xcrossing.time), false};
    default: return std::nullopt;
  }
}

X11Crossing X11CrossingMeaning(int type, int mode, int detail) {
  // Crossings to or from a child window (NotifyInferior) mean nothing; a leave caused by a grab
  // counts as leaving.
  if ((type != EnterNotify && type != LeaveNotify) || detail == NotifyInferior) return X11Crossing::Nothing;
  if (type == LeaveNotify && mode == NotifyGrab) return X11Crossing::Left;
  // A grab onto this window brings no pointer here; an ungrab over it, or an
  // ordinary entry, does.
  if (type == EnterNotify && (mode == NotifyNormal || mode == NotifyUngrab)) return X11Crossing::Entered;
  return X11Crossing::Nothing;
}

X11PointerCrossing X11CrossingOf(const SDL_SysWMmsg* message, SDL_Window* window) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return {};
  const XEvent& event = message->msg.x11.event;
  if (event.type != EnterNotify && event.type != LeaveNotify) return {};
  // Off SDL's x11 driver (only in tests, which hand in X events themselves)
  // there is no X window to compare with.
  const auto x11 = X11WindowOf(window);
  // A crossing of another X window is ignored; when no X window is found, every crossing is taken.
  if (x11 && event.xcrossing.window != x11->window) return {};
  return {X11CrossingMeaning(event.type, event.xcrossing.mode, event.xcrossing.detail), event.xcrossing.x,
          event.xcrossing.y};
}

#else  // SDL built without X11: nothing to do

std::optional<float> X11DesktopDpi(SDL_Window*) { return std::nullopt; }
void X11SetWindowManagerHints(SDL_Window*) {}
void X11IgnoreWakeupsToClosedWindow() {}
void X11EnableEventTimes(SDL_Window*) {}
std::optional<X11EventTime> X11EventTimeOf(const SDL_SysWMmsg*) { return std::nullopt; }
X11Crossing X11CrossingMeaning(int, int, int) { return X11Crossing::Nothing; }
X11PointerCrossing X11CrossingOf(const SDL_SysWMmsg*, SDL_Window*) { return {}; }

#endif

}  // namespace tavlinor::shell
