/*
 * Drives the letters from the face scores. Update takes the analyzers' scores and centres, smooths
 * them and tracks the mouth state. While the tracker sees a face and the sentence has images, it
 * spawns eye letters, mouth sprites and nostril letters, then steps both letter worlds and the
 * sprites. The lip edge in the nostril world is rebuilt from the tracker's landmarks on each such
 * update, so dripping letters land on the current lip.
 */
#include "kvLetterDrawer.h"

#include "kvImageManager.h"
#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofMath.h"
#include "ofUtils.h"
#include "ofxFaceFitterThreaded.h"

namespace {
constexpr float kEyeSmoothing = 0.4f;
constexpr float kMouthSmoothing = 0.3f;
constexpr unsigned long kClosedMillis = 3000;
constexpr int kEyeCooldown = 11;
// Landmarks: the nostrils, and the upper outer lip from one mouth corner to
// the other without its two middle points.
constexpr int kNostrilLeft = 32, kNostrilRight = 34;
constexpr int kUpperLip[] = {48, 49, 50, 53, 54};

// The raw value clipped at 0; a smoothed value that ran away (a NaN
// included) restarts from 0 before it moves toward the raw one.
void smooth(float& raw, float& smoothed, float factor) {
  // With factor 0.4, a smoothed 0 and a raw 20 give 8, then 12.8 on the next call; a raw -5 counts
  // as 0.
  if (raw < 0) raw = 0;
  if (!(smoothed > -300 && smoothed < 300)) smoothed = 0;
  smoothed = ofLerp(smoothed, raw, factor);
}
}  // namespace

void kvLetterDrawer::setup(kvImageManager* images, const ofVec2f& cameraOrigin) {
  imageManager = images;
  origin = cameraOrigin;
  textures.setup(imageManager);
  eyeBoxes.setup(0, imageManager);
  nostrilBoxes.setup(2, imageManager);
  smoothEye0 = smoothEye1 = smoothMouth = 0;
  eye0Cooldown = eye1Cooldown = 0;
  sentenceIndex = 0;
  imageCursor = 0;
  mouthState = MOUTH_JUST_CLOSED;
  if (!imageManager || imageManager->sentences.empty())
    ofLogError("kvLetterDrawer") << "no sentence folder in \"" << kvImageManager::kFolder
                                 << "\": no letters or sprites will be spawned";
  else if (imageCount() == 0)
    ofLogError("kvLetterDrawer") << "the first sentence folder \"" << imageManager->folderPaths[0]
                                 << "\" holds no image: no letters or sprites will be spawned";
}

int kvLetterDrawer::imageCount() const { return imageManager ? imageManager->imageCount(sentenceIndex) : 0; }

void kvLetterDrawer::update(float score0, float score1, float mouthOpen, const ofVec2f& center0,
                            const ofVec2f& center1, const ofVec2f& center2) {
  rawEye0 = score0;
  rawEye1 = score1;
  rawMouth = mouthOpen;
  eye0Pos = center0 + origin;
  eye1Pos = center1 + origin;
  mouthPos = center2 + origin;
  const bool found = tracker && tracker->getFound();
  // Without a tracker, both nostrils sit at the origin itself.
  nostrilL = (tracker ? tracker->getImagePoint(kNostrilLeft) : ofVec2f(0, 0)) + origin;
  nostrilR = (tracker ? tracker->getImagePoint(kNostrilRight) : ofVec2f(0, 0)) + origin;
  if (found) rebuildLipEdge();

  smooth(rawEye0, smoothEye0, kEyeSmoothing);
  smooth(rawEye1, smoothEye1, kEyeSmoothing);
  smooth(rawMouth, smoothMouth, kMouthSmoothing);

  const unsigned long now = ofGetElapsedTimeMillis();
  if (smoothMouth >= kMouthOpenLevel) {
    lastMouthOpenMillis = now;
    mouthState = MOUTH_OPEN;
  } else {
    // The state is open at 6 or above, just closed for the first 3000 ms below it, then closed;
    // only the closed state drips nostril letters.
    mouthState = now - lastMouthOpenMillis >= kClosedMillis ? MOUTH_CLOSED : MOUTH_JUST_CLOSED;
  }

  const int images = imageCount();
  if (found && images > 0) spawn(images);

  eyeBoxes.update();
  nostrilBoxes.update();
  // The cooldowns count updates since each eye's last letter and grow after spawning, so 11
  // updates must pass before that eye can drop again.
  ++eye0Cooldown;
  ++eye1Cooldown;
  textures.update();
}

