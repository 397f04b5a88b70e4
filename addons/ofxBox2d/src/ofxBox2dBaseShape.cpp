/*
 * Keeps one body's lifecycle: setPhysics stores the settings, a subclass calls createBody and then
 * addFixture for each of its shapes, and destroy or the destructor removes the body from its
 * world.
 */
#include "ofxBox2dBaseShape.h"

#include "ofLog.h"
#include "ofMath.h"
#include "ofxBox2dUtils.h"

ofxBox2dBaseShape::~ofxBox2dBaseShape() {
  // Checks first so that destroying a shape that never had a body logs no error.
  if (body) destroy();
}

void ofxBox2dBaseShape::setPhysics(float newDensity, float newBounce, float newFriction) {
  density = newDensity;
  bounce = newBounce;
  friction = newFriction;
}

void ofxBox2dBaseShape::createBody(b2World* world, const b2Vec2& position) {
  if (body) destroy();
  b2BodyDef def;
  // A density of 0 or below gives a static body.
  def.type = density > 0 ? b2_dynamicBody : b2_staticBody;
  def.position = position;
  body = world->CreateBody(&def);
}

void ofxBox2dBaseShape::addFixture(const b2Shape& shape) {
  b2FixtureDef fixture;
  fixture.shape = &shape;
  fixture.density = density;
  fixture.friction = friction;
  fixture.restitution = bounce;
  // body must already exist, so createBody has to run first.
  body->CreateFixture(&fixture);
}

void ofxBox2dBaseShape::setVelocity(float vx, float vy) {
  if (body) body->SetLinearVelocity(b2Vec2(vx, vy));
}

ofVec2f ofxBox2dBaseShape::getPosition() const { return body ? worldPtToScreenPt(body->GetPosition()) : ofVec2f(0, 0); }

float ofxBox2dBaseShape::getRotation() const { return body ? ofRadToDeg(body->GetAngle()) : 0.0f; }

void ofxBox2dBaseShape::destroy() {
  if (!body) {
    ofLogError() << "ofxBox2dBaseShape:: - body is not defined -";
    return;
  }
  // Uses the body's own world, which must still exist at this point.
  body->GetWorld()->DestroyBody(body);
  body = nullptr;
}
