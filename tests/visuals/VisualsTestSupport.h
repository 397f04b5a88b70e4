// Shared by the visuals tests: a window of a chosen size, the kit's clock and
// random numbers under the test's control, images made in memory and a
// tracker that reports a face without fitting one.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kvImageManager.h"
#include "ofMain.h"
#include "ofxFaceFitterThreaded.h"

namespace visuals {

// A window of that size with the kit's default screen, cleared to opaque
// black, drawing state at its start values; the clock and random numbers
// are the test's (Scripted) for its whole run.
class VisualsTest : public ::testing::Test {
 protected:
  VisualsTest(int width, int height) : width(width), height(height) {}
  void SetUp() override;
  void TearDown() override;

  // The clock, in milliseconds, that ofGetElapsedTimeMillis reads.
  unsigned long long millis = 0;
  // Uniform values ofRandom takes next, in order; once used up, every draw
  // takes `fallback` (0: every draw is its range's lower bound).
  std::deque<double> units;
  double fallback = 0;
  int draws = 0;  // values ofRandom has taken

  const int width, height;
};

// `count` images of one sentence, each a white side x side square, as sentence 0.
void FillSentence(kvImageManager& images, int count, int side = 16);

// One threaded tracker for the whole run (its teardown waits), never
// started: ShowFace makes it report a face with these 66 landmarks
// (camera-image pixels), HideFace no face.
ofxFaceFitterThreaded* Tracker();
void ShowFace(const std::vector<ofVec2f>& landmarks);
void HideFace();

// 66 landmarks of a face whose upper lip lies along y = lipY from x = 200 to
// 300 (48, 49, 50, 53, 54 at x = 200, 225, 240, 275, 300) and whose nostrils
// 32 and 34 are at (235, lipY - 40) and (265, lipY - 40).
std::vector<ofVec2f> FaceLandmarks(float lipY);

// What the statement writes on standard error.
template <typename F>
std::string StderrOf(F statement) {
  testing::internal::CaptureStderr();
  statement();
  return testing::internal::GetCapturedStderr();
}

// The bounds of the pixels brighter than grey 127 in the back buffer.
ofRectangle WhiteBounds();

}  // namespace visuals
