// Haar cascades for the tests: OpenCV's own cascade files turned into the
// model's plain cascade values, and those values built in memory the way the
// model reader builds them.
#pragma once

#include <memory>
#include <string>

#include "ModelWriter.h"
#include "cvhaar/cvhaar.h"

namespace haarxml {

// Reads a cascade file in OpenCV 4's XML format (for example
// haarcascade_frontalface_alt2.xml) as a stage chain: stage i has parent i - 1,
// next -1 and child i + 1 (-1 for the last), as OpenCV 2.x loaded chains.
modelwriter::HaarCascade ReadCascade(const std::string& path);

struct Release {
  void operator()(CvHaarClassifierCascade* c) const { cvReleaseHaarClassifierCascade(&c); }
};
using Cascade = std::unique_ptr<CvHaarClassifierCascade, Release>;

// The cascade in OpenCV 2.x's in-memory layout.
Cascade Build(const modelwriter::HaarCascade& c);

// Path of an OpenCV cascade file, e.g. Opencv("haarcascade_frontalface_alt2.xml").
std::string Opencv(const std::string& name);

}  // namespace haarxml
