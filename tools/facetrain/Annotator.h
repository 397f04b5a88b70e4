// Labels training faces with the 66 landmarks of the tracker's model, through
// dlib's 68-point predictor (the two inner mouth corners dropped). Used only
// to make training data; the installation never runs it.
#pragma once

#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

namespace facetrain {

constexpr int n = 66;

class Annotator {
 public:
  // Reads the predictor; ends the process with a message when it cannot.
  explicit Annotator(const std::string& predictorPath);
  ~Annotator();
  Annotator(const Annotator&) = delete;
  Annotator& operator=(const Annotator&) = delete;

  // Every face of at least `minWidth` pixels that dlib's detector finds in the
  // 8-bit grey image, each as a 2n x 1 double shape (all x, then all y) in its
  // pixels, largest face first.
  std::vector<cv::Mat> Annotate(const cv::Mat& grey, int minWidth) const;

 private:
  struct Impl;
  Impl* impl_;
};

// The 68-point numbering reduced to the model's 66: points 60 and 64 go.
cv::Mat From68(const std::vector<cv::Point2d>& points);

}  // namespace facetrain
