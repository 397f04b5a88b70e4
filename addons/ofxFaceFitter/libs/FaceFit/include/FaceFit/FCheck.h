// Per-view linear face/non-face check of a fitted shape.
#pragma once

#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/PAW.h"

namespace FACEFIT {

class FCheck {
 public:
  PAW _paw;
  double _bias = 0;
  cv::Mat _weights;  // _pixelCount x 1
  cv::Mat warped_;   // 8-bit, mask-sized
  cv::Mat pixelVec_; // _pixelCount x 1

  FCheck() = default;
  FCheck(const FCheck& o) = default;
  FCheck& operator=(const FCheck& o);

  void Read(std::istream& s, bool readType = true);
  bool Check(cv::Mat& im, cv::Mat& s);

 private:
  void AllocateWork();
};

class MFCheck {
 public:
  std::vector<FCheck> _fcheck;  // entry v checks view v

  void Read(std::istream& s, bool readType = true);
  bool Check(int idx, cv::Mat& im, cv::Mat& s);
};

}  // namespace FACEFIT
