#include "ofMemoryFrameSource.h"

bool ofMemoryFrameSource::nextFrame(ofPixels& pixels) {
  if (frame.empty()) return false;
  // A region of a larger image has gaps between its rows.
  const cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
  pixels.setFromPixels(packed.data, packed.cols, packed.rows, packed.channels());
  return true;
}
