// Piecewise affine warp of a triangulated shape onto a fixed reference region.
#pragma once

#include <istream>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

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
  PAW(const PAW& o) = default;
  PAW& operator=(const PAW& o);

  int nPoints() const { return _src.rows / 2; }
  int nTri() const { return _triangles.rows; }

  void Read(std::istream& s, bool readType = true);
  void CalcCoeff();
  void WarpRegion(cv::Mat& mapx, cv::Mat& mapy);
  void Crop(cv::Mat& src, cv::Mat& dst, cv::Mat& s);

 private:
  void AllocateWork();
};

}  // namespace FACEFIT
