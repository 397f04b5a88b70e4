// The mouth's image sprites and their slots: each new sprite takes the next
// slot of the current layout (a circle of 18 around the window centre, then a
// 9 x 4 grid row by row from the top left, then an 8 x 5 grid column by column
// from the top right, then the circle again, for ever).
#pragma once

#include <vector>

#include "kvTexture.h"
#include "ofVec2f.h"

class kvTextureManager {
 public:
  enum Layout { GRID_9X4 = 0, GRID_8X5 = 1, CIRCLE = 2 };

  // The circle comes first.
  void setup(kvImageManager* imageManager);
  // Launches a sprite from `position` (window pixels) with base size size / 5,
  // showing that image, toward the next slot (computed for the window's size
  // now). A non-finite position or size launches nothing and takes no slot.
  void add(const ofVec2f& position, float size, int sentence, int image);
  // Steps every sprite, then drops the dead ones (the others keep their order).
  void update();
  // Every sprite, oldest first.
  void draw();

  std::vector<ofPtr<kvTexture>> sprites;  // oldest first
  int slot = 0;
  ofVec2f spawnPos;
  kvImageManager* imageManager = nullptr;
  int layout = 0;
};
