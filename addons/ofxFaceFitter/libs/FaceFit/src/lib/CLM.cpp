/*
 * Fits a constrained local model to a grey frame. Read loads the shape model, reference shape,
 * view centres, visibility flags and patch experts, and sizes every work buffer. Fit runs one pass
 * per search window. Each pass samples every visible landmark's response map in a window aligned
 * with the reference shape and moves the shape into that frame. It then optimises the first six
 * parameters, then all of them, by regularised mean-shift steps, and passes the forward transform
 * back to the shape model. Respond fills respMaps_, which MeanShift reads against curShape_ and
 * baseShape_.
 */
#include "FaceFit/CLM.h"

#include <cassert>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "FaceFit/IO.h"

using namespace FACEFIT;

namespace {

// From this window size up (the first, widest search after a detection) each
// landmark's matching is large enough to pay for OpenCV's pool; below it, and
// for the mean shifts at every size, the pool cost up to twice the CPU for
// little or no wall time (bench/TrackerBench.cpp), so they stay on the calling
// thread.
constexpr int kParallelWindow = 11;

}  // namespace

// Least-squares similarity x' = a x - b y + tx, y' = b x + a y + ty taking src onto dst (n x
// values, then n y values), solved through the 4x4 normal equations. For src (0,0),(1,0) and dst
// (1,1),(1,3) it gives a = 0, b = 2, tx = ty = 1: a quarter turn at scale 2.
void FACEFIT::CalcSimT(cv::Mat& src, cv::Mat& dst, double& a, double& b, double& tx, double& ty) {
  assert((src.type() == CV_64F) && (dst.type() == CV_64F) && (src.rows == dst.rows) && (src.cols == dst.cols) && (src.cols == 1));
  const int n = src.rows / 2;
  double S = 0, Sx = 0, Sy = 0, r[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; i++) {
    const double xs = src.at<double>(i), ys = src.at<double>(i + n);
    const double xd = dst.at<double>(i), yd = dst.at<double>(i + n);
    S += xs * xs + ys * ys;
    Sx += xs;
    Sy += ys;
    r[0] += xs * xd + ys * yd;
    r[1] += xs * yd - ys * xd;
    r[2] += xd;
    r[3] += yd;
  }
  const double N = n;
  cv::Mat H = (cv::Mat_<double>(4, 4) << S, 0, Sx, Sy,  //
               0, S, -Sy, Sx,                            //
               Sx, -Sy, N, 0,                            //
               Sy, Sx, 0, N);
  cv::Mat x(4, 1, CV_64F);
  cv::solve(H, cv::Mat(4, 1, CV_64F, r), x, cv::DECOMP_CHOLESKY);
  a = x.at<double>(0);
  b = x.at<double>(1);
  tx = x.at<double>(2);
  ty = x.at<double>(3);
}

// Inverting a = 0, b = 2, tx = ty = 1 gives a2 = 0, b2 = -0.5, tx2 = -0.5, ty2 = 0.5, which takes
// (1,3) back to (1,0).
void FACEFIT::invSimT(double a1, double b1, double tx1, double ty1, double& a2, double& b2, double& tx2,
                      double& ty2) {
  // The SVD inverse maps a zero (a, b) to zero instead of dividing by it.
  cv::Mat N = (cv::Mat_<double>(2, 2) << a1, -b1, b1, a1);
  N = N.inv(cv::DECOMP_SVD);
  a2 = N.at<double>(0, 0);
  b2 = N.at<double>(1, 0);
  tx2 = -(N.at<double>(0, 0) * tx1 + N.at<double>(0, 1) * ty1);
  ty2 = -(N.at<double>(1, 0) * tx1 + N.at<double>(1, 1) * ty1);
}

void FACEFIT::SimT(cv::Mat& s, double a, double b, double tx, double ty) {
  assert((s.type() == CV_64F) && (s.cols == 1));
  const int n = s.rows / 2;
  for (int i = 0; i < n; i++) {
    const double x = s.at<double>(i), y = s.at<double>(i + n);
    s.at<double>(i) = a * x - b * y + tx;
    s.at<double>(i + n) = b * x + a * y + ty;
  }
}

// C := A transposed times B, accumulated one row of A and B at a time; C is resized and zeroed
// first.
void FACEFIT::MulTransposed(const cv::Mat& A, const cv::Mat& B, cv::Mat& C) {
  assert((A.type() == CV_64F) && (B.type() == CV_64F) && (A.rows == B.rows));
  C.create(A.cols, B.cols, CV_64F);
  C.setTo(0);
  for (int l = 0; l < A.rows; l++) {
    const double* a = A.ptr<double>(l);
    const double* b = B.ptr<double>(l);
    for (int i = 0; i < A.cols; i++) {
      const double ai = a[i];
      double* c = C.ptr<double>(i);
      for (int j = 0; j < B.cols; j++) c[j] += ai * b[j];
    }
  }
}

