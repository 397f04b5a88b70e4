// Selection of Haar stumps for a face cascade from example windows: each stage
// is one stump that keeps every face window and rejects as many of the other
// windows still passing the earlier stages as any feature of the pool can.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/FDet.h"
#include "ModelWriter.h"

namespace facegen {

constexpr int kHaarWindow = 20;

// The frame as the detector searches it: shrunk by the detector's scale,
// equalised, and resampled once per search-window size, with the integral
// images the cascade is evaluated on.
class DetectorPyramid {
 public:
  DetectorPyramid(const cv::Mat& grey, const modelwriter::Detector& d);

  struct Level {
    double factor;  // detector-frame pixels per window pixel
    cv::Mat sum, sq;
  };
  std::vector<Level> levels;

  int positions(int level, int& cols) const;  // window positions of a level, cols per row
  // The box of window position p of a level, in detector-frame pixels.
  cv::Rect Box(int level, int p) const;
};

// A window of the pyramid as the cascade sees it.
// It points into the pyramid's integral image, which must outlive it.
struct HaarWindow {
  const double* sum;  // the window's top-left element of the level's integral image
  size_t stride;      // elements per row of that image
  double norm;        // the cascade's variance normalisation: area times standard deviation
};
HaarWindow Window(const DetectorPyramid& pyramid, int level, int p);

// Adds stages to `cascade` until no window of `negatives` passes or it has
// `maxStages`; each stage is chosen on at most `sample` surviving negatives.
void TrainCascade(modelwriter::HaarCascade& cascade, const std::vector<HaarWindow>& positives,
                  const std::vector<HaarWindow>& negatives, int maxStages, int sample);

// A detector read through the model reader, as the tracker would hold it.
void LoadDetector(const modelwriter::Detector& d, FACEFIT::FDet& detector);

// Every window the detector's cascade accepts in the frame, before grouping,
// in pixels of the detector frame.
std::vector<cv::Rect> RawDetections(FACEFIT::FDet& detector, const cv::Mat& grey);

}  // namespace facegen
