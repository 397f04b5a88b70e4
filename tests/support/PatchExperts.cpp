/*
 * Makes float spot images and wraps given templates into FACEFIT patches and multi-patch experts.
 * Each template is cloned, so later edits to the caller's matrix leave the patch unchanged.
 */
#include "PatchExperts.h"

#include <cmath>

namespace testsupport {

cv::Mat Spot(cv::Size size, double cx, double cy, double sigma) {
  cv::Mat im(size, CV_32F);
  for (int y = 0; y < size.height; y++)
    for (int x = 0; x < size.width; x++)
      im.at<float>(y, x) =
          (float)(10 + 200 * std::exp(-0.5 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (sigma * sigma)));
  return im;
}

cv::Mat CentredSpot(cv::Size size, double sigma) {
  // The centre of a 5-pixel width is 2; for a 6-pixel width it is 2.5, between the two middle
  // pixels.
  return Spot(size, 0.5 * (size.width - 1), 0.5 * (size.height - 1), sigma);
}

FACEFIT::Patch MakePatch(int type, double slope, double offset, const cv::Mat& W) {
  FACEFIT::Patch p;
  p._type = type;
  p._slope = slope;
  p._offset = offset;
  p._W = W.clone();
  return p;
}

FACEFIT::MPatch MakeExpert(const std::vector<FACEFIT::Patch>& patches, cv::Size support) {
  FACEFIT::MPatch e;
  e._w = support.width;
  e._h = support.height;
  e._patches = patches;
  return e;
}

}  // namespace testsupport
