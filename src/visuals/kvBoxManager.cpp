/*
 * Keeps one Box2D world of falling letter circles. Add puts in a body that carries its sentence
 * and image indices. Update culls letters by the removal rule, steps the world and counts touching
 * contacts, and draw paints each letter's image at its body and then grows it. A letter goes after
 * its type's number of touching contacts summed over updates, after 15 s, or once it leaves the
 * kept area.
 */
#include "kvBoxManager.h"

#include <algorithm>
#include <cmath>

#include "kvImageManager.h"
#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofRectangle.h"
#include "ofUtils.h"

namespace {
constexpr float kDensity = 3.0f;
constexpr float kFriction = 0.9f;
constexpr int kLifeMillis = 15000;
// The kept area reaches 100 pixels past the window's left and top edges only.
constexpr float kMargin = 100;
// Letters that are drawn but no longer updated would grow until Box2D's mass
// overflows; one as wide as the window's diagonal already hides the window.
constexpr float kMaxDiameterPerDiagonal = 1;

bool finite(const ofVec2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}  // namespace

bool removeShapeOffScreen(const ofPtr<kvBox2dCircle>& letter) {
  const ofVec2f p = letter->getPosition();
  // ofRectangle takes a width and height, so the kept area spans -100 to W and -100 to H. With W =
  // 1920, a letter at x 1920 is dropped while one at x -99 stays.
  const ofRectangle kept(-kMargin, -kMargin, ofGetWidth() + kMargin, ofGetHeight() + kMargin);
  if (!kept.inside(p.x, p.y)) return true;
  if (letter->contacts >= kvBox2dCircle::contactLimit(letter->type)) return true;
  // The age is stored only for letters that passed the two tests above.
  letter->ageMillis = int(ofGetElapsedTimeMillis() - letter->birthMillis);
  return letter->ageMillis > kLifeMillis;
}

kvBoxManager::~kvBoxManager() {
  for (const ofPtr<kvBox2dCircle>& letter : circles)
    if (letter->isBody()) letter->destroy();
}

void kvBoxManager::setup(int managerType, kvImageManager* images) {
  type = managerType;
  imageManager = images;
  box2d.init();
  box2d.setGravity(0, 10);
  box2d.setFPS(30);
  box2d.registerGrabbing();
  // The ground runs along the window's bottom edge, sized to the window as it is when setup runs.
  box2d.createGround(0, float(ofGetHeight()), float(ofGetWindowWidth()), float(ofGetHeight()));
}

void kvBoxManager::add(const ofVec2f& position, const ofVec2f& velocity, float bounce, float size, int sentence,
                       int image) {
  // A NaN body would poison every body it touches.
  if (!finite(position) || !finite(velocity) || !std::isfinite(size)) return;
  circles.push_back(std::make_shared<kvBox2dCircle>());
  kvBox2dCircle& letter = *circles.back();
  letter.setPhysics(kDensity, bounce, kFriction);
  letter.setup(box2d.getWorld(), position.x, position.y, size * 0.5f);
  letter.sentenceIndex = sentence;
  letter.imageIndex = image;
  letter.birthMillis = ofGetElapsedTimeMillis();
  letter.contacts = 0;
  letter.type = type;
  // The velocity is set only after setup, because the body exists only from then on.
  letter.setVelocity(velocity);
}

void kvBoxManager::update() {
  // Dropping the last pointer to a letter removes its body from the world.
  circles.erase(std::remove_if(circles.begin(), circles.end(),
                               [](const ofPtr<kvBox2dCircle>& letter) { return removeShapeOffScreen(letter); }),
                circles.end());
  // Removal comes before the step, so dropped letters take no part in it. Each touching contact
  // adds one per update, so a type 0 letter resting on the ground goes after 4 updates.
  box2d.update();
  for (const ofPtr<kvBox2dCircle>& letter : circles)
    for (b2ContactEdge* edge = letter->body->GetContactList(); edge; edge = edge->next)
      if (edge->contact->IsTouching()) ++letter->contacts;
}

void kvBoxManager::draw() {
  ofFill();
  ofSetColor(255, 255, 255);
  // Centre mode puts each image's middle on its body; corner mode is restored at the end for the
  // drawing that follows.
  ofSetRectMode(OF_RECTMODE_CENTER);
  const float growth = kvBox2dCircle::growthPerDraw(type);
  // A 1920 x 1200 window gives a diagonal of about 2264 and a cap radius of about 1132; a type 0
  // letter of radius 14 reaches about 14.18 after one draw.
  const float maxRadius = kMaxDiameterPerDiagonal * std::hypot(float(ofGetWidth()), float(ofGetHeight())) / 2;
  for (const ofPtr<kvBox2dCircle>& letter : circles) {
    const ofVec2f p = letter->getPosition();
    const float radius = letter->getRadius();
    ofPushMatrix();
    ofTranslate(p.x, p.y, 0);
    ofRotate(letter->getRotation());
    if (const ofImage* image = imageManager ? imageManager->getImage(letter->sentenceIndex, letter->imageIndex)
                                            : nullptr)
      image->draw(0, 0, radius * 2, radius * 2);
    ofPopMatrix();
    if (radius < maxRadius) letter->setRadius(std::min(radius * growth, maxRadius));
  }
  ofSetRectMode(OF_RECTMODE_CORNER);
}
