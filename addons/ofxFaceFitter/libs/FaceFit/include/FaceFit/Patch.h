// Patch experts: how likely each position of a search window is to be one
// landmark, from normalised cross-correlation through a logistic function.
#pragma once

#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

void sum2one(cv::Mat& M);
void Grad(cv::Mat im, cv::Mat grad);
void LBP(cv::Mat im, cv::Mat lbp);

class Patch {
 public:
  int _type;       // 0 raw grey values, 1 squared gradient magnitude, 2 local binary pattern
  double _slope;   // logistic coefficient a
  double _offset;  // logistic coefficient b
  cv::Mat _W;      // template, 32-bit float

  Patch() = default;
  Patch(const Patch& o);
  Patch& operator=(const Patch& o);

  void Response(cv::Mat& im, cv::Mat& resp);

  cv::Mat feat_;  // feature image of types 1 and 2, kept while large enough
  cv::Mat ncc_;   // correlation map of the last response
};

class MPatch {
 public:
  int _w;  // support width
  int _h;  // support height
  std::vector<Patch> _patches;

  MPatch() = default;
  MPatch(const MPatch& o);
  MPatch& operator=(const MPatch& o);

  void Read(std::istream& s, bool readType = true);
  void Response(cv::Mat& im, cv::Mat& resp);

  cv::Mat work_;  // one patch's normalised response while the product is formed
};

}  // namespace FACEFIT
