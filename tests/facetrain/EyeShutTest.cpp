// The face model tool's eyes painted shut: the closed eyes its evaluation
// shows the eye analyzers.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "FaceTraining.h"
#include "FaceTrainingSupport.h"

namespace {

using facetrain::Landmark;

cv::Point2d meanOf(const cv::Mat& s, int from, int to) {
  cv::Point2d c(0, 0);
  for (int i = from; i <= to; i++) c += Landmark(s, i);
  return c / (to - from + 1);
}

// The mean grey inside the polygon of landmarks first to first + 5.
double eyeGrey(const cv::Mat& grey, const cv::Mat& shape, int first) {
  std::vector<cv::Point> poly;
  for (int i = first; i < first + 6; i++) poly.push_back(Landmark(shape, i));
  cv::Mat mask = cv::Mat::zeros(grey.size(), CV_8U);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255));
  return cv::mean(grey, mask)[0];
}

// Each eye, upright and rolled: the eye's dark look goes under skin as light
// as the lid's above it, a dark line runs along the lower lid, nothing far
// from the eye changes, the upper lid's landmarks lie on the lower lid's, and
// the face handed in stays as it was.
TEST(EyeShut, PaintsTheEyeOverWithSkinAndALashLine) {
  for (double roll : {0.0, 0.3})
    for (int eye : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "roll " << roll << ", eye " << eye);
      const facetrain::Face f = facetraintest::SyntheticFace(roll);
      const cv::Mat kept = f.grey.clone();
      const facetrain::Face s = facetrain::EyeShut(f, eye);
      EXPECT_EQ(cv::norm(f.grey, kept, cv::NORM_INF), 0);
      ASSERT_EQ(s.grey.size(), f.grey.size());
      ASSERT_EQ(s.grey.type(), CV_8U);

      const int first = 36 + 6 * eye, other = 42 - 6 * eye;
      const cv::Point2d centre = meanOf(f.shape, first, first + 5);
      const cv::Point2d corners = Landmark(f.shape, first + 3) - Landmark(f.shape, first);
      const double w = cv::norm(corners);
      const cv::Point2d down = cv::Point2d(-corners.y, corners.x) / w;
      cv::Mat far(f.grey.size(), CV_8U, cv::Scalar(255));
      cv::circle(far, centre, cvRound(1.5 * w), cv::Scalar(0), -1);
      EXPECT_EQ(cv::countNonZero((s.grey != f.grey) & far), 0) << "nothing changes far from the eye";
      EXPECT_EQ(eyeGrey(s.grey, f.shape, other), eyeGrey(f.grey, f.shape, other)) << "the other eye stays";

      // The lid's skin above the eye, beside the lash line.
      const cv::Point2d lid = centre - 0.45 * w * down;
      const double skin = s.grey.at<uchar>(cv::Point(lid));
      EXPECT_LT(eyeGrey(f.grey, f.shape, first), skin - 30) << "the open eye is darker than the lid";
      const cv::Point2d lower = 0.5 * (Landmark(f.shape, first + 4) + Landmark(f.shape, first + 5));
      const cv::Point2d above = lower - 0.2 * w * down, below = lower + 0.2 * w * down;
      EXPECT_NEAR(s.grey.at<uchar>(cv::Point(above)), skin, 25) << "skin where the eye was";
      EXPECT_LT(s.grey.at<uchar>(cv::Point(lower)), 0.6 * s.grey.at<uchar>(cv::Point(above))) << "the lash line";
      EXPECT_LT(s.grey.at<uchar>(cv::Point(lower)), 0.6 * s.grey.at<uchar>(cv::Point(below))) << "the lash line";

      for (int k : {1, 2})
        EXPECT_EQ(Landmark(s.shape, first + k), Landmark(f.shape, first + 6 - k)) << "upper lid " << first + k;
      for (int i : {0, 17, first, first + 3, first + 4, first + 5, other + 1, 48})
        EXPECT_EQ(Landmark(s.shape, i), Landmark(f.shape, i)) << "landmark " << i;
    }
}

}  // namespace
