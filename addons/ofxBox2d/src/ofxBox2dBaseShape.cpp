#include "ofxBox2dBaseShape.h"

#include "ofLog.h"
#include "ofMath.h"
#include "ofxBox2dUtils.h"

ofxBox2dBaseShape::~ofxBox2dBaseShape() {
  if (body) destroy();
}

void ofxBox2dBaseShape::setPhysics(float newDensity, float newBounce, float newFriction) {
  density = newDensity;
  bounce = newBounce;
  friction = newFriction;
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
  body->GetWorld()->DestroyBody(body);
  body = nullptr;
}
