// One falling letter: a circle body that draws an image of a sentence, counts
// the updates in which it touches something and knows its age.
#pragma once

#include "ofTypes.h"
#include "ofxBox2dCircle.h"

class kvBox2dCircle : public ofxBox2dCircle {
 public:
  // Touching contacts after which a letter of that manager type goes:
  // 4 for type 0 (eye letters), 25 for type 2 (nostril letters).
  static int contactLimit(int type) { return type == 2 ? 25 : 4; }
  // Radius factor per draw: x 1.013 for type 0, x 1.03 for type 2.
  static float growthPerDraw(int type) { return type == 2 ? 1.03f : 1.013f; }

  unsigned long birthMillis = 0;
  int ageMillis = 0;  // at the last removal test
  int sentenceIndex = 0;
  int imageIndex = 0;
  int contacts = 0;  // touching contacts summed over all updates, never reset
  int type = 0;
};

// The letters' removal rule, tests in this order: the centre is not strictly
// inside -100 < x < W, -100 < y < H (W, H the window size; a NaN centre is
// not inside); contacts reached the type's limit; older than 15000 ms (the age
// is stored).
bool removeShapeOffScreen(const ofPtr<kvBox2dCircle>& letter);
