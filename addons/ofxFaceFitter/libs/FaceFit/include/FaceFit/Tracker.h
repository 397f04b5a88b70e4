// The tracking driver: detection or template search, fit, failure check.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/CLM.h"
#include "FaceFit/FCheck.h"
#include "FaceFit/FDet.h"
#include "FaceFit/IO.h"

namespace FACEFIT {

class Tracker {
 public:
  CLM _fitModel;
  FDet _detector;
  int64_t _frameCount = 0;
  MFCheck _checkers;
  cv::Mat _fittedShape;
  cv::Mat _rshape;
  cv::Rect _templateBox;
  double _placement[4] = {0, 0, 0, 0};  // scale per box width, angle, x and y offset
  cv::Mat workFrame_, faceTemplate_, matchMap_, smallFrame_;

  Tracker() = default;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  void Load(const char* fname);
  void Read(std::istream& s, bool readType = true);

  // Fits one 8-bit grey frame: 0 when the face was tracked, -1 otherwise.
  int Track(cv::Mat im, std::vector<int>& windowSizes, int redetectInterval, int iterations, double clamp,
            double tolerance, bool checkFailure);
  // Best position of the face template in the frame; empty when there is no
  // template to search with.
  cv::Rect ReDetect(cv::Mat& im);
  // Places the reference shape into a detection box.
  void InitShape(cv::Rect& box, cv::Mat& shape);
  // Cuts the next face template around shape s; empty when s is not inside the frame.
  cv::Rect UpdateTemplate(cv::Mat& im, cv::Mat& s, bool fromDetector);

 private:
  void shrink(const cv::Mat& im);
};

}  // namespace FACEFIT
