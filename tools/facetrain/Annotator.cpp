/*
 * Finds faces in a grey image with dlib's frontal detector and labels each one with the shape
 * predictor read at construction. It then turns the 68 points into the model's 66. Impl holds both
 * dlib objects, which keeps dlib's types out of the header.
 */
#include "Annotator.h"

#include <algorithm>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/imgproc.hpp>

#include "ToolFailure.h"

namespace facetrain {

namespace {
constexpr tools::ToolFailure fail("facetrain");
}  // namespace

struct Annotator::Impl {
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::shape_predictor predictor;
};

Annotator::Annotator(const std::string& predictorPath) : impl_(new Impl) {
  try {
    dlib::deserialize(predictorPath) >> impl_->predictor;
  } catch (const std::exception& e) {
    fail("cannot read the landmark predictor " + predictorPath + ": " + e.what());
  }
}

Annotator::~Annotator() { delete impl_; }

// Points 0 to 59 keep their places, 61 to 63 become 60 to 62, and 65 to 67 become 63 to 65. points
// must hold at least 68 entries.
cv::Mat From68(const std::vector<cv::Point2d>& points) {
  cv::Mat s(2 * n, 1, CV_64F);
  int k = 0;
  for (int i = 0; i < 68; i++) {
    if (i == 60 || i == 64) continue;
    s.at<double>(k) = points[i].x;
    s.at<double>(k + n) = points[i].y;
    k++;
  }
  return s;
}

std::vector<cv::Mat> Annotator::Annotate(const cv::Mat& grey, int minWidth) const {
  // dlib's detector finds faces down to about 80 pixels; smaller images are
  // searched at twice their size.
  const int up = std::max(grey.cols, grey.rows) < 800 ? 2 : 1;
  cv::Mat search = grey;
  if (up > 1) cv::resize(grey, search, cv::Size(), up, up, cv::INTER_CUBIC);
  dlib::cv_image<unsigned char> image(search);
  std::vector<dlib::rectangle> faces = impl_->detector(image);
  std::sort(faces.begin(), faces.end(), [](const dlib::rectangle& a, const dlib::rectangle& b) {
    return a.area() > b.area();
  });
  std::vector<cv::Mat> shapes;
  for (const dlib::rectangle& face : faces) {
    // Boxes are in the searched image's pixels, so the minimum is scaled too: with up 2 and
    // minWidth 80, boxes narrower than 160 are skipped.
    if ((int)face.width() < minWidth * up) continue;
    const dlib::full_object_detection d = impl_->predictor(image, face);
    std::vector<cv::Point2d> points;
    // Dividing by up maps the landmarks back to grey's own pixels.
    for (unsigned i = 0; i < d.num_parts(); i++) points.emplace_back(d.part(i).x() / (double)up, d.part(i).y() / (double)up);
    if (points.size() == 68) shapes.push_back(From68(points));
  }
  return shapes;
}

}  // namespace facetrain
