// Shared by the analysis tests: a tracker that answers set landmarks and a
// camera fed from memory.
#pragma once

#include <memory>
#include <vector>
#include <opencv2/core/core.hpp>

#include "ofMemoryFrameSource.h"
#include "ofMesh.h"
#include "ofVideoGrabber.h"
#include "ofxFaceFitterThreaded.h"

namespace analysistest {

// Answers the landmarks the test sets; found or lost by faceLost. Its worker
// never starts.
class FakeTracker : public ofxFaceFitterThreaded {
 public:
  FakeTracker() : image(66), object(66) {}
  ofVec2f getImagePoint(int i) const override { return image[i]; }
  ofVec3f getObjectPoint(int i) const override { return object[i]; }
  std::vector<ofVec2f> image;
  std::vector<ofVec3f> object;
};

// One tracker for the whole test program (its destructor waits half a second).
FakeTracker& Tracker();

// A 640 x 480 camera on a memory source; update() takes the source's frame.
struct Camera {
  Camera();
  void show(const cv::Mat& rgb);  // the next frame, taken at once
  std::shared_ptr<ofMemoryFrameSource> source;
  ofVideoGrabber grabber;
};

// A quad of four camera-image corners, in order.
ofMesh Quad(const std::vector<ofVec2f>& corners);

}  // namespace analysistest
