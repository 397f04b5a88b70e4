#include "AnalysisSupport.h"

namespace analysistest {

FakeTracker& Tracker() {
  static FakeTracker* tracker = new FakeTracker;  // lives as long as the program, like the application's
  return *tracker;
}

Camera::Camera() : source(std::make_shared<ofMemoryFrameSource>()) {
  grabber.setFrameSource(source);
  grabber.initGrabber(640, 480);
}

void Camera::show(const cv::Mat& rgb) {
  source->frame = rgb;
  grabber.update();
}

ofMesh Quad(const std::vector<ofVec2f>& corners) {
  ofMesh quad;
  for (const ofVec2f& c : corners) quad.addVertex(ofVec3f(c.x, c.y, 0));
  return quad;
}

}  // namespace analysistest
