// The synthetic face shared by the tests of one executable, the model the
// build learnt from it, and helpers around them.
#pragma once

#include <memory>
#include <string>
#include <opencv2/core/core.hpp>

#include "FaceFit/Tracker.h"
#include "SyntheticFace.h"

namespace facetest {

// The face for drawing, without the learnt model: a test that needs the
// model's members learns an instance of its own.
const facegen::SyntheticFace& Face();

// A tracker loaded from the face's model files the build made, as the wrapper
// loads them.
std::unique_ptr<FACEFIT::Tracker> LoadedTracker();

// Saves an image (RGB or grey) as <build tree>/facegen-png/<name>.png to be
// looked at; returns the path.
std::string SavePng(const std::string& name, const cv::Mat& image);

// The shape's landmarks drawn over the frame: green crosses, and red circles
// of the truth when given.
cv::Mat Overlay(const cv::Mat& rgb, const cv::Mat& shape, const cv::Mat& truth = cv::Mat());

// Landmark i of a face shape: its x and y, n values apart (n = SyntheticFace::n).
cv::Point2d LandmarkAt(const cv::Mat& shape, int i);

// Mean and largest distance between the landmarks of two 2n x 1 shapes.
struct Distance {
  double mean, max;
};
Distance LandmarkDistance(const cv::Mat& a, const cv::Mat& b);

}  // namespace facetest
