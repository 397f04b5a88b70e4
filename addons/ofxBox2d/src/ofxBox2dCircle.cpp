#include "ofxBox2dCircle.h"

#include "ofxBox2dUtils.h"

void ofxBox2dCircle::setup(b2World* world, float x, float y, float radius) {
  createBody(world, screenPtToWorldPt(x, y));
  b2CircleShape circle;
  circle.m_radius = radius / OFX_BOX2D_SCALE;
  addFixture(circle);
}

float ofxBox2dCircle::getRadius() const {
  if (!body || !body->GetFixtureList()) return 0;
  return body->GetFixtureList()->GetShape()->m_radius * OFX_BOX2D_SCALE;
}

void ofxBox2dCircle::setRadius(float radius) {
  if (!body || !body->GetFixtureList()) return;
  // Resized in place, so the body keeps its contacts (and their touching
  // state) while it sleeps; the mass follows and the broad phase is told.
  body->GetFixtureList()->GetShape()->m_radius = radius / OFX_BOX2D_SCALE;
  body->ResetMassData();
  body->SetTransform(body->GetPosition(), body->GetAngle());
}
