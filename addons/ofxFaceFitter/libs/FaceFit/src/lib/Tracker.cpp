/*
 * Tracks a face across 8-bit frames. Track runs the detector on the first frame, after a loss, and
 * once the frame count passes redetectInterval, and then builds a starting shape from the box and
 * the reference shape. Otherwise it finds the face by template matching in a frame shrunk to
 * kSmall and shifts the previous pose by the box's move. The fit model then refines the
 * parameters, an optional checker judges the result, and UpdateTemplate cuts the template for the
 * next frame. _frameCount of -1 means lost; the shrunk frame, the template and its box carry state
 * between calls.
 */
#include "FaceFit/Tracker.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <sstream>
#include <opencv2/imgproc.hpp>

using namespace FACEFIT;

void Tracker::Load(const char* fname) {
  std::istringstream s;
  IO::ReadFile(fname, s);
  IO::Source source(fname);
  Read(s, true);
}

// Reads the fit model, the detector and the checkers, in that order, before the reference shape.
void Tracker::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::TRACKER);
  _fitModel.Read(s);
  _detector.Read(s);
  _checkers.Read(s);
  const int n = _fitModel._shapeModel.nPoints();
  // The tracker checks view v with checker v, through its own 2n x 1 shape.
  const int views = _fitModel.nViews();
  // Requires at least one checker per view, each warping the model's n landmarks.
  if ((int)_checkers._fcheck.size() < views)
    IO::Fail(__FILE__, __LINE__, "%d failure checkers for %d views", (int)_checkers._fcheck.size(), views);
  for (size_t v = 0; v < _checkers._fcheck.size(); v++) {
    const int warpPoints = _checkers._fcheck[v]._paw.nPoints();
    if (warpPoints != n)
      IO::Fail(__FILE__, __LINE__, "failure checker %d warps %d landmarks, the shape model has %d", (int)v,
               warpPoints, n);
  }
  IO::ReadMat(s, _rshape);
  IO::CheckMat(_rshape, 2 * n, 1, CV_64F, "tracker reference shape");
  // The four placement values are read by InitShape: a scale factor, an angle, and x and y offsets
  // as fractions of the box size.
  for (int i = 0; i < 4; i++) _placement[i] = IO::ReadDouble(s, "reference shape placement");

  _fittedShape.create(2 * n, 1, CV_64F);
  _templateBox = cv::Rect(0, 0, 0, 0);
  // A count of -1 makes the first Track call run the detector.
  _frameCount = -1;
  _fitModel._shapeModel.Identity(_fitModel.plocal, _fitModel.pglobl);
}

namespace {

// The template search runs on the frame shrunk to this factor; boxes come back
// through the double nearest its inverse.
const double kSmall = 0.3;
const double kLarge = 3.3333333333333335;
// The smallest side that keeps a pixel at that factor.
const int kMinSide = 4;

cv::Rect enlarged(const cv::Rect& r) {
  return cv::Rect((int)(r.x * kLarge), (int)(r.y * kLarge), (int)(r.width * kLarge), (int)(r.height * kLarge));
}

}  // namespace

// Returns 0 when the face is fitted and a template box could be cut, and -1 otherwise.
int Tracker::Track(cv::Mat im, std::vector<int>& windowSizes, int redetectInterval, int iterations, double clamp,
                   double tolerance, bool checkFailure) {
  assert(im.type() == CV_8U);
  workFrame_ = im;
  // No face fits in a frame that the template search would shrink to nothing.
  if (im.rows < kMinSide || im.cols < kMinSide) {
    _frameCount = -1;
    return -1;
  }

  // A negative interval never forces detection. With interval 10, detection sets the count to 1,
  // template frames raise it to 11, and the call after that detects again: one detection every 11
  // frames.
  const bool fromDetector =
      _frameCount < 0 || (redetectInterval >= 0 && (int64_t)redetectInterval < _frameCount);
  // Lost until the detector has found the face, however the detection ends.
  if (fromDetector) _frameCount = -1;
  cv::Rect R = fromDetector ? _detector.Detect(workFrame_) : ReDetect(workFrame_);
  if (R.width == 0 || R.height == 0) {
    _frameCount = -1;
    return -1;
  }
  // A template frame increments the count, so it counts frames since the last detection.
  _frameCount = fromDetector ? 1 : _frameCount + 1;

  PDM& pdm = _fitModel._shapeModel;
  if (fromDetector) {
    InitShape(R, _fittedShape);
    pdm.CalcParams(_fittedShape, _fitModel.plocal, _fitModel.pglobl);
  } else {
    // Both boxes are in full-frame pixels, so their difference moves the face's translation.
    _fitModel.pglobl.at<double>(4) += R.x - _templateBox.x;
    _fitModel.pglobl.at<double>(5) += R.y - _templateBox.y;
  }
  _fitModel.Fit(workFrame_, windowSizes, iterations, clamp, tolerance);
  pdm.CalcShape2D(_fittedShape, _fitModel.plocal, _fitModel.pglobl);

  // A failed check returns -1 without cutting a new template.
  if (checkFailure && !_checkers.Check(_fitModel.GetViewIdx(), workFrame_, _fittedShape)) return -1;

  // An empty box also gives -1 and releases the template, so the next template search fails and
  // the detector runs.
  _templateBox = UpdateTemplate(workFrame_, _fittedShape, fromDetector);
  return (_templateBox.width == 0 || _templateBox.height == 0) ? -1 : 0;
}

