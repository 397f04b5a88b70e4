// One body in an ofxBox2d world: the physical settings for its creation, and
// the body itself once a subclass has created it. The shape owns its body and
// removes it from the world on destroy() or destruction; the world must
// outlive the shape.
#pragma once

#include <box2d/box2d.h>

#include "ofVec2f.h"

class ofxBox2dBaseShape {
 public:
  ofxBox2dBaseShape() = default;
  virtual ~ofxBox2dBaseShape();
  ofxBox2dBaseShape(const ofxBox2dBaseShape&) = delete;
  ofxBox2dBaseShape& operator=(const ofxBox2dBaseShape&) = delete;

  // Used by the next creation of the body: density 0 makes a static body;
  // bounce is the restitution.
  void setPhysics(float density, float bounce, float friction);
  // Linear velocity in world units per second (not scaled to pixels); a
  // non-zero velocity wakes the body. Nothing without a body.
  void setVelocity(float vx, float vy);
  void setVelocity(const ofVec2f& velocity) { setVelocity(velocity.x, velocity.y); }

  // Centre in window pixels and angle in degrees; 0 without a body.
  ofVec2f getPosition() const;
  float getRotation() const;

  bool isBody() const { return body != nullptr; }
  // Removes the body from its world. Without one, logs the error line
  // "ofxBox2dBaseShape:: - body is not defined -".
  void destroy();

  b2Body* body = nullptr;
  float density = 0, bounce = 0, friction = 0;

 protected:
  // Replaces the body with a new one at `position` (world units): dynamic
  // with a density above 0, else static.
  void createBody(b2World* world, const b2Vec2& position);
  // Gives the body `shape` (world units) with this shape's physical settings.
  void addFixture(const b2Shape& shape);
};
