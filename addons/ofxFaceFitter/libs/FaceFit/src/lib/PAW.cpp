/*
 * Piecewise-affine warp that resamples the pixels of a fixed region from wherever a landmark shape
 * lies in an image. Read loads a source shape, triangles over its landmarks, a per-pixel triangle
 * index, a region mask and two rows of barycentric coefficients per triangle, checks that they
 * agree, and sizes the work buffers. Crop takes a shape whose landmarks are image points.
 * CalcCoeff turns each triangle into a 2x3 affine map from region pixels to image points,
 * WarpRegion evaluates it at every mask pixel, and cv::remap samples the image there. Read or
 * assignment must come before Crop, since the buffers are shared between these calls.
 */
#include "FaceFit/PAW.h"

#include <cassert>
#include <opencv2/imgproc/imgproc.hpp>

#include "FaceFit/IO.h"

using namespace FACEFIT;

// Every matrix is cloned so the two warps share no data; the work buffers are then rebuilt for the
// copied mask size and triangle count.
PAW& PAW::operator=(const PAW& o) {
  _pixelCount = o._pixelCount;
  _originX = o._originX;
  _originY = o._originY;
  _src = o._src.clone();
  _triangles = o._triangles.clone();
  _pixelTriangle = o._pixelTriangle.clone();
  _regionMask = o._regionMask.clone();
  _baryPlane1 = o._baryPlane1.clone();
  _baryPlane2 = o._baryPlane2.clone();
  AllocateWork();
  return *this;
}

// Sizes the sampling maps to the mask and the affine table to one row of six coefficients per
// triangle.
void PAW::AllocateWork() {
  srcMapX_.create(_regionMask.size(), CV_32F);
  srcMapY_.create(_regionMask.size(), CV_32F);
  affine_.create(nTri(), 6, CV_64F);
  // A plain Mat assignment shares the data of _src; Crop later replaces this header rather than
  // writing into it.
  destShape_ = _src;
}

// Each later check depends on the sizes read before it: landmark count, then triangle count, then
// mask size.
void PAW::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::PAW);
  // Compared below with the number of nonzero mask pixels, so a file whose count and mask disagree
  // is refused.
  _pixelCount = IO::ReadCount(s, "warp pixel count", (int)IO::kMaxElements);
  _originX = IO::ReadDouble(s, "warp origin x");
  _originY = IO::ReadDouble(s, "warp origin y");

  IO::ReadMat(s, _src);
  IO::CheckMat(_src, -1, 1, CV_64F, "warp source shape");
  // CalcCoeff reads landmark i's x at row i and its y at row i + n, so the column must hold n x
  // values followed by n y values.
  if (_src.rows % 2 != 0) IO::Fail(__FILE__, __LINE__, "warp source shape has an odd row count %d", _src.rows);
  const int n = nPoints();

  IO::ReadMat(s, _triangles);
  IO::CheckMat(_triangles, -1, 3, CV_32S, "warp triangles");
  const int T = nTri();
  // CalcCoeff indexes the shape with these vertices without any check, so each one must lie within
  // 0 to n - 1.
  for (int t = 0; t < T; t++) {
    for (int k = 0; k < 3; k++) {
      const int i = _triangles.at<int>(t, k);
      if (i < 0 || i >= n)
        IO::Fail(__FILE__, __LINE__, "warp triangle %d has landmark %d, outside 0 to %d", t, i, n - 1);
    }
  }

  IO::ReadMat(s, _pixelTriangle);
  IO::CheckMat(_pixelTriangle, -1, -1, CV_32S, "warp pixel triangles");
  IO::ReadMat(s, _regionMask);
  // WarpRegion walks the mask and the triangle map with the same row and column, so their sizes
  // must match.
  IO::CheckMat(_regionMask, _pixelTriangle.rows, _pixelTriangle.cols, CV_8U, "warp region mask");
  // The warp is one remap over the whole mask, which needs at least one pixel.
  if (_regionMask.empty()) IO::Fail(__FILE__, __LINE__, "warp region mask is empty");
  // Only pixels inside the mask have their triangle checked; WarpRegion never reads the triangle
  // of a pixel outside it.
  int inside = 0;
  for (int r = 0; r < _regionMask.rows; r++) {
    for (int c = 0; c < _regionMask.cols; c++) {
      if (_regionMask.at<uchar>(r, c) == 0) continue;
      const int t = _pixelTriangle.at<int>(r, c);
      if (t < 0 || t >= T)
        IO::Fail(__FILE__, __LINE__, "warp mask pixel (%d, %d) has triangle %d, outside 0 to %d", c, r, t, T - 1);
      inside++;
    }
  }
  if (inside != _pixelCount)
    IO::Fail(__FILE__, __LINE__, "warp mask has %d pixels inside, but the pixel count is %d", inside, _pixelCount);

  IO::ReadMat(s, _baryPlane1);
  // Row t holds a constant, an x and a y coefficient, which CalcCoeff combines into triangle t's
  // affine map.
  IO::CheckMat(_baryPlane1, T, 3, CV_64F, "warp first barycentric planes");
  IO::ReadMat(s, _baryPlane2);
  IO::CheckMat(_baryPlane2, T, 3, CV_64F, "warp second barycentric planes");

  AllocateWork();
}

