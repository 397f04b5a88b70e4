// Turns the face-part scores into the visuals: letters dropping from an eye
// whose smoothed score is above 10, image sprites flying from the open mouth,
// and, once the mouth has stayed closed for 3000 ms, small letters dripping
// from the nostrils onto an edge along the upper lip. Positions handed in are
// camera-image pixels; origin (the camera view's place on the screen) is
// added to everything spawned. Main thread only.
#pragma once

#include "kvBoxManager.h"
#include "kvTextureManager.h"
#include "ofVec2f.h"

class kvImageManager;
class ofxFaceFitterThreaded;

class kvLetterDrawer {
 public:
  enum MouthState { MOUTH_OPEN = 0, MOUTH_CLOSED = 1, MOUTH_JUST_CLOSED = 2 };
  // Letters drop from an eye whose smoothed score is above kEyeLevel; the
  // mouth is open while its smoothed opening is at kMouthOpenLevel or above.
  static constexpr float kEyeLevel = 10, kMouthOpenLevel = 6;

  // Keeps both and sets up the sprites and the two letter worlds (type 0 for
  // the eyes, type 2 for the nostrils). `tracker` must be set before. When
  // sentence 0 is missing or holds no image, says so once on standard error:
  // nothing will be spawned.
  void setup(kvImageManager* imageManager, const ofVec2f& origin);
  // One frame: stores and smooths the two eye scores and the mouth opening
  // (0 to 100), keeps the mouth state, rebuilds the lip edge and spawns while
  // the tracker reports a face, then steps both worlds and the sprites.
  // Centres are camera-image pixels of eye 0, eye 1 and the mouth.
  void update(float score0, float score1, float mouthOpen, const ofVec2f& center0, const ofVec2f& center1,
              const ofVec2f& center2);
  // Zeroes the raw and smoothed scores.
  void resetLerpPoint();
  // Eye letters, then nostril letters, then sprites on top.
  void draw();

  ofVec2f origin;
  float rawEye0 = 0, rawEye1 = 0, rawMouth = 0;
  float smoothEye0 = 0, smoothEye1 = 0, smoothMouth = 0;
  ofVec2f eye0Pos, eye1Pos, mouthPos;
  ofVec2f nostrilL, nostrilR;
  int mouthState = 0;
  unsigned long lastMouthOpenMillis = 0;
  kvTextureManager textures;
  kvImageManager* imageManager = nullptr;
  kvBoxManager eyeBoxes;
  kvBoxManager nostrilBoxes;
  ofxFaceFitterThreaded* tracker = nullptr;
  int sentenceIndex = 0;
  int imageCursor = 0;
  int eye0Cooldown = 0, eye1Cooldown = 0;

 private:
  // The image count of the sentence in use; 0 spawns nothing.
  int imageCount() const;
  void rebuildLipEdge();
  void spawn(int images);
};
