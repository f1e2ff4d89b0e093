/*
 * Drives Instrument through its form handlers, with a RecordingPlayer capturing every sample path
 * requested and a SimulatedWindow standing in for faces, closes and Timer1 on a clock the test
 * advances. Mouse moves over keys, name plate, body strip and off-zone areas check which paths are
 * requested and when. Presses on the two levers check the vibrato switch, its start-up and switch
 * locks, and closing. Each fixture test starts from a loaded form, so the start-up lock is already
 * counting at time zero.
 */
#include "instrument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"

namespace tavlinor {
namespace {

using testing::SimulatedWindow;
using testing::RecordingPlayer;
using Requests = std::vector<std::string>;

// Points in twips on the pictured instrument.
struct Point {
  float x, y;
};
constexpr Point kKey3{1950, 3200};
constexpr Point kKey3Other{2100, 3300};
constexpr Point kKey5{2700, 3200};
constexpr Point kKey5Other{2900, 3100};
constexpr Point kKey7{3400, 3200};
constexpr Point kKey8{3800, 3200};
constexpr Point kKey23{5200, 2800};
constexpr Point kKey24{5500, 2800};
// Left of where the upper row's keys begin, so KeyAt gives 0 here, the same value LastKey starts
// with.
constexpr Point kUpperLeftEnd{1200, 2800};  // key index 0
constexpr Point kNamePlate{5000, 600};
constexpr Point kBodyStrip{2000, 300};
constexpr Point kGrille{1000, 1500};
constexpr Point kVibratoLever{640, 3000};
constexpr Point kPowerLever{265, 3000};

const std::string kDir = "/opt/tavlinor";
const std::string kQuiet = kDir + "/QUIET2.WAV";

class InstrumentTest : public ::testing::Test {
 protected:
  InstrumentTest() {
    // Attach comes before Form_Load; after loading, the tests expect one plain face and a running
    // Timer1.
    window.Attach(instrument);
    instrument.Form_Load();
  }

  void Move(std::initializer_list<Point> points) {
    for (const Point& p : points) instrument.Form_MouseMove(0, 0, p.x, p.y);
  }
  void Press(Point p, std::int16_t button = 1) { instrument.Form_MouseDown(button, 0, p.x, p.y); }
  // Switches vibrato once the start-up lock has passed, and lets the new lock pass.
  void SwitchVibrato() {
    // Advancing both locks covers the start-up lock whatever its length; the last advance lets the
    // new switch lock run out so later presses are not swallowed.
    window.Advance(StartLockMs + SwitchLockMs);
    Press(kVibratoLever);
    window.Advance(SwitchLockMs);
  }

