#include "form1.h"

#include <span>

#include "assets.h"
#include "program_directory.h"

namespace tavlinor::shell {

namespace {

SDL_Surface* LoadBmp(std::span<const unsigned char> bytes) {
  SDL_Surface* surface = SDL_LoadBMP_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
  if (surface == nullptr) throw PlatformError(SDL_GetError());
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

Form1::Form1() : timer1_started_(SDL_GetTicks64()), program_directory_(ExecutableDirectory()) {
  // A tool window: thin frame, small caption, no task-bar button, fixed size.
  window_ = SDL_CreateWindow(Caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ClientWidth,
                             ClientHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR);
  if (window_ == nullptr) throw PlatformError(SDL_GetError());

  Surface icon(LoadBmp(assets::Icon32Bmp()));
  SDL_SetColorKey(icon.get(), SDL_TRUE, 0);  // palette index 0 is the icon's transparent colour
  SDL_SetWindowIcon(window_, icon.get());

  Picture1.reset(LoadBmp(assets::PlainFaceBmp()));
  Picture2.reset(LoadBmp(assets::VibratoFaceBmp()));
}

Form1::~Form1() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void Form1::ShowFace(Face face) {
  face_ = (face == Face::PlainFace) ? Picture1.get() : Picture2.get();
  Draw();
}

void Form1::Draw() {
  if (face_ == nullptr) return;
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) throw PlatformError(SDL_GetError());
  // Natural size, top-left on top-left; the face's last row and column fall outside.
  SDL_Rect where{0, 0, 0, 0};
  if (SDL_BlitSurface(face_, nullptr, target, &where) != 0 || SDL_UpdateWindowSurface(window_) != 0) {
    throw PlatformError(SDL_GetError());
  }
}

void Form1::SetTimer1Interval(int milliseconds) {
  timer1_interval_ = milliseconds;
  timer1_started_ = SDL_GetTicks64();
}

void Form1::StartTimer1() {
  if (!timer1_running_) timer1_started_ = SDL_GetTicks64();
  timer1_running_ = true;
}

int Form1::MillisecondsToTimer1() const {
  if (!timer1_running_) return -1;
  const std::uint64_t due = timer1_started_ + static_cast<std::uint64_t>(timer1_interval_);
  const std::uint64_t now = SDL_GetTicks64();
  return now >= due ? 0 : static_cast<int>(due - now);
}

void Form1::Run(Instrument& instrument) {
  instrument.Form_Load();
  SDL_ShowWindow(window_);

  while (!closing_) {
    // Timer1 is kept as a deadline of this loop, so its tick runs on this
    // thread like every other event, and a stream of pointer moves cannot
    // hold it back; while it is stopped the loop sleeps until the next event.
    const int wait = MillisecondsToTimer1();
    if (wait == 0) {
      // A timer left running by its handler ticks again one interval later.
      timer1_started_ = SDL_GetTicks64();
      instrument.Timer1_Timer();
      continue;
    }
    SDL_Event event;
    const bool got = wait < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, wait) != 0;
    if (got) Dispatch(event, instrument);
  }
}

void Form1::Dispatch(const SDL_Event& event, Instrument& instrument) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Every motion goes on, also the last one that SDL clamps to the edge as
      // the pointer leaves: the edge lies on no zone, so a note falls silent.
      instrument.Form_MouseMove(HeldButtonsWord(event.motion.state), ShiftWord(SDL_GetModState()),
                                static_cast<float>(event.motion.x) * TwipsPerPixel,
                                static_cast<float>(event.motion.y) * TwipsPerPixel);
      break;
    case SDL_MOUSEBUTTONDOWN:
      instrument.Form_MouseDown(ButtonWord(event.button.button), ShiftWord(SDL_GetModState()),
                                static_cast<float>(event.button.x) * TwipsPerPixel,
                                static_cast<float>(event.button.y) * TwipsPerPixel);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Draw();
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closing_ = true;
      break;
    case SDL_QUIT:
      closing_ = true;
      break;
    default:
      break;
  }
}

}  // namespace tavlinor::shell
