// The real Form1 on SDL's dummy video driver, driven by events put straight
// into SDL's queue, on a clock that moves only when the test says so: no
// display, no sleeping.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "form1.h"
#include "instrument.h"

namespace tavlinor::testing {

class Form1Session {
 public:
  Form1Session() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
    form = std::make_unique<shell::Form1>([this] { return now; });
    form->SetOutputWake(&player);
    instrument = std::make_unique<Instrument>(player, *form);
    instrument->Form_Load();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // whatever the window's creation queued
  }
  ~Form1Session() {
    instrument.reset();
    form.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Moves the clock to `t` ms after the window's creation, and lets Form1
  // handle what has fallen due and what is queued.
  void RunAt(std::uint64_t t) {
    now = Start + t;
    form->RunPending(*instrument);
  }
  // Moves the clock on `ms`, a millisecond at a time, as the real loop sees it.
  void Advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      ++now;
      form->RunPending(*instrument);
    }
  }

  // SDL_PushEvent stamps an event with SDL's own clock; SDL_PeepEvents keeps
  // the stamp given, so a press can be dated on the test's clock.
  void Press(int px, int py, std::uint64_t madeAt, std::uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event event{};
    event.button = SDL_MouseButtonEvent{SDL_MOUSEBUTTONDOWN, static_cast<std::uint32_t>(Start + madeAt), 0, 0,
                                        button, SDL_PRESSED, 1, 0, px, py};
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError();
  }
  void Motion(int px, int py) {
    SDL_Event event{};
    event.motion = SDL_MouseMotionEvent{SDL_MOUSEMOTION, 0, 0, 0, 0, px, py, 0, 0};
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  void Leave() { Window(SDL_WINDOWEVENT_LEAVE); }
  void Enter() { Window(SDL_WINDOWEVENT_ENTER); }
  void Window(SDL_WindowEventID what) {
    SDL_Event event{};
    event.window = SDL_WindowEvent{SDL_WINDOWEVENT, 0, 0, static_cast<std::uint8_t>(what), 0, 0, 0, 0, 0};
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  // The sample files requested, by name.
  std::vector<std::string> Heard() const { return Names(player.requests); }
  // The same, with the pointer's entries and exits that the player was told of.
  std::vector<std::string> Timeline() const { return Names(player.timeline); }
  static std::vector<std::string> Names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& path : paths) names.push_back(path.substr(path.rfind('/') + 1));
    return names;
  }

  // Far from zero, so that dates before the window's creation exist.
  static constexpr std::uint64_t Start = 100000;
  std::uint64_t now = Start;
  RecordingPlayer player;
  std::unique_ptr<shell::Form1> form;
  std::unique_ptr<Instrument> instrument;
};

}  // namespace tavlinor::testing
