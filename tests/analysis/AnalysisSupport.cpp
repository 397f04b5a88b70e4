#include "AnalysisSupport.h"

namespace analysistest {

FakeTracker& Tracker() {
  static FakeTracker* tracker = new FakeTracker;  // lives as long as the program, like the application's
  return *tracker;
}

bool MemorySource::nextFrame(ofPixels& pixels) {
  if (frame.empty()) return false;
  pixels.setFromPixels(frame.data, frame.cols, frame.rows, frame.channels());
  return true;
}

Camera::Camera() : source(std::make_shared<MemorySource>()) {
  grabber.setFrameSource(source);
  grabber.initGrabber(640, 480);
}

void Camera::show(const cv::Mat& rgb) {
  source->frame = rgb;
  grabber.update();
}

ofMesh Project(const ofMesh& quad, const ofVec2f& position, float scale, const ofMatrix4x4& R) {
  ofMesh projected = quad;
  for (int i = 0; i < quad.getNumVertices(); i++) {
    const ofVec3f r = R * quad.getVertex(i);
    projected.setVertex(i, ofVec3f(position.x + scale * r.x, position.y + scale * r.y, 0));
  }
  return projected;
}

ofMesh Quad(const std::vector<ofVec2f>& corners) {
  ofMesh quad;
  for (const ofVec2f& c : corners) quad.addVertex(ofVec3f(c.x, c.y, 0));
  return quad;
}

}  // namespace analysistest
