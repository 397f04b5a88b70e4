// Piecewise affine warp of a triangulated shape onto a fixed reference region.
#pragma once

#include <istream>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

// Maps the frame inside a destination shape (2n x 1 double, frame pixels)
// onto a fixed reference region: mask pixel (column c, row r) stands for the
// reference point (c + _originX, r + _originY) and lies in triangle
// _pixelTriangle(r, c). A crop overwrites affine_, the maps and destShape_, so
// a PAW is used by one thread at a time.
class PAW {
 public:
  int _pixelCount = 0;  // pixels inside the region
  double _originX = 0;  // reference x of mask column 0
  double _originY = 0;  // reference y of mask row 0
  cv::Mat _src;         // 2n x 1 reference shape
  cv::Mat destShape_;   // destination shape of the last warp (shared, not copied)
  cv::Mat _triangles;   // T x 3 landmark indices
  cv::Mat _pixelTriangle;  // triangle of each mask pixel
  cv::Mat _regionMask;     // 8-bit, non-zero inside
  cv::Mat affine_;         // T x 6 affine map of each triangle
  cv::Mat _baryPlane1;     // T x 3 barycentric plane of vertex 1
  cv::Mat _baryPlane2;     // T x 3 barycentric plane of vertex 2
  cv::Mat srcMapX_, srcMapY_;

  PAW() = default;
  // Shares o's matrices.
  PAW(const PAW& o) = default;
  // Copies o's model matrices and allocates work of its own; destShape_
  // shares the new _src.
  PAW& operator=(const PAW& o);

  int nPoints() const { return _src.rows / 2; }
  int nTri() const { return _triangles.rows; }

  // Reads a PAW record (its tag first when readType), checks the triangles'
  // landmarks and the mask's triangles and pixel count, allocates the work and
  // lets destShape_ share _src. A broken record ends the process.
  void Read(std::istream& s, bool readType = true);
  // affine_ := per triangle, the affine map (X, Y) -> (c0 + c1 X + c2 Y,
  // c3 + c4 X + c5 Y) from the reference frame onto destShape_.
  void CalcCoeff();
  // mapx, mapy (float; reallocated when not mask-sized) := the source point
  // of every mask pixel through affine_, -1 outside the region.
  void WarpRegion(cv::Mat& mapx, cv::Mat& mapy);
  // dst := src (grey frame) seen through the shape s (2n x 1 double, src's
  // pixels) on the region: mask-sized, bilinear, 0 outside src and outside the
  // region. dst must already have src's type (an empty matrix is 8-bit).
  // destShape_ then shares s.
  void Crop(cv::Mat& src, cv::Mat& dst, cv::Mat& s);

 private:
  void AllocateWork();
};

}  // namespace FACEFIT
