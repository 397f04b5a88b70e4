// A Box2D world for the kit: created by init, stepped at a fixed rate by
// update, with an optional static ground edge and mouse grabbing of dynamic
// bodies. Positions are window pixels (OFX_BOX2D_SCALE to the world unit).
// Main thread only; not copyable or movable (the kit's mouse events and the
// world's destruction listener hold its address).
#pragma once

#include <memory>

#include <box2d/box2d.h>

#include "ofEvents.h"
#include "ofxBox2dUtils.h"

class ofxBox2d : private b2DestructionListener {
 public:
  ofxBox2d() = default;
  ~ofxBox2d() override;
  ofxBox2d(const ofxBox2d&) = delete;
  ofxBox2d& operator=(const ofxBox2d&) = delete;

  // Creates the world (replacing an earlier one and every body in it):
  // gravity (0, 5), sleeping allowed, 30 steps per second, 40 velocity and
  // 20 position iterations. Logs "ofxBox2d:: - world created -".
  void init();
  // Gravity in world units per second squared, y down; wakes every body.
  void setGravity(float x, float y);
  // Steps per second: the length of each update's step is 1 / fps.
  void setFPS(float fps);
  void setIterations(int velocity, int position);

  // From now on a press on a dynamic body pulls it toward the pointer with a
  // mouse joint (5 Hz, damping ratio 0.7, maximum force 1000 times its mass)
  // until the button is released. Listens to the kit's mouse events at
  // OF_EVENT_ORDER_AFTER_APP, after the application's own handlers.
  void registerGrabbing();
  // One static body with one two-sided edge from (x1, y1) to (x2, y2)
  // pixels; replaces an earlier ground.
  void createGround(float x1, float y1, float x2, float y2);

  // One step of 1 / fps seconds; nothing before init.
  void update();

  b2World* getWorld() { return world.get(); }
  int getBodyCount() const { return world ? world->GetBodyCount() : 0; }
  b2Body* getGround() { return ground; }
  // The joint of the body being grabbed, or null.
  b2MouseJoint* getMouseJoint() { return mouseJoint; }

  void mouseMoved(ofMouseEventArgs&) {}
  void mousePressed(ofMouseEventArgs& args);
  void mouseDragged(ofMouseEventArgs& args);
  void mouseReleased(ofMouseEventArgs& args);

 private:
  // A joint goes with a destroyed body; forget it if it was the grab.
  void SayGoodbye(b2Joint* joint) override;
  void SayGoodbye(b2Fixture*) override {}
  void releaseGrab();

  std::unique_ptr<b2World> world;
  b2Body* ground = nullptr;
  b2Body* grabAnchor = nullptr;  // static body the mouse joint pulls against
  b2MouseJoint* mouseJoint = nullptr;
  bool grabbing = false;
  float fps = 30;
  int velocityIterations = 40, positionIterations = 20;
};
