// The small test model must itself satisfy what a valid model file promises,
// or every test built on it proves nothing.
#include <gtest/gtest.h>

#include "SmallModel.h"

using testsupport::SmallModel;

TEST(SmallModel, ShapeModelIsNonPlanarWithOrthonormalNonRigidModes) {
  const SmallModel model(6, 3);
  const FACEFIT::PDM& pdm = model.clm._shapeModel;
  const int n = 6;
  ASSERT_EQ(pdm._V.size(), cv::Size(3, 3 * n));
  ASSERT_EQ(pdm._E.size(), cv::Size(3, 1));
  EXPECT_LT(cv::norm(pdm._V.t() * pdm._V, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-12);
  // Translation, scaling and rotation of the mean shape are not modes.
  cv::Mat points = pdm._M.reshape(1, 3).t();  // n x 3
  for (int j = 0; j < 3; j++) {
    cv::Mat mode = pdm._V.col(j).clone().reshape(1, 3).t();
    for (int axis = 0; axis < 3; axis++) EXPECT_NEAR(cv::sum(mode.col(axis))[0], 0, 1e-12);
    EXPECT_NEAR(pdm._M.dot(pdm._V.col(j)), 0, 1e-10);
    for (int a = 0; a < 3; a++) {
      const int b = (a + 1) % 3;
      EXPECT_NEAR(points.col(a).dot(mode.col(b)) - points.col(b).dot(mode.col(a)), 0, 1e-10);
    }
  }
  cv::Mat centred = points.clone();
  for (int axis = 0; axis < 3; axis++) centred.col(axis) -= cv::mean(points.col(axis))[0];
  cv::Mat w;
  cv::SVD::compute(centred, w);
  EXPECT_GT(w.at<double>(2), 1.0);
}

TEST(SmallModel, WarpRegionAndWeightsAgree) {
  const SmallModel model(7, 2, 2);
  ASSERT_EQ(model.checkers._fcheck.size(), 2u);
  const FACEFIT::FCheck& check = model.checkers._fcheck[1];
  const FACEFIT::PAW& paw = check._paw;
  const int n = 7, T = paw._triangles.rows;
  EXPECT_EQ(T, n - 2);
  EXPECT_EQ(paw._pixelCount, cv::countNonZero(paw._regionMask));
  EXPECT_GT(paw._pixelCount, 100);
  EXPECT_EQ(check._weights.size(), cv::Size(1, paw._pixelCount));
  EXPECT_EQ(paw._pixelTriangle.size(), paw._regionMask.size());

  // The planes give weights 0 and 1 at the vertices they belong to.
  for (int t = 0; t < T; t++) {
    for (int v = 0; v < 3; v++) {
      const int i = paw._triangles.at<int>(t, v);
      const double X = paw._src.at<double>(i), Y = paw._src.at<double>(i + n);
      const cv::Mat p(cv::Vec3d(1, X, Y));
      EXPECT_NEAR(paw._baryPlane1.row(t).dot(p.t()), v == 1, 1e-12) << t << " " << v;
      EXPECT_NEAR(paw._baryPlane2.row(t).dot(p.t()), v == 2, 1e-12) << t << " " << v;
    }
  }
  // Every inside pixel lies in its triangle.
  for (int r = 0; r < paw._regionMask.rows; r++) {
    for (int c = 0; c < paw._regionMask.cols; c++) {
      if (!paw._regionMask.at<uchar>(r, c)) continue;
      const int t = paw._pixelTriangle.at<int>(r, c);
      ASSERT_TRUE(t >= 0 && t < T);
      const cv::Mat p(cv::Vec3d(1, c + paw._originX, r + paw._originY));
      const double alpha = paw._baryPlane1.row(t).dot(p.t()), beta = paw._baryPlane2.row(t).dot(p.t());
      EXPECT_TRUE(alpha >= -1e-9 && beta >= -1e-9 && alpha + beta <= 1 + 1e-9) << r << " " << c;
    }
  }
  // The patch experts match their support and view layout.
  for (const auto& view : model.clm._experts)
    for (const FACEFIT::MPatch& expert : view)
      for (const FACEFIT::Patch& patch : expert._patches) EXPECT_EQ(patch._W.size(), cv::Size(expert._w, expert._h));
  EXPECT_EQ(model.clm._visibility[1].at<int>(n - 1), 0);
}
