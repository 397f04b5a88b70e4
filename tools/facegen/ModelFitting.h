// Pieces of model learning shared by every model generator: patch windows
// sampled as the fit samples them, and the placement of the reference shape
// in detection boxes.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/FDet.h"

namespace facegen {

// Zero mean, unit length, as a double matrix of m's shape.
cv::Mat Normalised(const cv::Mat& m);

// The window the fit samples around landmark j of `shape` (2n x 1 double,
// frame pixels of the 8-bit `grey`): `size` reference units square, centred
// on the landmark, in the scale and orientation of the similarity that
// carries `refShape` (2n x 1) onto `shape`. 32-bit float.
cv::Mat ReferenceWindow(const cv::Mat& grey, const cv::Mat& refShape, const cv::Mat& shape, int j, int size);

// A face the placement is fitted on: 8-bit grey frame and its true shape.
struct PlacedFace {
  cv::Mat grey, shape;
};

// The four placement values (scale per box width, angle, x and y offset of
// the box centre) that on average carry the detector's box of each face onto
// its shape, for a tracker that places `rshape` (2n x 1) with them. Faces
// whose box misses the shape's centre do not count. Returns the number of
// faces that counted; the values are left alone when it is 0.
int FitPlacement(FACEFIT::FDet& detector, const cv::Mat& rshape, const std::vector<PlacedFace>& faces,
                 double placement[4]);

// The model's topology for a reference shape (2n x 1, the 66 landmarks):
// the Delaunay triangles of its points (T x 3 int) and the feature outlines
// as connections (2 x K int).
void Topology(const cv::Mat& rshape, cv::Mat& triangles, cv::Mat& connections);

}  // namespace facegen
