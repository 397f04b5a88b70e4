// A small, valid and fully consistent tracking model built in memory, and its
// model, triangulation and connection file texts.
#pragma once

#include <opencv2/core/core.hpp>

#include "ModelWriter.h"

namespace testsupport {

// The n landmarks lie on an ellipse (radii 10 and 12 model units, centred on
// the origin) bent out of the plane in z, in angle order, so the reference
// shape is a convex polygon and its fan from landmark 0 is a triangulation.
// The m modes are orthonormal and orthogonal to translation, scaling and small
// rotations of the mean shape. View v looks from yaw 0.5 * (v - (views - 1) / 2);
// every landmark is visible in view 0, the last one is hidden in the others.
// Each expert holds `patches` patches of feature types 0, 1, 2, 0, ... with a
// template of `support` size peaked at its centre. Every view's failure check
// warps the patch experts' reference shape through that same triangulation.
// The reference shape rshape is the mean shape's x and y; the triangles
// ((n - 2) x 3) are its fan, the connections (2 x (n - 1)) its outline,
// landmark i to i + 1. The detector holds two stages of Haar stumps over a
// 20 x 20 window; the placement is (0.03, 0, 0, 0.05).
struct SmallModel : modelwriter::ModelSet {
  explicit SmallModel(int n = 6, int m = 2, int views = 1, int patches = 1, cv::Size support = cv::Size(5, 5));

  int n, m, views;
};

}  // namespace testsupport
