// The spectrum of a face part's edge map and the two features the analyzer
// scores it by: how far the strong, non-central spectrum energy has fallen
// below a calibrated level, and how far its vertical spread lies above one.
// Main thread only.
#pragma once

#include <vector>
#include <opencv2/core/core.hpp>

#include "ofImage.h"

class kvDft {
 public:
  // source: one channel of any depth, at least 2 x 2 (the analyzer's edge maps
  // are 48 x 64 or 48 x 128 floats); its pixels are shared until the next call.
  // Computes the centred, normalised log-magnitude spectrum, squeezes it to
  // R x R (R its row count), cuts the centre (distance < 3) and every value not
  // above 1.5 x the mean, and sets totalEnergy, sum, varY, energyScore and
  // spreadScore against thrSum and thrVarY; magImage keeps the cut spectrum.
  // A source it cannot transform (empty, several channels, fewer than 2
  // columns) logs an error and leaves no spectrum: magImage empty, sum and
  // totalEnergy 0, varY and both scores not a number.
  void setup(cv::Mat source);
  // complexImage's padded transform, log-magnitude, centred, stretched to 0..1.
  void calcMagImage();
  // Exchanges the diagonal quadrants (src and dst: same size and type; the
  // same matrix for an in-place shift). src must have at least 2 columns.
  void shiftDFT(cv::Mat& src, cv::Mat& dst);
  // The cut spectrum of the last setup, top-left at the drawing origin,
  // scaled to width x height; nothing before there is a spectrum.
  void draw(int width, int height);

  int rows = 0;
  int cols = 0;
  cv::Mat realPart;      // rows x cols double: the source
  cv::Mat imagPart;      // rows x cols double zeros
  cv::Mat complexImage;  // the two merged
  cv::Mat padded;        // complexImage zero-padded to the transform's size
  cv::Mat dftImage;      // two-channel double transform of the padded input
  cv::Mat magImage;      // after setup: R x R double, the survivors of the cut
  cv::Mat displayImage;  // magImage x 255, 8-bit
  cv::Mat quadrant;      // shiftDFT's scratch
  std::vector<cv::Mat> planes;
  cv::Mat source;
  ofImage spectrumImage;
  double varY = 0;        // vertical variance of the cut spectrum, row index as coordinate
  double thrVarY = 0;     // calibrated level of varY; written by the owner
  double thrSum = 0;      // calibrated level of sum; written by the owner
  double sum = 0;         // sum of the cut spectrum
  float energyScore = 0;  // ((sum - thrSum) / thrSum x -100) / totalEnergy x 1000
  float spreadScore = 0;  // (varY - thrVarY) / 15 x 100
  float totalEnergy = 0;  // sum of the squeezed spectrum before the cut, single precision
};
