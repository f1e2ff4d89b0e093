// The form's handlers: pointer moves play the key under the pointer, button
// presses work the two levers, Timer1 releases the vibrato lever's lock.
// Every method runs on the window's event thread, one event at a time.
#pragma once

#include <cstdint>

#include "ports.h"
#include "surface_map.h"

namespace tavlinor {

class Instrument {
 public:
  Instrument(SamplePlayer& player, FormWindow& window) : player_(player), window_(window) {}

  // The window has been created and is about to be shown.
  void Form_Load();
  // Every pointer move over the client area; x, y in twips. No button needs to be held.
  void Form_MouseMove(std::int16_t button, std::int16_t shift, float x, float y);
  // Every button press over the client area, any button; x, y in twips.
  void Form_MouseDown(std::int16_t button, std::int16_t shift, float x, float y);
  // Each tick of Timer1.
  void Timer1_Timer();

  // Requests the sample of a key unless that key was the last one requested.
  void PlayNote(KeyIndex keyindex);
  // Requests the silent sample. Changes no state.
  void SilenceSample();

  KeyIndex LastKey() const { return LastKey_; }
  bool VibratoOn() const { return VibratoOn_; }

 private:
  SamplePlayer& player_;
  FormWindow& window_;
  // The key index last requested: 0 at start, -1 after a silence request.
  KeyIndex LastKey_ = 0;
  // Whether the vibrato sample set is chosen.
  bool VibratoOn_ = false;
};

}  // namespace tavlinor
