// The real Form1, fed synthetic SDL events: leaving the window, also by a
// grab, telling the player where the pointer is, and presses judged by when
// they were made.
#include "form1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdl_session.h"
#include "x11_window.h"

// Last: it brings in Xlib and its macros.
#include <SDL_syswm.h>

namespace tavlinor::shell {
namespace {

using testing::Form1Session;
using Names = std::vector<std::string>;

// Client-area pixels at scale 1.
struct Pixel {
  int x, y;
};
constexpr Pixel kKey1{86, 214};
constexpr Pixel kKey5{185, 214};
constexpr Pixel kNamePlate{330, 40};
constexpr Pixel kBodyStrip{130, 20};
constexpr Pixel kGrille{20, 100};
constexpr Pixel kBottomEdge{200, 240};  // where SDL's X11 backend clamps the last motion
constexpr Pixel kVibratoLever{43, 200};

TEST(Form1, OffZonePointIsOnNoZone) { EXPECT_EQ(ZoneAt(OffZoneX, OffZoneY), Zone::ZoneOff); }

TEST(Form1, OnAnotherVideoDriverTheWindowIsDrawnAtScaleOne) {
  Form1Session session;
  EXPECT_EQ(session.form->Scale(), 1);
  int w = 0, h = 0;
  SDL_GetWindowSize(session.form->SdlWindow(), &w, &h);
  EXPECT_EQ(w, ClientWidth);
  EXPECT_EQ(h, ClientHeight);
}

// Leaving the window after moves to these pixels requests these samples in all.
TEST(Form1, LeavingTheWindowSilencesANoteOnceAndOnlyFromAZone) {
  const struct {
    const char* what;
    std::vector<Pixel> moves;
    Names heard;
  } cases[] = {
      {"from a key", {kKey5}, {"e3.wav", "QUIET2.WAV"}},
      {"from the name plate", {kKey5, kNamePlate}, {"e3.wav", "QUIET2.WAV"}},
      {"from the body strip", {kKey5, kBodyStrip}, {"e3.wav", "QUIET2.WAV"}},
      {"after the last motion at the edge (X11)", {kKey5, kBottomEdge}, {"e3.wav", "QUIET2.WAV"}},
      {"from the grille", {kKey5, kGrille}, {"e3.wav", "QUIET2.WAV"}},
      {"before any move", {}, {}},
  };
  for (const auto& c : cases) {
    Form1Session session;
    for (const Pixel& p : c.moves) session.Motion(p.x, p.y);
    session.Leave();
    session.Leave();  // a second leave finds the pointer already off the zones
    session.RunAt(1000);
    EXPECT_EQ(session.Heard(), c.heard) << c.what;
  }
}

TEST(Form1, ComingBackAfterLeavingPlaysTheKeyAgain) {
  Form1Session session;
  session.Motion(kKey5.x, kKey5.y);
  session.Leave();
  session.Motion(kKey5.x, kKey5.y);
  session.RunAt(1000);
  EXPECT_EQ(session.Heard(), (Names{"e3.wav", "QUIET2.WAV", "e3.wav"}));
}

// A crossing as the X server reports it at pixel `p`, passed on by SDL
// (SDL_SYSWMEVENT).
void XCrossing(int type, int mode, int detail, Pixel p = kKey5) {
  SDL_SysWMmsg message{};
  SDL_VERSION(&message.version);
  message.subsystem = SDL_SYSWM_X11;
  XCrossingEvent& crossing = message.msg.x11.event.xcrossing;
  crossing.type = type;
  crossing.mode = mode;
  crossing.detail = detail;
  crossing.x = p.x;
  crossing.y = p.y;
  SDL_Event event{};
  event.syswm = SDL_SysWMEvent{SDL_SYSWMEVENT, 0, &message};
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();  // SDL copies the message
}

// What happens at the window, for the tables below: SDL's own entries,
// leaves and moves (onto key 5, the name plate, the vibrato lever, the
// grille), and crossings that only the X server reports.
enum class Event {
  Enter, Leave, Key, Plate, Lever, Grille,
  Grab, GrabInside, UngrabOnKey, XEnterOnKey, XEnterOnKey1, XLeave
};

void Replay(Form1Session& session, const std::vector<Event>& events) {
  for (const Event e : events) {
    switch (e) {
      case Event::Enter: session.Enter(); break;
      case Event::Leave: session.Leave(); break;
      case Event::Key: session.Motion(kKey5.x, kKey5.y); break;
      case Event::Plate: session.Motion(kNamePlate.x, kNamePlate.y); break;
      case Event::Lever: session.Motion(kVibratoLever.x, kVibratoLever.y); break;
      case Event::Grille: session.Motion(kGrille.x, kGrille.y); break;
      case Event::Grab: XCrossing(LeaveNotify, NotifyGrab, NotifyAncestor); break;
      case Event::GrabInside: XCrossing(LeaveNotify, NotifyGrab, NotifyInferior); break;
      case Event::UngrabOnKey: XCrossing(EnterNotify, NotifyUngrab, NotifyAncestor); break;
      case Event::XEnterOnKey: XCrossing(EnterNotify, NotifyNormal, NotifyNonlinear); break;
      case Event::XEnterOnKey1: XCrossing(EnterNotify, NotifyNormal, NotifyNonlinear, kKey1); break;
      case Event::XLeave: XCrossing(LeaveNotify, NotifyNormal, NotifyNonlinear); break;
    }
  }
}

// A row of the tables below: what happens at the window, and what the
// player hears of it, in order (requests, and In and Out for the pointer).
constexpr const char* In = testing::RecordingPlayer::Entered;
constexpr const char* Out = testing::RecordingPlayer::Left;
struct TimelineCase {
  const char* what;
  std::vector<Event> events;
  Names timeline;
};

void ExpectTimelines(const std::vector<TimelineCase>& cases) {
  for (const TimelineCase& c : cases) {
    Form1Session session;
    Replay(session, c.events);
    session.RunAt(1000);
    EXPECT_EQ(session.Timeline(), c.timeline) << c.what;
  }
}

// The player hears of each entry and exit once, in order with the requests:
// an exit comes after the move that silences a note left on a key.
TEST(Form1, EnteringAndLeavingReachThePlayer) {
  using enum Event;
  ExpectTimelines({
      {"in and out without a move", {Enter, Leave}, {In, Out}},
      {"out from a key", {Enter, Key, Leave}, {In, "e3.wav", "QUIET2.WAV", Out}},
      {"out from the name plate", {Enter, Key, Plate, Leave}, {In, "e3.wav", "QUIET2.WAV", Out}},
      // The vibrato lever lies on no zone: the move onto it silenced the note.
      {"out from the vibrato lever", {Enter, Key, Lever, Leave}, {In, "e3.wav", "QUIET2.WAV", Out}},
      {"X11's first entry twice", {Enter, Enter, Key}, {In, "e3.wav"}},
      {"a leave before any entry", {Leave, Enter}, {In}},
      {"in, out, in again", {Enter, Leave, Enter, Key}, {In, Out, In, "e3.wav"}},
  });
}

TEST(Form1, WithNobodyToTellEnteringAndLeavingOnlyPlay) {
  Form1Session session;
  session.form->SetOutputWake(nullptr);
  session.Enter();
  session.Motion(kKey5.x, kKey5.y);
  session.Leave();
  session.RunAt(1000);
  EXPECT_EQ(session.Timeline(), (Names{"e3.wav", "QUIET2.WAV"}));
}

TEST(Form1, WhatAnXCrossingMeansBeyondWhatSdlSays) {
  using enum X11Crossing;
  const struct {
    const char* what;
    int type, mode, detail;
    X11Crossing meaning;
  } cases[] = {
      {"a grab on the root window (a screen locker)", LeaveNotify, NotifyGrab, NotifyAncestor, Left},
      {"a grab on another top-level window", LeaveNotify, NotifyGrab, NotifyNonlinear, Left},
      {"a grab on the frame (the window manager)", LeaveNotify, NotifyGrab, NotifyVirtual, Left},
      {"a grab elsewhere, from a window inside", LeaveNotify, NotifyGrab, NotifyNonlinearVirtual, Left},
      {"an ungrab that finds the pointer outside (SDL's own capture ending)", LeaveNotify, NotifyUngrab,
       NotifyNonlinear, Nothing},
      {"a grab on a window inside this one", LeaveNotify, NotifyGrab, NotifyInferior, Nothing},
      {"a normal leave (SDL's)", LeaveNotify, NotifyNormal, NotifyNonlinear, Nothing},
      {"a normal leave to the parent (SDL's)", LeaveNotify, NotifyNormal, NotifyAncestor, Nothing},
      {"a normal leave into a window inside", LeaveNotify, NotifyNormal, NotifyInferior, Nothing},
      {"a locker's window going away", EnterNotify, NotifyNormal, NotifyNonlinear, Entered},
      {"a normal entry from the parent", EnterNotify, NotifyNormal, NotifyAncestor, Entered},
      {"an ungrab over the window", EnterNotify, NotifyUngrab, NotifyAncestor, Entered},
      {"an ungrab over a window inside", EnterNotify, NotifyUngrab, NotifyInferior, Nothing},
      {"back from a window inside", EnterNotify, NotifyNormal, NotifyInferior, Nothing},
      {"a grab onto this window", EnterNotify, NotifyGrab, NotifyAncestor, Nothing},
      {"a motion", MotionNotify, NotifyGrab, NotifyAncestor, Nothing},
      {"the keyboard focus taken by a grab", FocusOut, NotifyGrab, NotifyAncestor, Nothing},
  };
  for (const auto& c : cases) EXPECT_EQ(X11CrossingMeaning(c.type, c.mode, c.detail), c.meaning) << c.what;
}

// Where SDL reports nothing (grabs), the X server's crossings count: a grab
// silences the note with the same request as leaving the window, once, and
// counts as leaving; the pointer's return counts as entering, and plays where
// it comes in, as an ordinary entry does (SDL, which never heard of the
// leave, reports neither). What SDL reports is not done twice.
TEST(Form1, AGrabIsALeave) {
  using enum Event;
  ExpectTimelines({
      {"a screen locker grabs while a key sounds", {Enter, Key, Grab}, {In, "e3.wav", "QUIET2.WAV", Out}},
      {"a grab while the name plate lets the note sound", {Enter, Key, Plate, Grab},
       {In, "e3.wav", "QUIET2.WAV", Out}},
      {"a grab off the zones asks for nothing", {Enter, Key, Grille, Grab}, {In, "e3.wav", "QUIET2.WAV", Out}},
      {"the grab ends over the resting pointer", {Enter, Key, Grab, UngrabOnKey},
       {In, "e3.wav", "QUIET2.WAV", Out, In, "e3.wav"}},
      {"the locker's window goes from over the resting pointer", {Enter, Key, Grab, XEnterOnKey},
       {In, "e3.wav", "QUIET2.WAV", Out, In, "e3.wav"}},
      {"back on another key, then moves", {Enter, Key, Grab, XEnterOnKey1, Key},
       {In, "e3.wav", "QUIET2.WAV", Out, In, "a2.wav", "e3.wav"}},
      {"SDL's own leave after a grab: SDL reports the return", {Enter, Key, Grab, Leave, XEnterOnKey, Enter},
       {In, "e3.wav", "QUIET2.WAV", Out, In}},
      {"a grab before SDL saw the pointer come in: SDL reports the entry", {Grab, XEnterOnKey, Enter}, {In}},
      {"a grab inside the window is no leave", {Enter, Key, GrabInside, XEnterOnKey1}, {In, "e3.wav"}},
      {"an ordinary leave is SDL's to report", {Enter, Key, XLeave}, {In, "e3.wav"}},
      {"an ordinary entry is SDL's to report", {XEnterOnKey, Enter}, {In}},
  });
}

// Presses on the vibrato lever, each made at one time (ms after the window's
// creation) and handled at a later one, when the loop got round to it.
struct Press {
  std::uint64_t madeAt, handledAt;
};

TEST(Form1, APressIsJudgedByWhenItWasMadeNotWhenItIsHandled) {
  const struct {
    const char* what;
    std::vector<Press> presses;
    int switches;
  } cases[] = {
      {"made in the start-up lock, handled after it ran out", {{100, 400}}, 0},
      {"made at the lock's last millisecond", {{299, 300}}, 0},
      {"made as the start-up lock runs out", {{300, 300}}, 1},
      {"made after the start-up lock", {{350, 360}}, 1},
      {"made in the switch's lock, handled after it ran out", {{400, 400}, {850, 1000}}, 1},
      {"made as the switch's lock runs out, handled late", {{400, 400}, {900, 1000}}, 2},
      {"two made in one lock, both handled late", {{400, 400}, {500, 2000}, {899, 2000}}, 1},
      {"the lock counts from the switching press, not from its handling", {{400, 800}, {950, 950}}, 2},
  };
  for (const auto& c : cases) {
    Form1Session session;
    int switches = 0;
    for (const Press& p : c.presses) {
      const bool before = session.instrument->VibratoOn();
      session.Press(kVibratoLever.x, kVibratoLever.y, p.madeAt);
      session.RunAt(p.handledAt);
      if (session.instrument->VibratoOn() != before) ++switches;
    }
    EXPECT_EQ(switches, c.switches) << c.what;
  }
}

}  // namespace
}  // namespace tavlinor::shell
