/*
 * Judges whether a fitted shape covers a face. The warp samples the image under the shape, and the
 * region's pixels become a zero-mean, unit-length vector. A linear weight vector plus bias then
 * decides. MFCheck holds one checker per index and forwards to it.
 */
#include "FaceFit/FCheck.h"

#include <cassert>
#include <cmath>

#include "FaceFit/IO.h"

using namespace FACEFIT;

// Clones the weights and allocates its own work buffers, so the two checkers share no scratch
// image.
FCheck& FCheck::operator=(const FCheck& o) {
  _bias = o._bias;
  _weights = o._weights.clone();
  _paw = o._paw;
  AllocateWork();
  return *this;
}

void FCheck::AllocateWork() {
  warped_.create(_paw._regionMask.size(), CV_8U);
  pixelVec_.create(_paw._pixelCount, 1, CV_64F);
}

void FCheck::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::FCHECK);
  _bias = IO::ReadDouble(s, "failure check bias");
  IO::ReadMat(s, _weights);
  IO::CheckMat(_weights, -1, 1, CV_64F, "failure check weights");
  _paw.Read(s);
  // One weight per masked warp pixel, which Check relies on when it takes the dot product.
  if (_weights.rows != _paw._pixelCount)
    IO::Fail(__FILE__, __LINE__, "failure check has %d weights for %d warp pixels", _weights.rows,
             _paw._pixelCount);
  AllocateWork();
}

bool FCheck::Check(cv::Mat& im, cv::Mat& s) {
  assert((im.type() == CV_8U) && (s.type() == CV_64F) && (s.rows/2 == _paw.nPoints()) && (s.cols == 1));
  _paw.Crop(im, warped_, s);
  pixelVec_.create(_paw._pixelCount, 1, CV_64F);

  // Pixels under the mask are gathered row by row. For 10, 20, 30 the mean is 20, giving -10, 0,
  // 10 with a sum of squares of 200, and after scaling about -0.707, 0, 0.707.
  double* v = pixelVec_.ptr<double>();
  const int P = pixelVec_.rows;
  int k = 0;
  for (int r = 0; r < warped_.rows; r++) {
    const uchar* pixel = warped_.ptr<uchar>(r);
    const uchar* mask = _paw._regionMask.ptr<uchar>(r);
    for (int c = 0; c < warped_.cols; c++)
      if (mask[c] != 0) v[k++] = pixel[c];
  }

  double sum = 0;
  for (int i = 0; i < P; i++) sum += v[i];
  const double mean = sum / P;
  double ss = 0;
  for (int i = 0; i < P; i++) {
    v[i] -= mean;
    ss += v[i] * v[i];
  }
  if (ss < 1e-10) {
    // A region without variation has no direction: the bias alone decides.
    for (int i = 0; i < P; i++) v[i] = 0;
  } else {
    const double scale = 1.0 / std::sqrt(ss);
    for (int i = 0; i < P; i++) v[i] *= scale;
  }

  const double* w = _weights.ptr<double>();
  double dot = 0;
  for (int i = 0; i < P; i++) dot += w[i] * v[i];
  return dot + _bias > 0;
}

void MFCheck::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::MFCHECK);
  const int count = IO::ReadCount(s, "number of failure checkers");
  _fcheck.resize(count);
  for (FCheck& f : _fcheck) f.Read(s);
}

bool MFCheck::Check(int idx, cv::Mat& im, cv::Mat& s) {
  assert((idx >= 0) && (idx < (int)_fcheck.size()));
  return _fcheck[idx].Check(im, s);
}
