/*
 * Moves and draws one sprite. setup seeds its state and a random launch velocity. update advances
 * a damped spring toward the target and pins the sprite once its depth passes maxZ. draw uses the
 * drawSize that update last computed, so update has to run first.
 */
#include "kvTexture.h"

#include <cmath>

#include "kvImageManager.h"
#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofMath.h"
#include "ofUtils.h"

namespace {
constexpr float kSpring = 0.007f;
constexpr float kDepthPush = 0.4f;
constexpr float kRestForce = 0.005f;  // below this a sprite stops moving on that axis
constexpr int kLifeMillis = 5000;
}  // namespace

void kvTexture::setup(kvImageManager* images, int sentence, int image, const ofVec2f& slotTarget) {
  imageManager = images;
  sentenceIndex = sentence;
  imageIndex = image;
  birthMillis = ofGetElapsedTimeMillis();
  vel.x = ofRandom(-40, 40);
  vel.y = ofRandom(40);
  vel.z = ofRandom(8, 20);
  alive = true;
  maxZ = 100;
  target = ofVec3f(slotTarget.x, slotTarget.y, 100);
  damping = ofVec3f(0.1f, 0.1f, 0.3f);
  frozen = false;
}

void kvTexture::update() {
  ageMillis = int(ofGetElapsedTimeMillis() - birthMillis);
  force = (target - pos) * kSpring;
  acc = ofVec3f(force.x, force.y, kDepthPush);
  // Each step keeps (1 - damping) of the velocity and adds acc. In depth the constant push gives v
  // = 0.7 v + 0.4, which settles near 1.33 per step.
  vel = vel + acc - damping * vel;
  // The force is 0.007 times the distance, so within about 0.71 pixels of the target the sprite
  // stops on that axis.
  if (std::fabs(force.x) < kRestForce) vel.x = 0;
  if (std::fabs(force.y) < kRestForce) vel.y = 0;
  pos += vel;
  if (pos.z > maxZ || frozen) {
    if (!frozen) {
      frozen = true;
      frozenPos = pos;
    }
    pos = frozenPos;
  }
  if (ageMillis > kLifeMillis) alive = false;
  const float depth = pos.z / maxZ;
  // Frozen just past depth 1 in an 800-pixel-wide window, the factor is about 800 / 80 + 1 = 11.
  drawSize = size * (depth * depth * ofGetWidth() / 80.0f + 1);
}

void kvTexture::draw() {
  const ofImage* image = imageManager ? imageManager->getImage(sentenceIndex, imageIndex) : nullptr;
  ofSetColor(255, 255, 255);
  ofSetRectMode(OF_RECTMODE_CENTER);
  ofPushMatrix();
  ofTranslate(pos.x, pos.y, 0);
  if (image) image->draw(0, 0, drawSize, drawSize);
  ofPopMatrix();
  ofSetRectMode(OF_RECTMODE_CORNER);
}

bool removeShapeOffScreen(const ofPtr<kvTexture>& sprite) { return !sprite->alive; }
