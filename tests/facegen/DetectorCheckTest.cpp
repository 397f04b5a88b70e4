// The learnt Haar cascade and failure check, through the tracker's detector
// and checker.
#include <gtest/gtest.h>

#include <vector>
#include <opencv2/imgproc.hpp>

#include "FaceFixture.h"
#include "TestSupport.h"

namespace {

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;

// Intersection over union of two boxes. a | b is the smallest rectangle holding both boxes, so it
// equals the true union only when the offset is along one axis. Example: two 100x100 boxes 10 px
// apart sideways share 90x100 = 9000 over 110x100 = 11000, about 0.82.
double overlap(const cv::Rect2d& a, const cv::Rect2d& b) { return (a & b).area() / (a | b).area(); }

// Five poses and expressions, at scales 1.7 to 2.3 and at several positions, must each give a
// detected box overlapping the face's own box by more than 0.7.
TEST(Detector, FindsTheRenderedFaceAroundItsBox) {
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  const struct {
    Pose pose;
    Expression expr;
  } cases[] = {
      {facegen::FrontalPose(), {}},
      {{1.7, 0, 0.1, 0.1, 280, 230}, {0, 0, 0}},
      {{2.3, 0.05, -0.1, -0.1, 350, 250}, {1, 1, 0.5}},
      {{2.0, -0.05, 0.05, 0.12, 250, 220}, {1, 0, 0}},
      {{1.8, 0.02, -0.13, 0, 380, 260}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    // The detector takes a grey frame, so the rendered colour frame goes through Grey first.
    const cv::Rect box = tracker->_detector.Detect(facegen::Grey(face.Render(c.pose, c.expr)));
    const cv::Rect2d truth = face.FaceBox(c.pose, c.expr);
    EXPECT_GT(overlap(box, truth), 0.7) << "scale " << c.pose.scale << ": found " << box << ", face at " << truth;
  }
}

// Checks that InitShape, which places the reference shape from a detected box, lands close to the
// true landmarks.
TEST(Detector, BoxPlacesTheReferenceShapeNearTheFace) {
  // Close enough for the recovery windows (11 reference units, about 11
  // pixels either way at these scales) to take over.
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  for (const Pose& pose :
       {facegen::FrontalPose(), Pose{1.7, 0.03, 0.08, 0.03, 290, 250}, Pose{2.3, -0.04, -0.06, -0.04, 340, 230}}) {
    const cv::Mat frame = facegen::Grey(face.Render(pose, Expression()));
    cv::Rect box = tracker->_detector.Detect(frame);
    // Column of 2n doubles, with the n x values first and the n y values after them, in the layout
    // LandmarkDistance reads.
    cv::Mat placed(2 * SyntheticFace::n, 1, CV_64F);
    tracker->InitShape(box, placed);
    const facetest::Distance d = facetest::LandmarkDistance(placed, face.Shape2D(pose, Expression()));
    // Bounds grow with the pose scale. At scale 2.3 the mean must be under 9.2 px and the largest
    // distance under 18.4 px.
    EXPECT_LT(d.mean, 4.0 * pose.scale) << "scale " << pose.scale;
    EXPECT_LT(d.max, 8.0 * pose.scale) << "scale " << pose.scale;
  }
}

// No detection is expected on the background, on flat black, grey and white frames, or on raw and
// blurred noise.
TEST(Detector, FindsNothingWithoutAFace) {
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  const cv::Size size(640, 480);
  std::vector<std::pair<const char*, cv::Mat>> frames = {
      {"background", facegen::Grey(face.Background())},
      {"flat black", cv::Mat(size, CV_8U, cv::Scalar(0))},
      {"flat grey", cv::Mat(size, CV_8U, cv::Scalar(128))},
      {"flat white", cv::Mat(size, CV_8U, cv::Scalar(255))},
  };
  // Fixed seeds make the noise the same on every run.
  for (int seed : {11, 12, 13}) {
    cv::Mat noise(size, CV_8U);
    // The upper bound 256 is exclusive, so the values cover 0 to 255.
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
    frames.push_back({"noise", noise});
    cv::Mat smooth;
    // Blurring with sigma 2 narrows the value range, so normalize stretches it back to 0 to 255.
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    frames.push_back({"smooth noise", smooth});
  }
  for (const auto& f : frames) {
    // An empty cv::Rect is the answer for no face. The detector's _nfound must also stay 0.
    EXPECT_EQ(tracker->_detector.Detect(f.second), cv::Rect()) << f.first;
    EXPECT_EQ(tracker->_detector._nfound, 0) << f.first;
  }
}

// The checker accepts true shapes in several poses and expressions, and a shape off by one pixel.
// It rejects a shape on the background and shapes moved 65 px sideways or 45 px down.
TEST(FailureCheck, AcceptsTheTrueShapeAndRejectsAWrongOne) {
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  const cv::Mat background = facegen::Grey(face.Background());
  const struct {
    const char* what;
    Pose pose;
    Expression expr;
    bool onFace;
    double dx, dy;
    bool accepted;
  } cases[] = {
      {"frontal", facegen::FrontalPose(), {}, true, 0, 0, true},
      {"turned, eyes closed", {1.8, 0.05, 0.12, -0.1, 300, 250}, {0, 0, 0.2}, true, 0, 0, true},
      {"mouth open", {2.2, -0.03, -0.08, 0.08, 340, 230}, {1, 1, 1}, true, 0, 0, true},
      {"a pixel off", facegen::FrontalPose(), {}, true, 1, -1, true},
      {"on the background", facegen::FrontalPose(), {}, false, 0, 0, false},
      {"a third of a face to the side", facegen::FrontalPose(), {}, true, 65, 0, false},
      {"a fifth of a face down", facegen::FrontalPose(), {}, true, 0, 45, false},
  };
  for (const auto& c : cases) {
    cv::Mat frame = c.onFace ? facegen::Grey(face.Render(c.pose, c.expr)) : background;
    cv::Mat shape = testsupport::Moved(face.Shape2D(c.pose, c.expr), c.dx, c.dy);
    // The first argument picks the checker. These model files hold a single one, so 0 is its
    // index.
    EXPECT_EQ(tracker->_checkers.Check(0, frame, shape), c.accepted) << c.what;
  }
}

}  // namespace