// Picks the view whose centre is nearest, by squared distance, to elements 1 to 3 of pglobl; on a
// tie the lower index wins.
int CLM::GetViewIdx() {
  const int V = nViews();
  if (V < 2) return 0;
  const double p = pglobl.at<double>(1), y = pglobl.at<double>(2), r = pglobl.at<double>(3);
  int idx = 0;
  double best = -1;
  for (int v = 0; v < V; v++) {
    const cv::Mat& c = _viewCentres[v];
    const double d0 = p - c.at<double>(0), d1 = y - c.at<double>(1), d2 = r - c.at<double>(2);
    const double d = d0 * d0 + d1 * d1 + d2 * d2;
    if (best < 0 || best > d) {
      best = d;
      idx = v;
    }
  }
  return idx;
}

bool CLM::visible(int view, int i) const {
  const cv::Mat& vis = _visibility[view];
  // A visibility vector whose length is not the point count makes every landmark visible.
  return vis.rows != _shapeModel.nPoints() || vis.at<int>(i) != 0;
}

void CLM::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::CLM);
  // Fitting always samples some view's experts, so a model needs at least one.
  const int V = IO::ReadCount(s, "view count", kMaxViews);
  if (V == 0) IO::Fail(__FILE__, __LINE__, "view count is 0");
  _shapeModel.Read(s);
  const int n = _shapeModel.nPoints(), m = _shapeModel.nModes();
  _viewCentres.resize(V);
  _visibility.resize(V);
  _experts.resize(V);

  // Records follow in this order: reference shape, all view centres, all visibility vectors, then
  // n experts for each view.
  IO::ReadMat(s, _refShape);
  IO::CheckMat(_refShape, 2 * n, 1, CV_64F, "reference shape");
  for (cv::Mat& c : _viewCentres) {
    IO::ReadMat(s, c);
    IO::CheckMat(c, 3, 1, CV_64F, "view centre");
  }
  for (cv::Mat& v : _visibility) {
    IO::ReadMat(s, v);
    IO::CheckMat(v, n, 1, CV_32S, "visibility");
  }
  for (std::vector<MPatch>& view : _experts) {
    view.resize(n);
    for (MPatch& expert : view) expert.Read(s);
  }

  plocal.create(m, 1, CV_64F);
  pglobl.create(6, 1, CV_64F);
  curShape_.create(2 * n, 1, CV_64F);
  baseShape_.create(2 * n, 1, CV_64F);
  prevShape_.create(2 * n, 1, CV_64F);
  meanShift_.create(2 * n, 1, CV_64F);
  step_.create(6 + m, 1, CV_64F);
  rhs_.create(6 + m, 1, CV_64F);
  jacob_.create(2 * n, 6 + m, CV_64F);
  hessian_.create(6 + m, 6 + m, CV_64F);
  // One map and window store per landmark, so parallel Respond calls write to separate buffers;
  // the stores grow only when a window needs more room.
  respMaps_.assign(n, cv::Mat());
  respStore_.assign(n, cv::Mat());
  winStore_.assign(n, cv::Mat());
}

void CLM::Fit(cv::Mat im, std::vector<int>& windowSizes, int iterations, double clamp, double tolerance) {
  assert(im.type() == CV_8U);
  const int n = _shapeModel.nPoints();
  for (const int w : windowSizes) {
    _shapeModel.CalcShape2D(curShape_, plocal, pglobl);
    double a1, b1, tx1, ty1, a2, b2, tx2, ty2;
    // a1..ty1 take the reference shape onto the current one; Respond samples with them, so each
    // map has the reference orientation and scale.
    CalcSimT(_refShape, curShape_, a1, b1, tx1, ty1);
    invSimT(a1, b1, tx1, ty1, a2, b2, tx2, ty2);
    const int view = GetViewIdx();

    // Each landmark's window and map are its own, so the pool can share them out.
    const auto respond = [&](const cv::Range& r) {
      for (int j = r.start; j < r.end; j++)
        if (visible(view, j)) Respond(im, view, j, w, a1, b1);
    };
    if (w >= kParallelWindow)
      cv::parallel_for_(cv::Range(0, n), respond);
    else
      respond(cv::Range(0, n));

    SimT(curShape_, a2, b2, tx2, ty2);
    _shapeModel.ApplySimT(a2, b2, tx2, ty2, pglobl);
    // baseShape_ records where the maps were sampled, in the reference frame; MeanShift places
    // each landmark in its map from its move since then. The pose-only pass runs before the full
    // one.
    curShape_.copyTo(baseShape_);
    Optimize(view, w, iterations, tolerance, clamp, true);
    Optimize(view, w, iterations, tolerance, clamp, false);
    _shapeModel.ApplySimT(a1, b1, tx1, ty1, pglobl);
  }
}

