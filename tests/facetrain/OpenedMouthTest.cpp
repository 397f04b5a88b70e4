// The face model tool's opened mouths: the shapes the shape model learns the
// jaw's motion from and the images the lip experts learn open mouths from.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "FaceTraining.h"
#include "FaceTrainingSupport.h"

namespace {

using facetrain::Landmark;

double gap(const cv::Mat& s) { return cv::norm(Landmark(s, facetrain::kUpperLip) - Landmark(s, facetrain::kLowerLip)); }

// Upright and rolled: the lower lip drops across the eye line by the opening,
// the upper face stays, and the jaw's share moves the chin.
TEST(OpenedShape, DropsTheLowerLipAndTheJawAcrossTheEyeLine) {
  for (double roll : {0.0, 0.3}) {
    SCOPED_TRACE(roll);
    const cv::Mat s = facetraintest::SyntheticFace(roll).shape;
    const double e = facetrain::EyeDistance(s);
    const cv::Point2d eyes = Landmark(s, 45) - Landmark(s, 36), down = cv::Point2d(-eyes.y, eyes.x) / e;
    for (double jaw : {0.0, 1.0}) {
      const cv::Mat o = facetrain::OpenedShape(s, 0.2, jaw);
      EXPECT_NEAR((Landmark(o, facetrain::kLowerLip) - Landmark(s, facetrain::kLowerLip)).dot(down), 0.2 * e, 1e-9);
      EXPECT_NEAR(cv::norm(Landmark(o, facetrain::kLowerLip) - Landmark(s, facetrain::kLowerLip)), 0.2 * e, 1e-9);
      EXPECT_NEAR((Landmark(o, 8) - Landmark(s, 8)).dot(down), jaw * 0.2 * e, 1e-9);
      for (int i : {0, 16, 17, 27, 30, 36, 45, 49, 51, 53, 61})
        EXPECT_EQ(Landmark(o, i), Landmark(s, i)) << "landmark " << i;
    }
    EXPECT_GT(gap(facetrain::OpenedShape(s, 0.2, 1)), gap(s) + 0.19 * e);
    EXPECT_EQ(cv::norm(facetrain::OpenedShape(s, 0, 1) - s), 0);
  }
}

// The image follows the shape: far from the face and above the mouth nothing
// changes, the lower lip's look moves down with it, and the mouth between
// the inner lips is dark.
TEST(Opened, WarpsTheLowerFaceOntoTheOpenedShapeAndDarkensTheMouth) {
  const facetrain::Face f = facetraintest::SyntheticFace(0);
  const facetrain::Face o = facetrain::Opened(f, 0.25, 0.7);
  EXPECT_EQ(cv::norm(o.shape - facetrain::OpenedShape(f.shape, 0.25, 0.7)), 0);
  EXPECT_EQ(o.grey.size(), f.grey.size());
  EXPECT_EQ(o.grey.at<uchar>(0, 0), f.grey.at<uchar>(0, 0));
  EXPECT_EQ(o.grey.at<uchar>(f.grey.rows - 1, f.grey.cols - 1), f.grey.at<uchar>(f.grey.rows - 1, f.grey.cols - 1));
  const cv::Point eye = Landmark(f.shape, 37);
  EXPECT_EQ(o.grey.at<uchar>(eye), f.grey.at<uchar>(eye));
  // Under the lower lip's outline (57) and in the opened mouth.
  const cv::Point2d below = Landmark(f.shape, 57) + cv::Point2d(0, 3);
  const cv::Point2d moved = below + (Landmark(o.shape, 57) - Landmark(f.shape, 57));
  EXPECT_NEAR(o.grey.at<uchar>(cv::Point(moved)), f.grey.at<uchar>(cv::Point(below)), 12);
  const cv::Point inside = 0.5 * (Landmark(o.shape, facetrain::kUpperLip) + Landmark(o.shape, facetrain::kLowerLip));
  const cv::Rect lips = cv::boundingRect(std::vector<cv::Point>{Landmark(f.shape, 48), Landmark(f.shape, 54),
                                                                Landmark(f.shape, 51), Landmark(f.shape, 57)});
  EXPECT_LT(o.grey.at<uchar>(inside), 0.5 * cv::mean(f.grey(lips))[0]);
}

}  // namespace
