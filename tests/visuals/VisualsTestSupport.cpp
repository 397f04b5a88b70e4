/*
 * Implements the visuals fixture and its helpers. SetUp opens the window and points the kit's
 * clock and random source at the fixture's own members, and TearDown hides the face and resets
 * both sources. The helpers build sentence images in memory, hold one tracker shared by every
 * test, lay out synthetic landmarks and find the bounds of bright pixels in the back buffer.
 */
#include "VisualsTestSupport.h"

#include "KitGL.h"

namespace visuals {

void VisualsTest::SetUp() {
  kitgl::OpenWindow(width, height);
  // Both lambdas capture this, so TearDown must reset them before the fixture goes away.
  ofSetElapsedTimeSource([this] { return millis * 1000; });
  ofSetRandomSource([this] {
    // Every call is counted, including those that return the fallback.
    ++draws;
    if (units.empty()) return fallback;
    const double u = units.front();
    units.pop_front();
    return u;
  });
}

void VisualsTest::TearDown() {
  HideFace();
  ofSetElapsedTimeSource(nullptr);
  ofSetRandomSource(nullptr);
}

// Every byte is 255, so each image is opaque white RGBA. The paths are only names and nothing is
// read from them. The sentence goes in front so it becomes sentence 0, and folderCount is kept
// equal to folderPaths' size.
void FillSentence(kvImageManager& images, int count, int side) {
  auto sentence = std::make_shared<kvSentence>();
  std::vector<unsigned char> white(side * side * 4, 255);
  for (int i = 0; i < count; ++i) {
    sentence->images.emplace_back();
    sentence->images.back().setFromPixels(white.data(), side, side, OF_IMAGE_COLOR_ALPHA);
    sentence->paths.push_back("sentence/test/" + std::to_string(i) + ".png");
  }
  images.folderPaths.push_back("sentence/test");
  images.folderCount = int(images.folderPaths.size());
  images.sentences.insert(images.sentences.begin(), sentence);
}

ofxFaceFitterThreaded* Tracker() {
  // A function-local static, created on the first call and shared by all tests until the program
  // exits.
  static ofxFaceFitterThreaded tracker;
  return &tracker;
}

void ShowFace(const std::vector<ofVec2f>& landmarks) {
  Tracker()->imagePointsCopy = landmarks;
  Tracker()->faceLost = false;
}

void HideFace() { Tracker()->faceLost = true; }

// Every point defaults to (250, lipY - 80). lipX's entries 3 and 4 are never read, because only
// indices 0, 1, 2, 5 and 6 map to landmarks 48, 49, 50, 53 and 54. With lipY = 340 the lip lies on
// y = 340, points 51 and 52 sit at y = 338 and the nostrils at y = 300.
std::vector<ofVec2f> FaceLandmarks(float lipY) {
  std::vector<ofVec2f> points(66, ofVec2f(250, lipY - 80));
  const float lipX[] = {200, 225, 240, 0, 0, 275, 300};
  for (int i : {0, 1, 2, 5, 6}) points[48 + i] = ofVec2f(lipX[i], lipY);
  points[51] = ofVec2f(250, lipY - 2);
  points[52] = ofVec2f(260, lipY - 2);
  points[32] = ofVec2f(235, lipY - 40);
  points[34] = ofVec2f(265, lipY - 40);
  return points;
}

ofRectangle WhiteBounds() {
  // A pixel counts only when all three channels exceed 127.
  return kitgl::Bounds(kitgl::ReadBack(), [](const ofColor& c) { return c.r > 127 && c.g > 127 && c.b > 127; });
}

}  // namespace visuals