void Tracker::shrink(const cv::Mat& im) {
  // The size is truncated; for example, 640x480 becomes 192x144.
  const cv::Size size((int)(im.cols * kSmall), (int)(im.rows * kSmall));
  cv::resize(im, smallFrame_, size, 0, 0, cv::INTER_LINEAR);
}

cv::Rect Tracker::ReDetect(cv::Mat& im) {
  shrink(im);
  // No template, or one cut from a larger frame: nothing to search with.
  if (faceTemplate_.empty() || faceTemplate_.rows > smallFrame_.rows || faceTemplate_.cols > smallFrame_.cols)
    return cv::Rect(0, 0, 0, 0);
  cv::matchTemplate(smallFrame_, faceTemplate_, matchMap_, cv::TM_CCOEFF_NORMED);

  // Normed correlation scores lie in -1 to 1, so any score beats this start. Ties go to the first
  // position in scan order.
  float best = -2.0f;
  cv::Point at(0, 0);
  for (int y = 0; y < matchMap_.rows; y++) {
    const float* row = matchMap_.ptr<float>(y);
    for (int x = 0; x < matchMap_.cols; x++)
      if (row[x] > best) {
        best = row[x];
        at = cv::Point(x, y);
      }
  }
  // The search was in the shrunk frame, so the box is scaled back up. For example, (10, 20, 30,
  // 40) becomes (33, 66, 100, 133).
  return enlarged(cv::Rect(at.x, at.y, faceTemplate_.cols, faceTemplate_.rows));
}

// Places the reference shape in the box by a similarity: a and b give rotation and scale from the
// box width and the placement, and the centre is the box centre plus size-scaled offsets. For
// example, box (100, 50, 80, 80) with zero placement gives a = 1, b = 0 and centre (140, 90).
void Tracker::InitShape(cv::Rect& box, cv::Mat& shape) {
  assert((shape.rows == _rshape.rows) && (shape.cols == _rshape.cols) && (shape.type() == CV_64F));
  const int n = _rshape.rows / 2;
  const double w = box.width, h = box.height;
  // The added 1.0 makes a zero placement leave the reference shape unscaled.
  const double a = w * std::cos(_placement[1]) * _placement[0] + 1.0;
  const double b = w * std::sin(_placement[1]) * _placement[0];
  // box.width / 2 is integer division, so an odd width rounds the centre down.
  const double tx = (box.x + box.width / 2) + w * _placement[2];
  const double ty = (box.y + box.height / 2) + h * _placement[3];
  for (int i = 0; i < n; i++) {
    const double X = _rshape.at<double>(i), Y = _rshape.at<double>(i + n);
    shape.at<double>(i) = a * X - b * Y + tx;
    shape.at<double>(i + n) = b * X + a * Y + ty;
  }
}

// Cuts the next template from the fitted shape's bounding box in the shrunk frame. It returns that
// box in full-frame pixels, or an empty box when it cannot cut one.
cv::Rect Tracker::UpdateTemplate(cv::Mat& im, cv::Mat& s, bool fromDetector) {
  const int n = s.rows / 2;
  double xmin = s.at<double>(0), xmax = xmin, ymin = s.at<double>(n), ymax = ymin;
  for (int i = 0; i < n; i++) {
    const double x = s.at<double>(i), y = s.at<double>(i + n);
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
  }
  // Any landmark outside the frame, or not finite, means no template is taken this frame.
  if (xmin < 0 || ymin < 0 || xmax >= im.cols || ymax >= im.rows || !std::isfinite(xmin) || !std::isfinite(xmax) ||
      !std::isfinite(ymin) || !std::isfinite(ymax))
    return cv::Rect(0, 0, 0, 0);

  // For example, x from 100 to 200 becomes 30 to 60, giving a box at x 30 with width 30.
  xmin *= kSmall, xmax *= kSmall, ymin *= kSmall, ymax *= kSmall;
  cv::Rect R((int)std::floor(xmin), (int)std::floor(ymin), (int)std::ceil(xmax - xmin), (int)std::ceil(ymax - ymin));
  // On tracking frames ReDetect has already shrunk this frame.
  if (fromDetector) shrink(im);
  if (!faceTemplate_.empty()) {
    // While a template exists, the new one is no larger than it.
    R.width = std::min(R.width, faceTemplate_.cols);
    R.height = std::min(R.height, faceTemplate_.rows);
  }
  // Where 0.3 of the frame is not a whole number of pixels the box can reach
  // one pixel past the shrunk frame.
  R.width = std::max(0, std::min(R.width, smallFrame_.cols - R.x));
  R.height = std::max(0, std::min(R.height, smallFrame_.rows - R.y));
  // An empty box releases the template, so the next ReDetect finds nothing and the detector runs.
  if (R.width == 0 || R.height == 0)
    faceTemplate_.release();
  else
    smallFrame_(R).copyTo(faceTemplate_);
  return enlarged(R);
}
