// Presses read late: with the X server's own event times (passed on by SDL
// as SDL_SYSWMEVENT just before each event SDL makes of them), a press is
// judged by when it was made, even when SDL read it after the lock ran out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdl_session.h"

// Last: it brings in Xlib and its macros.
#include <SDL_syswm.h>

namespace tavlinor::shell {
namespace {

using testing::Form1Session;

// The X server's clock runs this far behind the window's.
constexpr std::uint32_t kServerBehind = 70000;

// What the X server reported (type, and when it happened, ms after the
// window's creation), and when SDL read it.
void ServerEvent(int type, std::uint64_t madeAt, std::uint64_t readAt) {
  SDL_SysWMmsg message{};
  SDL_VERSION(&message.version);
  message.subsystem = SDL_SYSWM_X11;
  message.msg.x11.event.type = type;
  const auto serverTime = static_cast<Time>(Form1Session::Start + madeAt - kServerBehind);
  if (type == MotionNotify) message.msg.x11.event.xmotion.time = serverTime;
  if (type == ButtonPress) message.msg.x11.event.xbutton.time = serverTime;
  SDL_Event event{};
  event.syswm = SDL_SysWMEvent{SDL_SYSWMEVENT, static_cast<std::uint32_t>(Form1Session::Start + readAt), &message};
  ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError();  // SDL copies the message
}

struct Press {
  std::uint64_t madeAt, readAt;
};

TEST(Form1, APressIsJudgedByTheServersTimeWhenSdlReadItLate) {
  const struct {
    const char* what;
    std::vector<Press> presses;
    int switches;
  } cases[] = {
      {"made in the start-up lock, read after it", {{200, 350}}, 0},
      {"made in the switch's lock, read after it", {{400, 400}, {850, 1000}}, 1},
      {"made after the switch's lock", {{400, 400}, {950, 1000}}, 2},
      {"two made in one lock, read late together", {{400, 400}, {700, 1500}, {899, 1500}}, 1},
  };
  for (const auto& c : cases) {
    Form1Session session;
    ServerEvent(MotionNotify, 10, 10);  // one event read at once sets the clocks side by side
    session.RunAt(10);
    int switches = 0;
    for (const Press& p : c.presses) {
      const bool before = session.instrument->VibratoOn();
      ServerEvent(ButtonPress, p.madeAt, p.readAt);
      session.Press(43, 200, p.readAt);  // SDL stamps the press when it reads it
      session.RunAt(p.readAt);
      if (session.instrument->VibratoOn() != before) ++switches;
    }
    EXPECT_EQ(switches, c.switches) << c.what;
  }
}

TEST(Form1, AServerTimeGoesOnlyToThePressRightAfterIt) {
  Form1Session session;
  ServerEvent(MotionNotify, 10, 10);
  ServerEvent(ButtonPress, 100, 100);  // a wheel click: SDL makes no press of it
  session.Motion(50, 50);
  session.Press(43, 200, 400);  // a press with no server time of its own
  session.RunAt(400);
  EXPECT_TRUE(session.instrument->VibratoOn());
}

}  // namespace
}  // namespace tavlinor::shell