// With vertices pi, pj, pk, the weights alpha = a0 + a1 X + a2 Y and beta = b0 + b1 X + b2 Y give
// pi + alpha (pj - pi) + beta (pk - pi). Expanding yields c0 + c1 X + c2 Y for each axis. For
// example, a = (0, 1, 0), b = (0, 0, 1) and x coordinates 10, 20, 30 give c = (10, 10, 20), so X =
// 1, Y = 0 maps to 20.
void PAW::CalcCoeff() {
  const int n = nPoints();
  for (int t = 0; t < nTri(); t++) {
    const int* tri = _triangles.ptr<int>(t);
    const int i = tri[0], j = tri[1], k = tri[2];
    const double* a = _baryPlane1.ptr<double>(t);
    const double* b = _baryPlane2.ptr<double>(t);
    double* c = affine_.ptr<double>(t);
    for (int axis = 0; axis < 2; axis++) {
      const int o = axis * n;
      const double pi = destShape_.at<double>(i + o);
      const double dj = destShape_.at<double>(j + o) - pi, dk = destShape_.at<double>(k + o) - pi;
      c[3 * axis + 0] = pi + a[0] * dj + b[0] * dk;
      c[3 * axis + 1] = a[1] * dj + b[1] * dk;
      c[3 * axis + 2] = a[2] * dj + b[2] * dk;
    }
  }
}

// Produces, for each region pixel, the image point it samples from, using the coefficients from
// the most recent CalcCoeff.
void PAW::WarpRegion(cv::Mat& mapx, cv::Mat& mapy) {
  assert((mapx.type() == CV_32F) && (mapy.type() == CV_32F));
  mapx.create(_regionMask.size(), CV_32F);
  mapy.create(_regionMask.size(), CV_32F);
  // t starts at -1, which never matches a checked triangle, so the first inside pixel always loads
  // its row. After that the row is fetched again only when the triangle changes along the scan.
  int t = -1;
  const double* c = nullptr;
  for (int r = 0; r < _regionMask.rows; r++) {
    const uchar* mask = _regionMask.ptr<uchar>(r);
    const int* tri = _pixelTriangle.ptr<int>(r);
    float* x = mapx.ptr<float>(r);
    float* y = mapy.ptr<float>(r);
    const double Y = r + _originY;
    for (int col = 0; col < _regionMask.cols; col++) {
      if (mask[col] == 0) {
        // Negative coordinates lie outside any image, so remap fills these pixels with the zero
        // border value.
        x[col] = y[col] = -1.0f;
        continue;
      }
      if (tri[col] != t) {
        t = tri[col];
        c = affine_.ptr<double>(t);
      }
      // Region pixels are offset by the origin, which puts them in the coordinate frame of the
      // source shape.
      const double X = col + _originX;
      x[col] = (float)(c[0] + c[1] * X + c[2] * Y);
      y[col] = (float)(c[3] + c[4] * X + c[5] * Y);
    }
  }
}

// s must be a 2n x 1 double shape of image points. dst comes out the size of the region mask,
// whatever the size of src.
void PAW::Crop(cv::Mat& src, cv::Mat& dst, cv::Mat& s) {
  assert((s.type() == CV_64F) && (s.rows == _src.rows) && (s.cols == 1) && (src.type() == dst.type()));
  destShape_ = s;
  CalcCoeff();
  WarpRegion(srcMapX_, srcMapY_);
  cv::remap(src, dst, srcMapX_, srcMapY_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}
