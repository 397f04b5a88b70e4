// The tracking driver: detection or template search, fit, failure check.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/CLM.h"
#include "FaceFit/FCheck.h"
#include "FaceFit/FDet.h"
#include "FaceFit/IO.h"

namespace FACEFIT {

// Owns the whole model and what is carried from frame to frame: _frameCount
// (-1: lost, the next Track detects), the face template and its box, the
// fit's parameters. Shapes are 2n x 1 double and boxes cv::Rect, both in frame
// pixels; a box of width or height 0 is empty. A tracker is used by one
// thread at a time.
class Tracker {
 public:
  CLM _fitModel;
  FDet _detector;
  int64_t _frameCount = 0;
  MFCheck _checkers;
  cv::Mat _fittedShape;
  cv::Mat _rshape;
  cv::Rect _templateBox;
  double _placement[4] = {0, 0, 0, 0};  // scale per box width, angle, x and y offset
  cv::Mat workFrame_, faceTemplate_, matchMap_, smallFrame_;

  Tracker() = default;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Reads the model file fname, naming it in every reader error; a file that
  // IO::ReadFile refuses or a broken record ends the process.
  void Load(const char* fname);
  // Reads a TRACKER record (its tag first when readType): fit model, detector,
  // a checker for every view, reference shape, placement. Leaves the tracker
  // lost, without a template box, at zero weights and the identity pose.
  void Read(std::istream& s, bool readType = true);

  // Fits the face in one frame.
  // Requires: a loaded model; im 8-bit one-channel (asserted); windowSizes the
  // fit's search windows, largest first, as CLM::Fit takes them, with
  // iterations, clamp and tolerance; redetectInterval >= 0 (detect once
  // _frameCount passes it) or -1 (never).
  // Ensures: 0 when the face was tracked: the frame was searched by the
  // detector (when lost or due) or with the template, _fittedShape holds the
  // fit in im's pixels, the template is renewed from it and _frameCount
  // counts the frame. -1 otherwise: for want of a box (a frame too small,
  // nothing detected or found) the tracker is left lost; after a fit the
  // failure check (when checkFailure) rejected, or the shape left the frame,
  // _frameCount is kept for the caller to reset. workFrame_ shares im's
  // pixels until the next call.
  int Track(cv::Mat im, std::vector<int>& windowSizes, int redetectInterval, int iterations, double clamp,
            double tolerance, bool checkFailure);
  // Best position of the face template in the frame; empty when there is no
  // template to search with. Searches im (8-bit) shrunk to 0.3, left in
  // smallFrame_; the box is in frame pixels and of the template's size.
  cv::Rect ReDetect(cv::Mat& im);
  // Places the reference shape into a detection box: shape (2n x 1 double)
  // := _rshape turned, scaled and moved by _placement and the box.
  void InitShape(cv::Rect& box, cv::Mat& shape);
  // Cuts the next face template around shape s; empty when s is not inside the frame.
  // s: 2n x 1 double, im's pixels. The template comes from smallFrame_, made
  // afresh when fromDetector (else ReDetect made it from this frame), and is no
  // larger than the one before; its box is returned in frame pixels.
  cv::Rect UpdateTemplate(cv::Mat& im, cv::Mat& s, bool fromDetector);

 private:
  void shrink(const cv::Mat& im);
};

}  // namespace FACEFIT
