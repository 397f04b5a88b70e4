// The learnt patch experts answer at the true landmarks of frames they were
// not learnt from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "FaceFixture.h"

namespace {

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;
constexpr int n = SyntheticFace::n;

TEST(PatchExperts, ResponseMapsPeakAtTheTrueLandmarks) {
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  FACEFIT::CLM& clm = tracker->_fitModel;
  // Corners and blobs have a peak of their own; points along an edge are
  // placed along it by the shape model, not by their expert.
  const std::vector<int> corners = {17, 21, 22, 26, 27, 30, 32, 33, 34, 36, 39, 42, 45, 48, 54};
  const int w = 11, c = w / 2;
  for (const Pose& pose :
       {facegen::FrontalPose(), Pose{1.75, 0.03, 0.09, -0.07, 290, 250}, Pose{2.25, -0.04, -0.1, 0.1, 340, 230}}) {
    SCOPED_TRACE(testing::Message() << "scale " << pose.scale);
    const Expression expr;
    // A fit without iterations only samples the maps around the given shape.
    clm.plocal = face.LocalParams(expr);
    clm.pglobl = facegen::PoseVector(pose);
    std::vector<int> windows = {w};
    clm.Fit(facegen::Grey(face.Render(pose, expr)), windows, 0, 3.0, 0.01);
    int atCentre = 0;
    for (int j = 0; j < n; j++) {
      cv::Point peak;
      cv::minMaxLoc(clm.respMaps_[j], nullptr, nullptr, nullptr, &peak);
      atCentre += peak == cv::Point(c, c);
      if (std::find(corners.begin(), corners.end(), j) != corners.end()) {
        EXPECT_EQ(peak, cv::Point(c, c)) << "landmark " << j;
      }
    }
    // One map cell is a reference unit, 1.75 to 2.25 pixels here.
    EXPECT_GE(atCentre, 56);
    printf("scale %.2f: %d of %d maps peak on the true landmark\n", pose.scale, atCentre, n);
  }
}

}  // namespace
