#include "form1.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "assets.h"
#include "program_directory.h"
#include "surface_map.h"
#include "x11_window.h"

namespace tavlinor::shell {

namespace {

// `what`: the picture, as the message names it should it not load.
SDL_Surface* LoadBmp(std::span<const unsigned char> bytes, const char* what) {
  SDL_Surface* surface = SDL_LoadBMP_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
  if (surface == nullptr) throw PlatformError(SdlFailure(std::string("cannot load ") + what));
  return surface;
}

}  // namespace

std::int16_t ButtonWord(std::uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_X1: return 8;
    case SDL_BUTTON_X2: return 16;
    default: return 0;
  }
}

std::int16_t HeldButtonsWord(std::uint32_t sdlButtonState) {
  std::int16_t word = 0;
  for (std::uint8_t b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; ++b) {
    if (sdlButtonState & SDL_BUTTON(b)) word = static_cast<std::int16_t>(word | ButtonWord(b));
  }
  return word;
}

std::int16_t ShiftWord(std::uint16_t sdlModState) {
  std::int16_t word = 0;
  if (sdlModState & KMOD_SHIFT) word |= 1;
  if (sdlModState & KMOD_CTRL) word |= 2;
  if (sdlModState & KMOD_ALT) word |= 4;
  return word;
}

Form1::Form1(Clock clock) : clock_(std::move(clock)), programDirectory_(ExecutableDirectory()) {
  // On X11 a plain blit needs no OpenGL: keeping the window surface in
  // software saves most of the program's memory and half of its start-up
  // time, and loads no GL driver. Elsewhere SDL chooses: its Wayland driver
  // (2.26) has no software surface, and with this hint gives none at all.
  // SDL reads the hint when it first makes the window surface, below; a
  // user's SDL_FRAMEBUFFER_ACCELERATION still wins.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver != nullptr && std::strcmp(driver, "x11") == 0) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  // A tool window: thin frame, small caption, no task-bar button, fixed size.
  window_ = SDL_CreateWindow(Caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ClientWidth,
                             ClientHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR);
  if (window_ == nullptr) throw PlatformError(SdlFailure("cannot create the window"));

  // The instrument keeps its size in inches on a HiDPI desktop, as its twips do.
  scale_ = ScaleForDpi(X11DesktopDpi(window_).value_or(BaseDpi));
  if (scale_ != 1) SDL_SetWindowSize(window_, ClientWidth * scale_, ClientHeight * scale_);
  X11SetWindowManagerHints(window_);
  X11EnableEventTimes(window_);

  Surface icon(LoadBmp(assets::Icon32Bmp(), "the window icon"));
  SDL_SetColorKey(icon.get(), SDL_TRUE, 0);  // palette index 0 is the icon's transparent colour
  SDL_SetWindowIcon(window_, icon.get());

  Picture1 = FaceForWindow(Surface(LoadBmp(assets::PlainFaceBmp(), "the plain face")).get());
  Picture2 = FaceForWindow(Surface(LoadBmp(assets::VibratoFaceBmp(), "the vibrato face")).get());

  // The start-up lock runs from here, once the window exists.
  timer1Started_ = clock_();
}

Form1::~Form1() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

Form1::Surface Form1::FaceForWindow(SDL_Surface* face) {
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) throw PlatformError(SdlFailure("cannot get the window's surface"));
  Surface converted(SDL_ConvertSurface(face, target->format, 0));
  if (!converted) throw PlatformError(SdlFailure("cannot convert a face to the window's pixel format"));
  if (scale_ == 1) return converted;
  // Same format on both sides, so SDL stretches with nearest neighbour: each
  // face pixel becomes a scale x scale block, and the picture stays crisp.
  Surface scaled(SDL_CreateRGBSurfaceWithFormat(0, face->w * scale_, face->h * scale_,
                                                target->format->BitsPerPixel, target->format->format));
  if (!scaled || SDL_BlitScaled(converted.get(), nullptr, scaled.get(), nullptr) != 0) {
    throw PlatformError(SdlFailure("cannot scale a face"));
  }
  return scaled;
}

void Form1::ShowFace(Face face) {
  face_ = (face == Face::PlainFace) ? Picture1.get() : Picture2.get();
  Draw();
}

void Form1::Draw() {
  if (face_ == nullptr) return;
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) throw PlatformError(SdlFailure("cannot get the window's surface"));
  // Top-left on top-left; the face's last row and column fall outside.
  SDL_Rect where{0, 0, 0, 0};
  if (SDL_BlitSurface(face_, nullptr, target, &where) != 0 || SDL_UpdateWindowSurface(window_) != 0) {
    throw PlatformError(SdlFailure("cannot draw the window"));
  }
}

bool Form1::Timer1Enabled() const { return timer1Running_ || EventTime() < timer1Stopped_; }

void Form1::SetTimer1Interval(int milliseconds) {
  timer1Interval_ = milliseconds;
  timer1Started_ = EventTime();
}

void Form1::StartTimer1() {
  if (!timer1Running_) timer1Started_ = EventTime();
  timer1Running_ = true;
}

void Form1::StopTimer1() {
  if (timer1Running_) timer1Stopped_ = EventTime();
  timer1Running_ = false;
}

std::uint64_t Form1::Timer1Due() const {
  return timer1Started_ + static_cast<std::uint64_t>(timer1Interval_);
}

int Form1::MillisecondsToTimer1() const {
  if (!timer1Running_) return -1;
  const std::uint64_t due = Timer1Due();
  const std::uint64_t now = clock_();
  return now >= due ? 0 : static_cast<int>(due - now);
}

