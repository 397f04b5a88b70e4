// Patch experts: how likely each position of a search window is to be one
// landmark, from normalised cross-correlation through a logistic function.
#pragma once

#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

// Scales a double matrix so that its elements sum to 1.
void sum2one(cv::Mat& M);
// Squared gradient magnitude of im into grad's pixels; the one-pixel border is 0.
void Grad(cv::Mat im, cv::Mat grad);
// Local-binary-pattern image of im into lbp's pixels: 0 everywhere in this system.
void LBP(cv::Mat im, cv::Mat lbp);

class Patch {
 public:
  int _type = 0;         // 0 raw grey values, 1 squared gradient magnitude, 2 local binary pattern
  double _slope = 0;     // logistic coefficient a
  double _offset = 0;    // logistic coefficient b
  cv::Mat _W;            // template, 32-bit float

  Patch() = default;
  // Shares the matrices with o.
  Patch(const Patch& o) = default;
  // Gives this patch its own copies of o's matrices.
  Patch& operator=(const Patch& o);

  // resp := 1 / (1 + exp(a * ncc + b)) for every template position in im.
  void Response(cv::Mat& im, cv::Mat& resp);

  cv::Mat feat_;  // feature image of types 1 and 2, kept while large enough
  cv::Mat ncc_;   // correlation map of the last response
};

class MPatch {
 public:
  static constexpr int kMaxSupport = 1024;  // bound on _w and _h when reading

  int _w = 0;  // support width
  int _h = 0;  // support height
  std::vector<Patch> _patches;

  MPatch() = default;
  // Shares the patches' matrices and work_ with o.
  MPatch(const MPatch& o) = default;
  // Takes the support from o's first template; leaves work_ alone.
  MPatch& operator=(const MPatch& o);

  void Read(std::istream& s, bool readType = true);
  // The product of the patches' normalised maps, scaled to sum 1.
  void Response(cv::Mat& im, cv::Mat& resp);

  cv::Mat work_;  // one patch's normalised response while the product is formed
};

}  // namespace FACEFIT
