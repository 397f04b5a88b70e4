// A 66-landmark model folder for the wrapper tests: its detector finds a box in
// every frame with contrast and none in a flat one, its patch experts answer
// the same everywhere (so a fit leaves the pose where detection or the
// template put it), and its failure check accepts every shape.
#pragma once

#include <string>
#include <opencv2/core/core.hpp>

#include "SmallModel.h"
#include "TestSupport.h"

namespace wrappertest {

// Writes data/model/face.model, face.tri and face.con into a temporary folder
// and makes its data/ folder the kit's data root.
class StillModel {
 public:
  explicit StillModel(int views = 1);
  ~StillModel();

  testsupport::SmallModel model;
  testsupport::TempDir dir;
  std::string data;  // the data root, with a trailing slash

 private:
  std::string previousRoot;
};

// Smooth seeded noise, 8-bit grey (the one all tests share).
using testsupport::Texture;
// The same as 8-bit RGB with equal channels.
cv::Mat Rgb(const cv::Mat& grey);

}  // namespace wrappertest
