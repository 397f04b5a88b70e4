// The face model tool's patch experts and the misplaced faces they learn
// from: a closed mouth under the shape of the open one a frame before.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "FaceTraining.h"
#include "FaceTrainingSupport.h"
#include "SyntheticFace.h"

namespace {

using facetrain::Landmark;

// The synthetic face's own 3D mean as the canonical mesh's landmarks: y up
// and z towards the viewer, as the mesh has them.
cv::Mat meshOf(const facegen::SyntheticFace& face) {
  const int n = facetrain::n;
  cv::Mat P(n, 3, CV_64F);
  for (int i = 0; i < n; i++) {
    P.at<double>(i, 0) = face.shape._M.at<double>(i);
    P.at<double>(i, 1) = -face.shape._M.at<double>(i + n);
    P.at<double>(i, 2) = -face.shape._M.at<double>(i + 2 * n);
  }
  return P;
}

// The closed faces under their opened shapes are learnt as negatives of the
// landmarks the opening moves (the lower lip's template changes) and of no
// other (an eye corner's template is exactly as without them).
TEST(TrainExperts, LearnsMisplacedLandmarksOnlyWhereTheyAreOff) {
  const facegen::SyntheticFace synthetic = facegen::SyntheticFace::Drawing();
  const std::vector<facetrain::Face> faces = facetrain::Augmented({facetraintest::SyntheticFace()}, 4, 1);
  facetrain::Model plain;
  facetrain::BuildShapeModel(faces, {}, meshOf(synthetic), 6, plain);
  facetrain::Model taught = plain;
  std::vector<facetrain::Misplaced> misplaced;
  for (const facetrain::Face& f : faces) misplaced.push_back({f, facetrain::OpenedShape(f.shape, 0.3, 1)});
  facetrain::TrainExperts(faces, {}, plain);
  facetrain::TrainExperts(faces, misplaced, taught);
  auto difference = [&](int j) {
    return cv::norm(plain.clm._experts[0][j]._patches[0]._W, taught.clm._experts[0][j]._patches[0]._W, cv::NORM_INF);
  };
  EXPECT_GT(difference(facetrain::kLowerLip), 1e-3);
  constexpr int kEyeCorner = 36, kUpperLipOutline = 51;
  EXPECT_EQ(difference(kEyeCorner), 0);
  EXPECT_EQ(difference(kUpperLipOutline), 0);
}

}  // namespace
