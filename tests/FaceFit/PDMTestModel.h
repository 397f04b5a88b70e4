// Small shape models for the shape-model tests, built in code and passed
// through the model file format so that they are read as the tracker reads them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <opencv2/core/core.hpp>

#include "FaceFit/PDM.h"
#include "ModelWriter.h"

namespace pdmtest {

struct Model {
  cv::Mat V, E, M;
};

// n landmarks scattered in a box (never in one plane) and m orthonormal modes.
inline Model RandomModel(int n, int m, uint64 seed = 7) {
  cv::RNG rng(seed);
  Model model;
  model.M.create(3 * n, 1, CV_64F);
  rng.fill(model.M, cv::RNG::UNIFORM, -50.0, 50.0);
  model.V.create(3 * n, m, CV_64F);
  if (m > 0) {
    cv::Mat A(3 * n, m, CV_64F);
    rng.fill(A, cv::RNG::NORMAL, 0.0, 1.0);
    cv::SVD svd(A);
    svd.u.copyTo(model.V);
  }
  model.E.create(1, m, CV_64F);
  for (int k = 0; k < m; k++) model.E.at<double>(0, k) = 100.0 / ((k + 1) * (k + 1));
  return model;
}

inline std::string Record(const Model& model) {
  FACEFIT::PDM source;
  source._V = model.V;
  source._E = model.E;
  source._M = model.M;
  return modelwriter::Text(source);
}

inline void Load(FACEFIT::PDM& pdm, const Model& model) {
  std::istringstream s(Record(model));
  pdm.Read(s);
}

inline cv::Mat Pose(double scale, double pitch, double yaw, double roll, double tx, double ty) {
  return (cv::Mat_<double>(6, 1) << scale, pitch, yaw, roll, tx, ty);
}

inline cv::Mat Column(std::initializer_list<double> values) {
  cv::Mat c((int)values.size(), 1, CV_64F);
  int i = 0;
  for (double v : values) c.at<double>(i++) = v;
  return c;
}

// Rx(pitch) * Ry(yaw) * Rz(roll), built from the elementary rotations.
inline cv::Mat Rotation(double pitch, double yaw, double roll) {
  const double a = pitch, b = yaw, c = roll;
  cv::Mat Rx = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  cv::Mat Ry = (cv::Mat_<double>(3, 3) << std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  cv::Mat Rz = (cv::Mat_<double>(3, 3) << std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
  return Rx * Ry * Rz;
}

inline double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// The 2D shape of a pose computed directly: s * (rows 0, 1 of R) * X + t.
inline cv::Mat Project(const cv::Mat& shape3D, const cv::Mat& pose) {
  const int n = shape3D.rows / 3;
  const cv::Mat R = Rotation(pose.at<double>(1), pose.at<double>(2), pose.at<double>(3));
  cv::Mat points = shape3D.reshape(1, 3);  // 3 x n
  cv::Mat image = pose.at<double>(0) * R.rowRange(0, 2) * points;
  image.row(0) += pose.at<double>(4);
  image.row(1) += pose.at<double>(5);
  return image.reshape(1, 2 * n).clone();
}

class PDMFixture : public ::testing::Test {
 protected:
  static constexpr int n = 8, m = 3;
  void SetUp() override {
    model = RandomModel(n, m);
    Load(pdm, model);
  }
  Model model;
  FACEFIT::PDM pdm;
};

}  // namespace pdmtest
