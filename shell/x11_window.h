// What the window needs from the X window system that SDL 2 has no call for.
// Each function does nothing (or returns nothing) unless the window runs on
// SDL's x11 video driver, so the program still runs on every other driver
// (X11IgnoreWakeupsToClosedWindow only sets Xlib's error handler; the
// functions that read an X event read the one they are given).
//
// Event thread only (they use SDL's own connection to the X server); none
// blocks beyond one round trip to the X server.
#pragma once

#include <SDL.h>  // declares SDL_SysWMmsg; SDL_syswm.h (with Xlib) stays in the .cpp

#include <cstdint>
#include <optional>

namespace tavlinor::shell {

// The desktop's DPI setting: the Xft.dpi resource of the X resource database
// (RESOURCE_MANAGER, as it stood when SDL connected), which desktops set from
// their scaling control. Nothing when it is unset or unreadable, or not on X11.
// (SDL 2.26 reads Xft.dpi only when the server lacks XRandR, so
// SDL_GetDisplayDPI reports the panel's physical DPI instead.)
std::optional<float> X11DesktopDpi(SDL_Window* window);

// Window-manager hints for a window not yet shown: placement left to the
// window manager (no user- or program-specified position in WM_NORMAL_HINTS,
// where SDL marks its own centring as user-specified), and _MOTIF_WM_HINTS
// asking for a border and a title, and only moving and closing.
void X11SetWindowManagerHints(SDL_Window* window);

// Keeps a harmless X error from ending the program as its window closes.
// SDL wakes its own wait for events by sending an X event to the window over
// a second connection to the X server, also from the event thread while it
// waits; one sent just before the window is destroyed can reach the server
// after the window is gone. The error comes back when SDL closes that
// connection as it stops, after it has put back the X error handler that was
// in place when it started, and Xlib's default one would end the program
// with status 1 ("BadWindow" for X_SendEvent). Such errors are ignored; every
// other X error goes on to Xlib's handler, as before.
// Call before SDL starts its video subsystem, so that SDL passes errors on to
// this handler while it runs and puts it back as it stops. Harmless when no X
// display is used. Main thread.
void X11IgnoreWakeupsToClosedWindow();

// Asks SDL to pass on the X events themselves (SDL_SYSWMEVENT), each just
// before what SDL makes of it, for the times the X server gave them.
void X11EnableEventTimes(SDL_Window* window);

// The X server's time of a pointer event passed on by SDL, and whether it is a
// button press. Nothing for other events, or not from X11.
struct X11EventTime {
  std::uint32_t time;
  bool press;
};
std::optional<X11EventTime> X11EventTimeOf(const SDL_SysWMmsg* message);

// What a crossing of the window by the pointer means where SDL may say
// nothing. SDL 2 makes its own leave of a LeaveNotify only when no grab made
// it: when a screen locker or the window manager grabs the pointer while it
// is over the window (mode NotifyGrab), SDL says nothing and still takes the
// pointer to be inside. So when the pointer comes back (NotifyUngrab, or an
// ordinary entry as the locker's window goes), SDL reports no entry either,
// nor the position where the pointer came in. (A leave made by an ungrab is
// the end of SDL's own capture of the pointer during a press, which SDL
// reports itself.)
enum class X11Crossing {
  Nothing,  // not a crossing, or not a change of whether the pointer is over the window
  Left,     // the pointer left the window through a grab, which SDL does not report
  Entered,  // the pointer is over the window again, which SDL may not report
};
// Pure: the meaning of an X event of this type (EnterNotify, LeaveNotify or
// any other) with this crossing mode and detail. Crossings to or from a
// window inside this one (detail NotifyInferior) keep the pointer over it.
X11Crossing X11CrossingMeaning(int type, int mode, int detail);
// A crossing passed on by SDL: its meaning, and where the pointer was, in
// the window's pixels (Nothing for an event that is not from X11, or that
// concerns another window than `window`'s own).
struct X11PointerCrossing {
  X11Crossing meaning = X11Crossing::Nothing;
  int x = 0, y = 0;
};
X11PointerCrossing X11CrossingOf(const SDL_SysWMmsg* message, SDL_Window* window);

}  // namespace tavlinor::shell
