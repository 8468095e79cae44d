// SPDX-License-Identifier: Apache-2.0
// Tells a key's new presses from the repeats of a key held down. An X
// server repeats a held key as a release and a press that carry one time,
// and the window system marks only some of those pairs as repeats; a person
// releasing and pressing again takes far longer than a millisecond.
#pragma once

namespace qim {

class HeldKey {
 public:
  // A press of the key at `time` (ms), marked as a repeat or not. One
  // press reaches several receivers (the shortcut check, the focus widget,
  // its parents): each sees the same answer. True: a new press.
  bool pressIsNew(unsigned long time, bool markedRepeat) {
    if (time != 0 && time == pressAt_) return pressIsNew_;
    pressAt_ = time;
    pressIsNew_ = !markedRepeat && !(releasedAt_ != 0 && time == releasedAt_);
    return pressIsNew_;
  }
  // The last answer of pressIsNew.
  bool lastPressIsNew() const { return pressIsNew_; }
  void released(unsigned long time) { releasedAt_ = time; }
  // Another key or a mouse button came after the release: the next press
  // is no repeat, whatever its time (a repeat follows its release at once).
  void otherInput() { releasedAt_ = 0; }

 private:
  unsigned long pressAt_ = 0;
  unsigned long releasedAt_ = 0;
  bool pressIsNew_ = true;
};

}  // namespace qim
