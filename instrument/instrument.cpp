#include "instrument.h"

#include "sample_names.h"

namespace tavlinor {

void Instrument::Form_Load() { window_.ShowFace(Face::PlainFace); }

void Instrument::Form_MouseMove(std::int16_t /*button*/, std::int16_t /*shift*/, float x, float y) {
  const Zone zone = ZoneAt(x, y);
  if (zone == Zone::ZoneKeys) PlayNote(KeyAt(x, y));
  // On the name plate and the body strip the note in progress keeps looping and
  // LastKey stays, so coming back to the same key makes no new request.
  if (zone == Zone::ZoneOff) {
    // Every move off the zones asks again, also when silence already plays.
    SilenceSample();
    LastKey_ = -1;
  }
}

void Instrument::PlayNote(KeyIndex keyindex) {
  const std::string file = SampleFileName(keyindex, VibratoOn_);
  if (keyindex == LastKey_) return;
  player_.Play(SamplePath(window_.ProgramDirectory(), file));  // silence on failure is all we want
  LastKey_ = keyindex;
}

void Instrument::SilenceSample() { player_.Play(SilencePath(window_.ProgramDirectory())); }

void Instrument::Form_MouseDown(std::int16_t /*button*/, std::int16_t /*shift*/, float x, float y) {
  if (InVibratoLever(x, y) && !window_.Timer1Enabled()) {
    window_.SetTimer1Interval(SwitchLockMs);
    window_.StartTimer1();
    // The sounding note is left alone; the new sample set is used from the next request.
    if (VibratoOn_) {
      VibratoOn_ = false;
      window_.ShowFace(Face::PlainFace);
    } else {
      window_.ShowFace(Face::VibratoFace);
      VibratoOn_ = true;
    }
  }
  if (InPowerLever(x, y)) window_.Close();
}

void Instrument::Timer1_Timer() { window_.StopTimer1(); }

}  // namespace tavlinor
