// One flying image sprite: launched from a point, it flies on a damped
// spring toward its slot (window pixels) while it moves toward the viewer in
// depth and grows; once its depth passes maxZ it stops where it is, and it
// dies 5000 ms after its birth (kit millisecond clock).
#pragma once

#include "ofTypes.h"
#include "ofVec2f.h"
#include "ofVec3f.h"

class kvImageManager;

class kvTexture {
 public:
  // Born now, showing that image, flying toward (target.x, target.y) and
  // depth 100 with a random start velocity: ofRandom(-40, 40),
  // ofRandom(40), ofRandom(8, 20), drawn in that order. pos is left to the
  // caller.
  void setup(kvImageManager* imageManager, int sentence, int image, const ofVec2f& target);
  // One step of the spring; freezes past maxZ; not alive after 5000 ms.
  void update();
  // The image centred at pos, drawSize square, in white.
  void draw();

  ofVec3f pos;
  ofVec3f vel;
  ofVec3f acc;
  ofVec3f target;
  ofVec3f force;
  ofVec3f damping;
  ofVec3f frozenPos;
  bool frozen = false;
  float size = 0;
  float drawSize = 0;
  unsigned long birthMillis = 0;
  int ageMillis = 0;
  bool alive = false;
  kvImageManager* imageManager = nullptr;
  int sentenceIndex = 0;
  int imageIndex = 0;
  float maxZ = 0;
};

// The sprites' removal rule: true once the sprite is no longer alive.
bool removeShapeOffScreen(const ofPtr<kvTexture>& sprite);