std::uint64_t Form1::FromTimestamp(std::uint32_t timestamp) const {
  const std::uint64_t now = clock_();
  const std::uint32_t age = static_cast<std::uint32_t>(now) - timestamp;
  // A stamp from the future (or from before the clock began) counts as now.
  return (age > INT32_MAX || age > now) ? now : now - age;
}

void Form1::Run(Instrument& instrument) {
  instrument.Form_Load();
  SDL_ShowWindow(window_);
  // A window drawn only when SDL says it was exposed stays empty where SDL
  // says nothing: on Wayland (SDL 2.26 without libdecor) no expose event comes,
  // and the compositor maps a window only with its first picture.
  Draw();
  while (!closing_) Step(instrument, true);
}

void Form1::RunPending(Instrument& instrument) {
  while (!closing_ && Step(instrument, false)) {
  }
}

bool Form1::Step(Instrument& instrument, bool wait) {
  // Timer1 is kept as a deadline of this loop, so its tick runs on this
  // thread like every other event, and a stream of pointer moves cannot
  // hold it back; while it is stopped the loop sleeps until the next event.
  const int due_in = MillisecondsToTimer1();
  if (due_in == 0) {
    // The tick happens at its due time, however late it is handled; a timer
    // left running by its handler ticks again one interval later.
    const std::uint64_t due = Timer1Due();
    timer1Started_ = due;
    eventTime_ = due;
    instrument.Timer1_Timer();
    eventTime_.reset();
    return true;
  }
  SDL_Event event;
  bool got = false;
  if (!wait) {
    got = SDL_PollEvent(&event) != 0;
  } else {
    got = due_in < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, due_in) != 0;
  }
  if (!got) return false;
  eventTime_ = FromTimestamp(event.common.timestamp);
  if (event.type == SDL_MOUSEBUTTONDOWN && pressMadeAt_) eventTime_ = std::min(*eventTime_, *pressMadeAt_);
  if (event.type != SDL_SYSWMEVENT) pressMadeAt_.reset();
  Dispatch(event, instrument);
  eventTime_.reset();
  return true;
}

void Form1::MoveTo(Instrument& instrument, std::int16_t buttons, float x, float y) {
  instrument.Form_MouseMove(buttons, ShiftWord(SDL_GetModState()), x, y);
  lastMoveOnZone_ = ZoneAt(x, y) != Zone::ZoneOff;
}

void Form1::PointerInside(bool inside) {
  // X11 may report the first entry twice.
  if (inside == pointerInside_) return;
  pointerInside_ = inside;
  if (wake_ == nullptr) return;
  if (inside) {
    wake_->PointerEntered();
  } else {
    wake_->PointerLeft();
  }
}

void Form1::PointerLeft(Instrument& instrument) {
  // Backends that send no last motion at the edge (Wayland), and grabs, after
  // which no motion comes at all, would leave a note looping: one more move,
  // off the zones, silences it.
  if (lastMoveOnZone_) MoveTo(instrument, HeldButtonsWord(SDL_GetMouseState(nullptr, nullptr)), OffZoneX, OffZoneY);
  PointerInside(false);
}

void Form1::Dispatch(const SDL_Event& event, Instrument& instrument) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Every motion goes on, also the last one that SDL's X11 backend clamps
      // to the edge as the pointer leaves: the edge lies on no zone.
      MoveTo(instrument, HeldButtonsWord(event.motion.state), PixelsToTwips(event.motion.x, scale_),
             PixelsToTwips(event.motion.y, scale_));
      break;
    case SDL_MOUSEBUTTONDOWN:
      instrument.Form_MouseDown(ButtonWord(event.button.button), ShiftWord(SDL_GetModState()),
                                PixelsToTwips(event.button.x, scale_), PixelsToTwips(event.button.y, scale_));
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Draw();
      // Entering wakes the sound output before the stylus reaches a key.
      if (event.window.event == SDL_WINDOWEVENT_ENTER) PointerInside(true);
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        grabbedAway_ = false;  // SDL now takes the pointer to be outside, and reports its return
        PointerLeft(instrument);
      }
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closing_ = true;
      break;
    case SDL_SYSWMEVENT:
      if (const auto x11 = X11EventTimeOf(event.syswm.msg)) {
        serverClock_.Observe(x11->time, *eventTime_);
        if (x11->press) pressMadeAt_ = serverClock_.ToLocal(x11->time);
      }
      // A screen locker or the window manager took the pointer, or gave it
      // back, where SDL says nothing.
      if (const X11PointerCrossing crossing = X11CrossingOf(event.syswm.msg, window_);
          crossing.meaning == X11Crossing::Left) {
        grabbedAway_ = pointerInside_;  // if SDL never saw it in, SDL reports the next entry itself
        PointerLeft(instrument);
      } else if (crossing.meaning == X11Crossing::Entered && grabbedAway_) {
        // What SDL makes of an ordinary entry: the entry, then a move to
        // where the pointer came in (SDL passes no motion on at this entry,
        // nor at the next event if the pointer rests there).
        grabbedAway_ = false;
        PointerInside(true);
        MoveTo(instrument, HeldButtonsWord(SDL_GetMouseState(nullptr, nullptr)), PixelsToTwips(crossing.x, scale_),
               PixelsToTwips(crossing.y, scale_));
      }
      break;
    case SDL_QUIT:
      closing_ = true;
      break;
    default:
      break;
  }
}

}  // namespace tavlinor::shell
