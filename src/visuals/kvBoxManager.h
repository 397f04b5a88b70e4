// One physics world of letters (30 pixels per world unit, gravity (0, 10)
// units/s^2 down the screen, a ground along the window's bottom edge, mouse
// grabbing), with an edge the letter drawer may rebuild (the upper lip for
// type 2). Main thread only; not copyable (the world is registered with the
// kit's mouse events).
#pragma once

#include <vector>

#include "kvBox2dCircle.h"
#include "ofVec2f.h"
#include "ofxBox2d.h"
#include "ofxBox2dEdge.h"

class kvImageManager;

class kvBoxManager {
 public:
  kvBoxManager() = default;
  // Removes each letter's body from the world once; then the letters, the
  // edge and the world with its ground go.
  ~kvBoxManager();

  // type 0 (eye letters) or 2 (nostril letters). Creates the world and the
  // ground for the window's size now and starts the mouse grabbing.
  void setup(int type, kvImageManager* imageManager);
  // One letter centred at `position` (window pixels) with diameter `size`
  // pixels, velocity in world units per second, that restitution, density
  // 3 and friction 0.9, drawing that image. A non-finite position, velocity
  // or size adds nothing.
  void add(const ofVec2f& position, const ofVec2f& velocity, float bounce, float size, int sentence, int image);
  // Drops the letters the removal rule takes, steps the world once (1/30 s)
  // and adds each letter's touching contacts to its count.
  void update();
  // Every letter's image at its body, turned with it, twice its radius wide;
  // then grows each radius by the type's factor, up to half the window's
  // diagonal (a larger letter keeps its size).
  void draw();

  ofxBox2d box2d;
  std::vector<ofPtr<kvBox2dCircle>> circles;  // oldest first
  ofxBox2dEdge edge;
  kvImageManager* imageManager = nullptr;
  int type = 0;
};
