/*
 * Wraps a Box2D world with a fixed-length step and mouse grabbing. init builds a fresh world and
 * forgets every cached body and joint pointer, and update steps it by 1 / fps. Once grabbing is
 * registered, a press joins the dynamic body under the pointer to a static anchor body with a
 * mouse joint, dragging moves the joint's target, and release destroys the joint. The destruction
 * listener clears mouseJoint when Box2D removes that joint along with a body, so releaseGrab does
 * not destroy a joint that is already gone.
 */
#include "ofxBox2d.h"

#include "ofLog.h"

namespace {
// Settings of the grab joint built in mousePressed; the maximum force scales with the grabbed
// body's mass.
constexpr float kGrabFrequencyHz = 5.0f;
constexpr float kGrabDampingRatio = 0.7f;
constexpr float kGrabForcePerMass = 1000.0f;

// The first dynamic fixture under a point (world units).
class PointQuery : public b2QueryCallback {
 public:
  explicit PointQuery(const b2Vec2& point) : point(point) {}
  bool ReportFixture(b2Fixture* fixture) override {
    // Returning true keeps the query going. Static and kinematic bodies are passed over, and so
    // are fixtures whose bounding box overlaps the point but whose shape does not contain it.
    if (fixture->GetBody()->GetType() != b2_dynamicBody || !fixture->TestPoint(point)) return true;
    found = fixture->GetBody();
    // Returning false stops the query at the first hit.
    return false;
  }
  b2Vec2 point;
  b2Body* found = nullptr;
};
}  // namespace

ofxBox2d::~ofxBox2d() {
  // Unregisters only when registerGrabbing ran, because the events hold this object's address.
  if (grabbing) ofUnregisterMouseEvents(this);
}

void ofxBox2d::init() {
  // Bodies of an earlier world go with it, so its joint and ground do too.
  mouseJoint = nullptr;
  ground = grabAnchor = nullptr;
  // reset destroys the earlier world and all its bodies. The gravity is positive y, which points
  // down the screen.
  world.reset(new b2World(b2Vec2(0, 5)));
  world->SetAllowSleeping(true);
  world->SetDestructionListener(this);
  fps = 30;
  velocityIterations = 40;
  positionIterations = 20;
  ofLogNotice() << "ofxBox2d:: - world created -";
}

void ofxBox2d::setGravity(float x, float y) {
  if (!world) return;
  world->SetGravity(b2Vec2(x, y));
  // Sleeping bodies would otherwise ignore the new gravity until something woke them.
  for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) body->SetAwake(true);
}

void ofxBox2d::setFPS(float stepsPerSecond) { fps = stepsPerSecond; }

void ofxBox2d::setIterations(int velocity, int position) {
  velocityIterations = velocity;
  positionIterations = position;
}

void ofxBox2d::registerGrabbing() {
  if (grabbing) return;
  grabbing = true;
  ofRegisterMouseEvents(this, OF_EVENT_ORDER_AFTER_APP);
}

void ofxBox2d::createGround(float x1, float y1, float x2, float y2) {
  if (!world) return;
  // The earlier ground is removed so that only one ground body exists.
  if (ground) world->DestroyBody(ground);
  b2BodyDef def;
  ground = world->CreateBody(&def);
  b2EdgeShape edge;
  edge.SetTwoSided(screenPtToWorldPt(x1, y1), screenPtToWorldPt(x2, y2));
  ground->CreateFixture(&edge, 0);
}

void ofxBox2d::update() {
  // With fps 30 each step is 1 / 30 ≈ 0.033 s, whatever the real frame time.
  if (world) world->Step(1.0f / fps, velocityIterations, positionIterations);
}

void ofxBox2d::mousePressed(ofMouseEventArgs& args) {
  if (!world) return;
  // Drops any earlier grab, so at most one mouse joint exists at a time.
  releaseGrab();
  const b2Vec2 p = screenPtToWorldPt(args.x, args.y);
  PointQuery query(p);
  b2AABB box;
  // A box of ±0.001 world units (0.03 pixels) around the point; the callback then tests the exact
  // shape.
  const b2Vec2 d(0.001f, 0.001f);
  box.lowerBound = p - d;
  box.upperBound = p + d;
  world->QueryAABB(&query, box);
  if (!query.found) return;
  // The anchor is created once per world and reused by every later grab.
  if (!grabAnchor) {
    b2BodyDef def;
    grabAnchor = world->CreateBody(&def);
  }
  b2MouseJointDef def;
  def.bodyA = grabAnchor;
  def.bodyB = query.found;
  def.target = p;
  // For example, a body of mass 2 gives a maximum force of 2000.
  def.maxForce = kGrabForcePerMass * query.found->GetMass();
  // Turns the 5 Hz frequency and 0.7 damping ratio into joint stiffness and damping from the two
  // bodies' masses.
  b2LinearStiffness(def.stiffness, def.damping, kGrabFrequencyHz, kGrabDampingRatio, def.bodyA, def.bodyB);
  mouseJoint = static_cast<b2MouseJoint*>(world->CreateJoint(&def));
  // A sleeping body would not follow the joint until woken.
  query.found->SetAwake(true);
}

void ofxBox2d::mouseDragged(ofMouseEventArgs& args) {
  if (mouseJoint) mouseJoint->SetTarget(screenPtToWorldPt(args.x, args.y));
}

void ofxBox2d::mouseReleased(ofMouseEventArgs&) { releaseGrab(); }

void ofxBox2d::releaseGrab() {
  if (!mouseJoint) return;
  world->DestroyJoint(mouseJoint);
  mouseJoint = nullptr;
}

void ofxBox2d::SayGoodbye(b2Joint* joint) {
  // Box2D calls this for joints that are destroyed along with their bodies.
  if (joint == mouseJoint) mouseJoint = nullptr;
}
