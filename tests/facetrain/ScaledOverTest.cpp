// The face model tool's viewers further away: the faces its size table lays
// over scenes at every outer-eye distance.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "FaceTraining.h"
#include "FaceTrainingSupport.h"

namespace {

// Every size the table asks for, shrunk and enlarged, one after the other:
// the face and the scene stay as they were, so a face looks the same at the
// last size of the table as at the first.
TEST(ScaledOver, LeavesTheFaceAndTheSceneAsTheyWere) {
  const facetrain::Face f = facetraintest::SyntheticFace();
  ASSERT_EQ(f.grey.size(), facetrain::kFrame);
  const cv::Mat face = f.grey.clone(), scene(facetrain::kFrame, CV_8U, cv::Scalar(90));
  const double e = facetrain::EyeDistance(f.shape);
  for (double eyes : {0.25 * e, 0.5 * e, e, 1.5 * e}) {
    SCOPED_TRACE(eyes);
    const cv::Mat first = facetrain::ScaledOver(f, eyes, scene).grey,
                  again = facetrain::ScaledOver(f, eyes, scene).grey;
    EXPECT_EQ(cv::norm(f.grey, face, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(scene != 90), 0);
    EXPECT_NEAR(facetrain::EyeDistance(facetrain::ScaledOver(f, eyes, scene).shape), eyes, 1e-9);
    // Shrunk, the scene shows at the corners.
    EXPECT_EQ(first.size(), facetrain::kFrame);
    if (eyes < e) {
      EXPECT_EQ(first.at<uchar>(0, 0), 90);
    }
  }
}

}  // namespace