void kvLetterDrawer::rebuildLipEdge() {
  ofxBox2dEdge& lip = nostrilBoxes.edge;
  // The edge is emptied and refilled from the five lip points each time, so it follows the lip's
  // current place on screen.
  lip.clear();
  for (int i : kUpperLip) {
    const ofVec2f p = tracker->getImagePoint(i) + origin;
    lip.addVertex(p.x, p.y);
  }
  lip.setPhysics(0, 0.5f, 0.5f);
  lip.create(nostrilBoxes.box2d.getWorld());
}

void kvLetterDrawer::spawn(int images) {
  // An eye drops a letter with a one-in-two chance per update once its smoothed score passes 10
  // and its cooldown has run out; eye 1's letters also get a downward speed of 0 to 2.
  if (smoothEye0 > kEyeLevel && eye0Cooldown >= kEyeCooldown && ofRandom(100) < 50) {
    const float d = ofRandom(23, 33);
    const float vx = ofRandom(-1, 1);
    const int image = int(ofRandom(images));
    eyeBoxes.add(ofVec2f(eye0Pos.x, eye0Pos.y + 10), ofVec2f(vx, 0), 0.9f, d, sentenceIndex, image);
    eye0Cooldown = 0;
  }
  if (smoothEye1 > kEyeLevel && eye1Cooldown >= kEyeCooldown && ofRandom(100) < 50) {
    const float d = ofRandom(23, 33);
    const float vx = ofRandom(-1, 1);
    const float vy = ofRandom(0, 2);
    const int image = int(ofRandom(images));
    eyeBoxes.add(ofVec2f(eye1Pos.x, eye1Pos.y + 10), ofVec2f(vx, vy), 0.9f, d, sentenceIndex, image);
    eye1Cooldown = 0;
  }
  // The chance per update is smoothMouth x 1.6 percent times 25 percent: at 20 that is 32% x 25% =
  // 8%. Sizes run from smoothMouth / 2 + 10 to smoothMouth, so 40 gives 30 to 40. The cursor walks
  // through the sentence's images in order and wraps at the count.
  if (mouthState == MOUTH_OPEN && ofRandom(100) < smoothMouth * 1.6f && ofRandom(100) < 25) {
    const float size = ofRandom(smoothMouth * 0.5f + 10, smoothMouth);
    textures.add(mouthPos, size, sentenceIndex, imageCursor);
    imageCursor = (imageCursor + 1) % images;
  }
  const int frame = ofGetFrameNum();
  // Every 7th frame a nostril drips: frames 0 to 199 of each 400 use the left nostril with a
  // leftward speed, and frames 200 to 399 the right one with a rightward speed.
  if (mouthState == MOUTH_CLOSED && frame % 7 == 0) {
    const bool left = frame % 400 <= 199;
    const ofVec2f from = left ? nostrilL : nostrilR;
    const float vx = left ? ofRandom(-3, 0) : ofRandom(0, 3);
    const float d = ofRandom(3, 10);
    const int image = int(ofRandom(images));
    nostrilBoxes.add(from, ofVec2f(vx, 0), 0.4f, d, sentenceIndex, image);
  }
}

void kvLetterDrawer::resetLerpPoint() {
  rawEye0 = rawEye1 = rawMouth = 0;
  // The mouth state is left alone here; with the smoothed opening at 0 it passes to just closed,
  // and 3000 ms after the last open update to closed.
  smoothEye0 = smoothEye1 = smoothMouth = 0;
}

void kvLetterDrawer::draw() {
  eyeBoxes.draw();
  nostrilBoxes.draw();
  textures.draw();
}
