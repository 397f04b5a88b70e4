// Haar cascades for the tests: the model's plain cascade values built in
// memory the way the model reader builds them.
#pragma once

#include <memory>
#include <string>

#include "ModelWriter.h"
#include "cvhaar/cvhaar.h"

namespace haarxml {

struct Release {
  void operator()(CvHaarClassifierCascade* c) const { cvReleaseHaarClassifierCascade(&c); }
};
using Cascade = std::unique_ptr<CvHaarClassifierCascade, Release>;

// The cascade in OpenCV 2.x's in-memory layout.
Cascade Build(const modelwriter::HaarCascade& c);

// Path of an OpenCV cascade file, e.g. Opencv("haarcascade_frontalface_alt2.xml").
std::string Opencv(const std::string& name);

}  // namespace haarxml
