// A circle body.
#pragma once

#include "ofxBox2dBaseShape.h"

class ofxBox2dCircle : public ofxBox2dBaseShape {
 public:
  // Creates the body in `world`, centred at (x, y) pixels with that radius in
  // pixels, by the physics set before (dynamic when the density is above 0).
  // Replaces an earlier body of this shape.
  void setup(b2World* world, float x, float y, float radius);

  // Radius in pixels; 0 without a body.
  float getRadius() const;
  // Resizes the body's circle (and its mass) to that radius in pixels.
  void setRadius(float radius);
};
