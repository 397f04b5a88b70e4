// Haar-cascade face detector: finds the largest face in a grey frame.
#pragma once

#include <istream>
#include <opencv2/core/core.hpp>

#include "cvhaar/cvhaar.h"

namespace FACEFIT {

class FDet {
 public:
  int _nfound = 0;     // candidates of the last detection
  cv::Rect _box;       // last box found; kept when a detection finds nothing
  int _neighbours = 0; // minimum neighbouring raw detections of a candidate
  int _minsize = 0;    // smallest face size, input pixels
  double _scale = 1;   // detection runs on the input shrunk by this factor
  double _step = 1.1;  // factor between successive window sizes
  CvHaarClassifierCascade* _haar = nullptr;
  cv::Mat small_;
  CvMemStorage* store_ = nullptr;

  FDet() = default;
  ~FDet();
  FDet(const FDet&) = delete;
  FDet& operator=(const FDet&) = delete;

  void Read(std::istream& s, bool readType = true);
  // The largest face in a one-channel 8-bit frame, in its pixels; (0, 0, 0, 0)
  // when none is found.
  cv::Rect Detect(cv::Mat im);

 private:
  void Release();
};

}  // namespace FACEFIT