  RecordingPlayer player;
  SimulatedWindow window;
  // Declared after player and window, so it is constructed after both and destroyed before them.
  Instrument instrument{player, window};
};

TEST_F(InstrumentTest, StartsSilentWithThePlainFace) {
  EXPECT_EQ(instrument.LastKey(), 0);
  EXPECT_FALSE(instrument.VibratoOn());
  EXPECT_EQ(window.faces, std::vector<Face>{Face::PlainFace});
  EXPECT_TRUE(player.requests.empty());
}

TEST_F(InstrumentTest, MovingWithinOneKeyRequestsOnce) {
  Move({kKey5, kKey5Other, kKey5, kKey5Other});
  EXPECT_EQ(player.requests, Requests{kDir + "/e3.wav"});
  EXPECT_EQ(instrument.LastKey(), 5);
}

TEST_F(InstrumentTest, NamePlateAndBodyStripKeepTheNote) {
  Move({kKey5, kNamePlate, kBodyStrip, kNamePlate, kKey5});
  EXPECT_EQ(player.requests, Requests{kDir + "/e3.wav"});
  EXPECT_EQ(instrument.LastKey(), 5);
}

TEST_F(InstrumentTest, EveryMoveOffTheZonesRequestsSilence) {
  Move({kKey5, kGrille, kGrille, kVibratoLever, kKey5});
  // Each of the three moves onto grille or lever requests QUIET2 again, even though silence is
  // already sounding; only the return to key 5 asks for e3 again.
  EXPECT_EQ(player.requests, (Requests{kDir + "/e3.wav", kQuiet, kQuiet, kQuiet, kDir + "/e3.wav"}));
  Move({kGrille});
  // Off every zone LastKey becomes -1, so a later move onto any key, key 0 included, counts as a
  // change.
  EXPECT_EQ(instrument.LastKey(), -1);
}

TEST_F(InstrumentTest, PlacesWithoutANoteRequestTheBareSuffix) {
  Move({kKey23, kKey24, kKey24});
  // Key 24 has no note, so its path is the directory plus the bare .wav; the repeat move onto it
  // asks for nothing.
  EXPECT_EQ(player.requests, (Requests{kDir + "/d#4.wav", kDir + "/.wav"}));
  EXPECT_EQ(instrument.LastKey(), 24);
}

TEST_F(InstrumentTest, FirstMoveOntoKeyIndexZeroRequestsNothing) {
  // LastKey starts at 0, so the first move onto key 0 is not a change.
  Move({kUpperLeftEnd});
  EXPECT_TRUE(player.requests.empty());
  Move({kGrille, kUpperLeftEnd});
  EXPECT_EQ(player.requests, (Requests{kQuiet, kDir + "/.wav"}));
  EXPECT_EQ(instrument.LastKey(), 0);
}

TEST_F(InstrumentTest, VibratoTakesEffectAtTheNextRequestOnly) {
  Move({kKey3});
  SwitchVibrato();
  EXPECT_TRUE(instrument.VibratoOn());
  // Still key 3, so no new request: c3 keeps sounding without vibrato.
  Move({kKey3Other, kKey3});
  EXPECT_EQ(player.requests, Requests{kDir + "/c3.wav"});
  Move({kGrille, kKey3});
  EXPECT_EQ(player.requests, (Requests{kDir + "/c3.wav", kQuiet, kDir + "/c3v.wav"}));
}

TEST_F(InstrumentTest, SwitchLeavesTheSoundingNoteAndTheNextKeyPlaysVibrato) {
  Move({kKey7});
  SwitchVibrato();
  // Key 7 again is no change; key 8 is the first request after the switch and gets the v suffix,
  // a3v.
  Move({kKey7, kKey8});
  EXPECT_EQ(player.requests, (Requests{kDir + "/g3.wav", kDir + "/a3v.wav"}));
}

TEST(InstrumentAtRoot, PathsAreUsedAsBuilt) {
  RecordingPlayer player;
  // No fixture: the directory is "/" and Form_Load is never called, yet moves still request paths,
  // with the doubled slash.
  SimulatedWindow window("/");
  Instrument instrument(player, window);
  instrument.Form_MouseMove(0, 0, kKey5.x, kKey5.y);
  instrument.Form_MouseMove(0, 0, kGrille.x, kGrille.y);
  EXPECT_EQ(player.requests, (Requests{"//e3.wav", "//QUIET2.WAV"}));
}

TEST_F(InstrumentTest, StartUpLockSwallowsAPress) {
  // One millisecond short of the start-up lock the press changes nothing and no face is added; the
  // final millisecond lets Timer1 fire and switch itself off.
  window.Advance(StartLockMs - 1);
  Press(kVibratoLever);
  EXPECT_FALSE(instrument.VibratoOn());
  EXPECT_EQ(window.faces.size(), 1u);
  window.Advance(1);
  EXPECT_FALSE(window.Timer1Enabled());
  Press(kVibratoLever);
  EXPECT_TRUE(instrument.VibratoOn());
}

TEST_F(InstrumentTest, PressesWithinTheLockSwitchOnce) {
  window.Advance(StartLockMs);
  Press(kVibratoLever);
  // A switch rearms Timer1 with SwitchLockMs.
  EXPECT_EQ(window.Interval(), SwitchLockMs);
  // Still inside the switch lock 200 ms later, so this press is swallowed and vibrato stays on.
  window.Advance(200);
  Press(kVibratoLever);
  EXPECT_TRUE(instrument.VibratoOn());
  EXPECT_EQ(window.faces, (std::vector<Face>{Face::PlainFace, Face::VibratoFace}));
}

TEST_F(InstrumentTest, PressesAfterTheLockSwitchBackAndForth) {
  window.Advance(StartLockMs);
  Press(kVibratoLever);
  // After 600 ms the lock has passed, so this press switches back and starts the lock again,
  // leaving Timer1 enabled.
  window.Advance(600);
  Press(kVibratoLever);
  EXPECT_FALSE(instrument.VibratoOn());
  EXPECT_EQ(window.faces, (std::vector<Face>{Face::PlainFace, Face::VibratoFace, Face::PlainFace}));
  EXPECT_TRUE(window.Timer1Enabled());
}

TEST_F(InstrumentTest, EveryButtonWorksTheLever) {
  for (int button : {1, 2, 4}) {
    const bool before = instrument.VibratoOn();
    // Only SwitchLockMs passes before the first press, so that span must also outlast the start-up
    // lock for the first switch to happen.
    window.Advance(SwitchLockMs);
    Press(kVibratoLever, static_cast<std::int16_t>(button));
    EXPECT_NE(instrument.VibratoOn(), before) << "button " << button;
  }
}

TEST_F(InstrumentTest, PressesOffTheLeversDoNothing) {
  window.Advance(StartLockMs);
  // Points just outside the vibrato lever (x 550) and power lever (x 180), plus a key, the grille
  // and the plate: none may switch, close, change face or request a sample.
  for (Point p : {Point{550, 3000}, kKey5, kGrille, kNamePlate, Point{180, 3000}}) Press(p);
  EXPECT_FALSE(instrument.VibratoOn());
  EXPECT_FALSE(window.Timer1Enabled());
  EXPECT_EQ(window.faces.size(), 1u);
  EXPECT_EQ(window.closes, 0);
  EXPECT_TRUE(player.requests.empty());
}

TEST_F(InstrumentTest, PowerLeverClosesInEveryState) {
  // Button 3 during the start-up lock: closing is not held back by the lock.
  Press(kPowerLever, 3);  // locked at start-up
  window.Advance(StartLockMs);
  Press(kPowerLever);  // unlocked
  Press(kVibratoLever);
  // Vibrato is on and its switch lock is running; the close still goes through.
  Press(kPowerLever, 2);  // vibrato on, locked again
  EXPECT_EQ(window.closes, 3);
}

TEST_F(InstrumentTest, BurstOfPressesKeepsFaceAndSampleSetTogether) {
  // Hundreds of presses a second, cycling through the buttons, for three seconds.
  std::vector<int> switchTimes;
  // 1000 presses 3 ms apart; 1 << (i % 3) cycles the buttons 1, 2, 4, 1, 2, 4.
  for (int t = 0, i = 0; t < 3000; t += 3, ++i) {
    const bool before = instrument.VibratoOn();
    Press(kVibratoLever, static_cast<std::int16_t>(1 << (i % 3)));
    if (instrument.VibratoOn() != before) switchTimes.push_back(t);
    // After every press, swallowed or not, the latest face must match VibratoOn.
    ASSERT_EQ(window.faces.back(), instrument.VibratoOn() ? Face::VibratoFace : Face::PlainFace) << t;
    window.Advance(3);
  }
  ASSERT_GE(switchTimes.size(), 2u);
  EXPECT_GE(switchTimes.front(), StartLockMs);
  for (std::size_t i = 1; i < switchTimes.size(); ++i) {
    EXPECT_GE(switchTimes[i] - switchTimes[i - 1], SwitchLockMs) << "switch " << i;
  }
  // One face per switch plus the plain face from loading, so no switch is shown twice and no face
  // appears without a switch.
  EXPECT_EQ(window.faces.size(), switchTimes.size() + 1);
}

TEST_F(InstrumentTest, TimerTicksOncePerStart) {
  window.Advance(StartLockMs);
  Press(kVibratoLever);
  EXPECT_TRUE(window.Timer1Enabled());
  // Called directly as a tick would be; one tick ends the lock and disables the timer.
  instrument.Timer1_Timer();
  EXPECT_FALSE(window.Timer1Enabled());
}

}  // namespace
}  // namespace tavlinor
