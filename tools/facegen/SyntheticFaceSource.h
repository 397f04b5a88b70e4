// The synthetic face as a camera for the kit's grabber: a new frame of the
// face (or of its scene alone) on every update, drawn with whatever pose and
// expression the owner has set by then. Main thread only.
#pragma once

#include <map>
#include <vector>

#include "SyntheticFace.h"
#include "ofVideoGrabber.h"

namespace facegen {

class SyntheticFaceSource : public ofVideoFrameSource {
 public:
  SyntheticFaceSource();

  bool nextFrame(ofPixels& frame) override;
  // One device, "Synthetic Face".
  std::vector<ofVideoDevice> listDevices() const override;

  bool face = false;  // false: the scene without the face
  Pose pose;          // FrontalPose() at first
  Expression expr;

  // What the next frame shows (RGB, 640 x 480).
  const cv::Mat& current();

 private:
  SyntheticFace drawing;
  std::map<std::vector<double>, cv::Mat> frames;  // drawn once per pose and expression
};

}  // namespace facegen
