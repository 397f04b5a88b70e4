/*
 * Shared helpers for the facegen tests. One synthetic face is built once and kept for the whole
 * process. Each call to LoadedTracker loads a fresh tracker from the model files in FACE_DATA_DIR.
 * The other helpers save images, draw landmarks and measure them. Shapes are 2n x 1 double
 * columns, with x values in the first n rows and y values in the next n.
 */
#include "FaceFixture.h"

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace facetest {

const facegen::SyntheticFace& Face() {
  // A function-local static is built on the first call and shared by every later test.
  static const facegen::SyntheticFace face = facegen::SyntheticFace::Drawing();
  return face;
}

// Each call returns a new tracker, so a test that changes fields such as _frameCount leaves the
// other tests untouched.
std::unique_ptr<FACEFIT::Tracker> LoadedTracker() {
  std::unique_ptr<FACEFIT::Tracker> tracker(new FACEFIT::Tracker);
  tracker->Load(FACE_DATA_DIR "model/face.model");
  return tracker;
}

std::string SavePng(const std::string& name, const cv::Mat& image) {
  // The folder is resolved against the current working directory.
  const std::filesystem::path folder = std::filesystem::absolute("facegen-png");
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (name + ".png")).string();
  cv::Mat bgr;
  // imwrite expects BGR order. Colour images here are RGB and get swapped, while grey images are
  // written as they are.
  if (image.channels() == 3)
    cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
  else
    bgr = image;
  cv::imwrite(path, bgr);
  return path;
}

cv::Mat Overlay(const cv::Mat& rgb, const cv::Mat& shape, const cv::Mat& truth) {
  // A colour input is cloned so the caller's frame stays unmarked. A grey input is turned into RGB
  // so the marks can be coloured.
  cv::Mat out = rgb.channels() == 3 ? rgb.clone() : cv::Mat();
  if (out.empty()) cv::cvtColor(rgb, out, cv::COLOR_GRAY2RGB);
  const int n = shape.rows / 2;
  for (int i = 0; i < n; i++) {
    if (!truth.empty())
      cv::circle(out, cv::Point2d(truth.at<double>(i), truth.at<double>(i + n)), 3, cv::Scalar(255, 0, 0), 1,
                 cv::LINE_AA);
    const cv::Point2d p(shape.at<double>(i), shape.at<double>(i + n));
    cv::line(out, p - cv::Point2d(2, 0), p + cv::Point2d(2, 0), cv::Scalar(0, 255, 0), 1, cv::LINE_AA);
    cv::line(out, p - cv::Point2d(0, 2), p + cv::Point2d(0, 2), cv::Scalar(0, 255, 0), 1, cv::LINE_AA);
  }
  return out;
}

cv::Point2d LandmarkAt(const cv::Mat& shape, int i) {
  constexpr int n = facegen::SyntheticFace::n;
  // Uses SyntheticFace::n, not shape.rows / 2, so the shape must come from that face.
  return {shape.at<double>(i), shape.at<double>(i + n)};
}

Distance LandmarkDistance(const cv::Mat& a, const cv::Mat& b) {
  // n comes from a, so b needs at least 2n rows. An empty a gives {0, 0}.
  const int n = a.rows / 2;
  Distance d{0, 0};
  for (int i = 0; i < n; i++) {
    const double e = std::hypot(a.at<double>(i) - b.at<double>(i), a.at<double>(i + n) - b.at<double>(i + n));
    d.mean += e / n;
    d.max = std::max(d.max, e);
  }
  return d;
}

}  // namespace facetest