void CLM::Respond(const cv::Mat& im, int view, int j, int w, double a, double b) {
  const int n = _shapeModel.nPoints();
  MPatch& expert = _experts[view][j];
  // A window of w + support - 1 pixels leaves a w x w map, e.g. 15 x 15 for w = 5 and an 11 x 11
  // support. The affine rows [a -b x; b a y] centre it on landmark j, each window pixel stepping
  // (a, b) in the frame.
  const int ww = w + expert._w - 1, hh = w + expert._h - 1;
  float sampling[6] = {(float)a, (float)-b, (float)curShape_.at<double>(j),
                       (float)b, (float)a,  (float)curShape_.at<double>(j + n)};
  CvMat samplingMat = cvMat(2, 3, CV_32F, sampling);
  if (winStore_[j].cols < ww || winStore_[j].rows < hh) winStore_[j].create(hh, ww, CV_32F);
  cv::Mat window = winStore_[j](cv::Rect(0, 0, ww, hh));
  IplImage src = cvIplImage(im);
  CvMat dst = cvMat(window);
  cvGetQuadrangleSubPix(&src, &dst, &samplingMat);
  if (respStore_[j].rows < w) respStore_[j].create(w, w, CV_64F);
  respMaps_[j] = respStore_[j](cv::Rect(0, 0, w, w));
  expert.Response(window, respMaps_[j]);
}

void CLM::MeanShift(int view, int i, int windowSize, double rho, double c, cv::Mat& J) {
  const int n = _shapeModel.nPoints();
  if (visible(view, i)) {
    double sum = 0, sumX = 0, sumY = 0;
    // dx, dy place the landmark in its map: its move since sampling plus c, the map centre. The
    // shift is the Gaussian-weighted mean of the map around that point, minus the point. For w =
    // 11, c = 5, and a map with all its mass at column 7, row 5 pulls an unmoved landmark by (2,
    // 0).
    const double dx = curShape_.at<double>(i) - baseShape_.at<double>(i) + c;
    const double dy = curShape_.at<double>(i + n) - baseShape_.at<double>(i + n) + c;
    const cv::Mat& p = respMaps_[i];
    for (int ii = 0; ii < windowSize; ii++) {
      const double* row = p.ptr<double>(ii);
      const double vy = (dy - ii) * (dy - ii);
      for (int jj = 0; jj < windowSize; jj++) {
        const double v = row[jj] * std::exp(-0.5 * ((dx - jj) * (dx - jj) + vy) / rho);
        sum += v;
        sumX += v * jj;
        sumY += v * ii;
      }
    }
    if (sum != 0) {
      meanShift_.at<double>(i) = sumX / sum - dx;
      meanShift_.at<double>(i + n) = sumY / sum - dy;
      return;
    }
  }
  // Invisible, or so far from where its map was sampled that every kernel
  // weight underflows: the landmark does not pull the shape.
  J.row(i).setTo(0);
  J.row(i + n).setTo(0);
  meanShift_.at<double>(i) = 0;
  meanShift_.at<double>(i + n) = 0;
}

void CLM::Optimize(int view, int windowSize, int iterations, double tolerance, double clamp, bool poseOnly) {
  const int n = _shapeModel.nPoints(), m = _shapeModel.nModes();
  // rho = (w/6)^2, about 3.36 for w = 11; the pose-only pass uses only the first six columns of
  // the buffers.
  const double rho = (windowSize * windowSize) / 36.0;
  const double c = (windowSize - 1) / 2;
  const double lambda = 0.5 * rho;
  const int cols = poseOnly ? 6 : 6 + m;
  cv::Mat u = step_.rowRange(0, cols), g = rhs_.rowRange(0, cols);
  cv::Mat J = jacob_.colRange(0, cols), H = hessian_(cv::Rect(0, 0, cols, cols));

  for (int t = 0; t < iterations; t++) {
    _shapeModel.CalcShape2D(curShape_, plocal, pglobl);
    // Stops once the shape moves less than tolerance; the first iteration never stops here.
    if (t > 0 && cv::norm(curShape_, prevShape_, cv::NORM_L2) < tolerance) break;
    curShape_.copyTo(prevShape_);
    if (poseOnly)
      _shapeModel.CalcRigidJacob(plocal, pglobl, J);
    else
      _shapeModel.CalcJacob(plocal, pglobl, J);

    for (int i = 0; i < n; i++) MeanShift(view, i, windowSize, rho, c, J);

    MulTransposed(J, meanShift_, g);
    MulTransposed(J, J, H);
    if (!poseOnly) {
      // Each mode k adds lambda over element k of _E to its diagonal and subtracts that times
      // plocal from g, so the step also shrinks plocal toward 0.
      for (int k = 0; k < m; k++) {
        const double r = lambda / _shapeModel._E.at<double>(k);
        H.at<double>(6 + k, 6 + k) += r;
        g.at<double>(6 + k) -= r * plocal.at<double>(k);
      }
    }
    // Zeroing step_ keeps the mode entries at 0 in the pose-only pass, where the solve fills only
    // six rows but CalcReferenceUpdate gets all of step_.
    step_.setTo(0);
    cv::solve(H, g, u, cv::DECOMP_CHOLESKY);
    _shapeModel.CalcReferenceUpdate(step_, plocal, pglobl);
    if (!poseOnly) _shapeModel.Clamp(plocal, clamp);
  }
}
