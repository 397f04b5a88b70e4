// Frames handed over in memory, in place of a camera: what a program makes or
// reads itself (the tests, the face model tool).
#pragma once

#include <opencv2/core.hpp>

#include "ofVideoGrabber.h"

class ofMemoryFrameSource : public ofVideoFrameSource {
 public:
  // Hands the grabber whatever `frame` holds (8-bit, 1, 3 or 4 channels) at
  // every update; no frame while it is empty.
  bool nextFrame(ofPixels& pixels) override;
  cv::Mat frame;
};
