// Does what X11 screen lockers do: takes the pointer and the keyboard
// (XGrabPointer, XGrabKeyboard) and maps a full-screen override-redirect
// window over everything; on a line (or the end) of standard input, gives
// them back and takes the window away, in the reverse order.
//
//   screen_lock grab-first|map-first [FILE]
//
// grab-first grabs on the root window, then maps its window: the window under
// the pointer hears a leave made by a grab (mode NotifyGrab), and at the end
// an entry made by the ungrab (NotifyUngrab). map-first maps its window, then
// grabs on it: that window hears an ordinary leave, and an ordinary entry.
// Prints "locked SIZE" once the grabs hold, SIZE being FILE's size in bytes
// just before the first request (0 without FILE), so that a test can tell
// where in a recording the lock began; then "unlocked" once all is given back.
// Exits 1 when the display cannot be opened or a grab fails.
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

long long SizeOf(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool Grab(Display* display, Window on) {
  const unsigned int pointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  const int pointer =
      XGrabPointer(display, on, False, pointerEvents, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  const int keyboard = XGrabKeyboard(display, on, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (pointer == GrabSuccess && keyboard == GrabSuccess) return true;
  std::fprintf(stderr, "screen_lock: grab failed (pointer %d, keyboard %d)\n", pointer, keyboard);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (std::strcmp(argv[1], "grab-first") != 0 && std::strcmp(argv[1], "map-first") != 0)) {
    std::fprintf(stderr, "usage: screen_lock grab-first|map-first [FILE]\n");
    return 2;
  }
  const bool grabFirst = std::strcmp(argv[1], "grab-first") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "screen_lock: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window cover = XCreateWindow(display, root, 0, 0, DisplayWidth(display, screen),
                                     DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
  XSync(display, False);

  const long long sizeAtLock = SizeOf(argc == 3 ? argv[2] : nullptr);
  if (grabFirst && !Grab(display, root)) return 1;
  XMapRaised(display, cover);
  XSync(display, False);
  if (!grabFirst && !Grab(display, cover)) return 1;
  std::printf("locked %lld\n", sizeAtLock);
  std::fflush(stdout);

  std::string line;
  std::getline(std::cin, line);
  if (grabFirst) XUnmapWindow(display, cover);
  XUngrabPointer(display, CurrentTime);
  XUngrabKeyboard(display, CurrentTime);
  if (!grabFirst) XUnmapWindow(display, cover);
  XSync(display, False);
  std::puts("unlocked");
  XCloseDisplay(display);
  return 0;
}
