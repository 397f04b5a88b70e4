/*
 * Turns a one-channel image into a centred log-magnitude spectrum and two scores: setup builds the
 * complex input, calcMagImage pads, transforms and centres it through shiftDFT, and setup then
 * squares, cuts and measures what draw shows.
 */
#include "kvDft.h"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "ofLog.h"

void kvDft::setup(cv::Mat src) {
  source = src;
  rows = source.rows;
  cols = source.cols;
  // The centring steps across the columns by half their count: it needs two.
  if (source.empty() || source.channels() != 1 || cols < 2) {
    // A NaN varY is what the analyzer's calibration checks to skip this frame.
    ofLogError("kvDft") << "setup(): no spectrum of a " << cols << " x " << rows << " image with " << source.channels()
                        << " channels";
    magImage.release();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sum = 0;
    totalEnergy = 0;
    varY = nan;
    energyScore = spreadScore = static_cast<float>(nan);
    return;
  }

  realPart.create(rows, cols, CV_64F);
  imagPart = cv::Mat::zeros(rows, cols, CV_64F);
  complexImage.create(rows, cols, CV_64FC2);
  source.convertTo(realPart, CV_64F, 1, 0);
  planes.clear();
  planes.push_back(realPart);
  planes.push_back(imagPart);
  cv::merge(planes, complexImage);

  calcMagImage();

  const int R = magImage.rows;
  // cv::Size is width first: a 48 x 64 edge map's 48 x 64 spectrum becomes 48 x 48.
  cv::resize(magImage, magImage, cv::Size(R, R), 0, 0, cv::INTER_LINEAR);
  // The threshold is 1.5 times the mean of the squeezed spectrum, centre included, taken before
  // any cut.
  const double thr = 1.5 * (cv::sum(magImage)[0] / (R * R));

  // The zero frequency and its neighbours carry the patch's mean brightness,
  // not its structure: the 5 x 5 block within distance 3 goes.
  const float cx = static_cast<float>(magImage.cols / 2), cy = static_cast<float>(magImage.rows / 2);
  totalEnergy = 0;
  for (int i = 0; i < magImage.rows; i++) {
    double* row = magImage.ptr<double>(i);
    for (int j = 0; j < magImage.cols; j++) {
      const double v = row[j];
      totalEnergy = static_cast<float>(totalEnergy + v);
      const float dx = j - cx, dy = i - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      // The negated test also zeroes NaN values.
      if (d < 3 || !(v > thr)) row[j] = 0;
    }
  }

  double s = 0, sy = 0, syy = 0;
  for (int i = 0; i < magImage.rows; i++) {
    const double* row = magImage.ptr<double>(i);
    for (int j = 0; j < magImage.cols; j++) {
      s += row[j];
      sy += i * row[j];
      syy += static_cast<double>(i) * i * row[j];
    }
  }
  sum = s;
  // When the cut leaves nothing, sum is 0 and my and varY become NaN.
  const double my = sy / sum;
  // Variance as the mean of squares minus the squared mean, with the row index as coordinate.
  varY = syy / sum - my * my;

  // A sum 10% below thrSum gives e = 10; thrSum 0, before calibration, makes it not finite.
  const float e = static_cast<float>((sum - thrSum) / thrSum * -100);
  energyScore = e / totalEnergy * 1000;
  // A varY 15 above thrVarY gives 100.
  spreadScore = static_cast<float>((varY - thrVarY) / 15 * 100);
}

void kvDft::calcMagImage() {
  const int m = cv::getOptimalDFTSize(rows), n = cv::getOptimalDFTSize(cols);
  padded.create(m, n, CV_64FC2);
  padded.setTo(0);
  complexImage.copyTo(padded(cv::Rect(0, 0, cols, rows)));
  cv::dft(padded, dftImage);
  cv::split(dftImage, planes);
  cv::magnitude(planes[0], planes[1], planes[0]);
  // Adding 1 keeps the log of a zero magnitude at 0.
  planes[0] += cv::Scalar::all(1);
  cv::log(planes[0], planes[0]);
  shiftDFT(planes[0], planes[0]);
  cv::normalize(planes[0], magImage, 0, 1, cv::NORM_MINMAX);
}

void kvDft::shiftDFT(cv::Mat& src, cv::Mat& dst) {
  const int cx = src.cols / 2, cy = src.rows / 2;
  // k is 0, then cx: first top-right swaps with bottom-left, then top-left with bottom-right; an
  // odd last row or column stays put.
  for (int k = 0; k <= cx; k += cx) {
    cv::Mat a = src(cv::Rect(k ^ cx, 0, cx, cy)), b = dst(cv::Rect(k, cy, cx, cy));
    a.copyTo(quadrant);
    b.copyTo(a);
    quadrant.copyTo(b);
  }
}

void kvDft::draw(int width, int height) {
  if (magImage.empty()) return;
  // Maps the spectrum's 0..1 range to 0..255.
  magImage.convertTo(displayImage, CV_8U, 255, 0);
  spectrumImage.setFromPixels(displayImage.data, magImage.cols, magImage.rows, OF_IMAGE_GRAYSCALE);
  spectrumImage.draw(0, 0, static_cast<float>(width), static_cast<float>(height));
}
