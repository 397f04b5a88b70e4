// Patch experts built in code: spot templates and the experts that hold them.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/Patch.h"

namespace testsupport {

// A bright Gaussian spot of spread `sigma` centred at (cx, cy) on a dark float image.
cv::Mat Spot(cv::Size size, double cx, double cy, double sigma = 1.5);
// The same spot centred in the image.
cv::Mat CentredSpot(cv::Size size, double sigma = 1.5);

FACEFIT::Patch MakePatch(int type, double slope, double offset, const cv::Mat& W);
FACEFIT::MPatch MakeExpert(const std::vector<FACEFIT::Patch>& patches, cv::Size support);

}  // namespace testsupport
