/*
 * Serves the synthetic face to the grabber as frames. current() draws the face at the set pose and
 * expression, or the background alone, and keeps each drawing in frames by those values, so
 * nextFrame only copies cached pixels.
 */
#include "SyntheticFaceSource.h"

namespace facegen {

SyntheticFaceSource::SyntheticFaceSource() : pose(FrontalPose()), drawing(SyntheticFace::Drawing()) {}

const cv::Mat& SyntheticFaceSource::current() {
  std::vector<double> key{0};
  // The key {0} stands for the background; face keys begin with 1, so no pose or expression can
  // collide with it.
  if (face) key = {1, pose.scale, pose.pitch, pose.yaw, pose.roll, pose.x, pose.y, expr.leftEye, expr.rightEye, expr.mouth};
  cv::Mat& frame = frames[key];
  if (frame.empty()) frame = face ? drawing.Render(pose, expr) : drawing.Background();
  return frame;
}

bool SyntheticFaceSource::nextFrame(ofPixels& frame) {
  const cv::Mat& rgb = current();
  frame.setFromPixels(rgb.data, rgb.cols, rgb.rows, 3);
  return true;
}

std::vector<ofVideoDevice> SyntheticFaceSource::listDevices() const {
  ofVideoDevice device;
  device.deviceName = "Synthetic Face";
  device.bAvailable = true;
  return {device};
}

}  // namespace facegen
