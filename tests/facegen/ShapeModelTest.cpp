// The synthetic face's shape model: a plausible 66-point face whose modes
// open and close the eyes and the mouth.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FaceFixture.h"
#include "TestSupport.h"

namespace {

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;
// Shape vectors stack every x, then every y, then every z, so coordinate c of landmark i sits at c
// * n + i.
constexpr int n = SyntheticFace::n;
using facetest::LandmarkAt;

// Reads landmark i of a stacked 3n x 1 shape as a 3D point.
cv::Point3d at3(const cv::Mat& M, int i) { return {M.at<double>(i), M.at<double>(i + n), M.at<double>(i + 2 * n)}; }

TEST(ShapeModel, ModesAreOrthonormalAndMoveNoLandmarkRigidly) {
  const FACEFIT::PDM& pdm = facetest::Face().shape;
  const cv::Mat& V = pdm._V;
  // The Gram matrix is the identity only if every mode column has unit length and each pair is
  // orthogonal.
  const cv::Mat gram = V.t() * V;
  EXPECT_LT(cv::norm(gram - cv::Mat::eye(gram.size(), CV_64F), cv::NORM_INF), 1e-9);

  // Translation along each axis, scaling, and small rotations about each axis.
  std::vector<cv::Mat> rigid;
  // A unit translation along one axis is all ones in that axis's block and zero elsewhere.
  for (int axis = 0; axis < 3; axis++) {
    cv::Mat t = cv::Mat::zeros(3 * n, 1, CV_64F);
    t.rowRange(axis * n, (axis + 1) * n).setTo(1.0);
    rigid.push_back(t);
  }
  // The mean itself, taken as a direction, is a uniform scaling about the origin, which the next
  // test shows is the mean's centroid.
  rigid.push_back(pdm._M.clone());
  for (int axis = 0; axis < 3; axis++) {
    cv::Mat r = cv::Mat::zeros(3 * n, 1, CV_64F);
    // This is a small rotation about `axis`. For axis 0, a = 1 and b = 2, so dy = z and dz = -y,
    // the first-order motion of each point under that rotation.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    for (int i = 0; i < n; i++) {
      r.at<double>(a * n + i) = pdm._M.at<double>(b * n + i);
      r.at<double>(b * n + i) = -pdm._M.at<double>(a * n + i);
    }
    rigid.push_back(r);
  }
  // Each rigid direction is normalised, so its projection onto the unit modes is a cosine. Near
  // zero means no mode can produce a rigid motion, which leaves those motions to the pose
  // parameters.
  for (size_t k = 0; k < rigid.size(); k++)
    EXPECT_LT(cv::norm(V.t() * rigid[k] / cv::norm(rigid[k]), cv::NORM_INF), 1e-9) << "rigid motion " << k;
}

TEST(ShapeModel, MeanIsACentredFaceWithTheNoseForward) {
  const cv::Mat& M = facetest::Face().shape._M;
  // Each coordinate block averages to zero, so the mean face is centred on the origin.
  for (int axis = 0; axis < 3; axis++) EXPECT_NEAR(cv::mean(M.rowRange(axis * n, (axis + 1) * n))[0], 0, 1e-9);
  // Image x to the right, y down; the viewer looks along +z.
  const struct {
    const char* what;
    bool holds;
  } layout[] = {
      {"jaw runs from the left end to the right end", at3(M, 0).x < -40 && at3(M, 16).x > 40},
      {"chin is the lowest point", at3(M, 8).y > at3(M, 57).y && at3(M, 8).y > at3(M, 7).y},
      {"brows above the eyes", at3(M, 19).y < at3(M, 37).y && at3(M, 24).y < at3(M, 44).y},
      {"eye corners left to right",
       at3(M, 36).x < at3(M, 39).x && at3(M, 39).x < at3(M, 42).x && at3(M, 42).x < at3(M, 45).x},
      {"nose between the eyes and the mouth", at3(M, 27).y < at3(M, 30).y && at3(M, 33).y < at3(M, 51).y},
      {"mouth corners and lip centres", at3(M, 48).x < at3(M, 54).x && at3(M, 51).y < at3(M, 57).y},
      {"nose tip nearest the viewer", at3(M, 30).z < at3(M, 27).z && at3(M, 30).z < at3(M, 33).z},
      {"jaw ends furthest back", at3(M, 0).z > at3(M, 8).z + 20 && at3(M, 16).z > at3(M, 30).z + 50},
  };
  // Each failure is reported with the layout rule it broke.
  for (const auto& l : layout) EXPECT_TRUE(l.holds) << l.what;
}

TEST(ShapeModel, Shape2DIsTheTrackersShapeOfThePoseAndExpression) {
  const SyntheticFace& face = facetest::Face();
  auto tracker = facetest::LoadedTracker();
  // The pose is tilted and off-centre and the expression is mixed, so every parameter affects the
  // comparison.
  const Pose pose{1.8, 0.05, -0.1, 0.2, 300, 260};
  const Expression expr{0.2, 0.7, 0.4};
  cv::Mat s(2 * n, 1, CV_64F), plocal = face.LocalParams(expr), pglobl = facegen::PoseVector(pose);
  tracker->_fitModel._shapeModel.CalcShape2D(s, plocal, pglobl);
  // The two shapes must match bit for bit, so the face's own projection has to perform the
  // tracker's CalcShape2D arithmetic exactly.
  EXPECT_TRUE(testsupport::SameBits(face.Shape2D(pose, expr), s));

  // The typical pose: about 200 pixels wide, centred in 640 x 480.
  const cv::Mat frontal = face.Shape2D(facegen::FrontalPose(), Expression());
  EXPECT_NEAR(LandmarkAt(frontal, 16).x - LandmarkAt(frontal, 0).x, 200, 10);
  // The x centroid must be exactly 320. The y centroid only has to be within 5 pixels of 240.
  EXPECT_NEAR(cv::mean(frontal.rowRange(0, n))[0], 320, 1e-9);
  EXPECT_NEAR(cv::mean(frontal.rowRange(n, 2 * n))[0], 240, 5);
}

// Pixels between the middles of the upper and lower lids (eyes) or of the
// upper and lower inner lips (mouth), at the frontal pose.
struct Openings {
  double left, right, mouth;
};
Openings openings(const Expression& e) {
  const cv::Mat s = facetest::Face().Shape2D(facegen::FrontalPose(), e);
  // A gap averages the two lower landmarks' y and subtracts the upper two's. Because y grows
  // downwards, an open eye or mouth gives a positive gap.
  auto gap = [&](int up1, int up2, int down1, int down2) {
    return 0.5 * (LandmarkAt(s, down1).y + LandmarkAt(s, down2).y - LandmarkAt(s, up1).y - LandmarkAt(s, up2).y);
  };
  // The right eye uses landmarks 43 and 44 over 47 and 46. The mouth uses only the inner-lip
  // centres 61 and 64.
  return {gap(37, 38, 41, 40), gap(43, 44, 47, 46), LandmarkAt(s, 64).y - LandmarkAt(s, 61).y};
}

TEST(ShapeModel, ExpressionsOpenAndCloseEyesAndMouth) {
  const struct {
    Expression expr;
    Openings expected;
  } cases[] = {
      {{1, 1, 0}, {18, 18, 0}}, {{0, 0, 0}, {0, 0, 0}},        {{0, 1, 0}, {0, 18, 0}},
      {{1, 0, 1}, {18, 0, 26}}, {{0.5, 0.5, 0.5}, {9, 9, 13}},
  };
  for (const auto& c : cases) {
    const Openings o = openings(c.expr);
    SCOPED_TRACE(testing::Message() << "eyes " << c.expr.leftEye << " " << c.expr.rightEye << ", mouth "
                                    << c.expr.mouth);
    EXPECT_NEAR(o.left, c.expected.left, 0.5);
    EXPECT_NEAR(o.right, c.expected.right, 0.5);
    EXPECT_NEAR(o.mouth, c.expected.mouth, 0.5);
  }
}

TEST(ShapeModel, ExpressionsLieInsideTheFitsClamp) {
  // The wrapper clamps at 3 standard deviations: no expression may be cut.
  const SyntheticFace& face = facetest::Face();
  // A fresh PDM holds only the synthetic face's modes, eigenvalues and mean, so Clamp judges the
  // parameters against that model alone.
  FACEFIT::PDM pdm;
  pdm._V = face.shape._V, pdm._E = face.shape._E, pdm._M = face.shape._M;
  // The expressions cover all closed, all open and both mixed extremes.
  for (const Expression& e : {Expression{0, 0, 0}, Expression{1, 1, 1}, Expression{0, 1, 1}, Expression{1, 0, 0}}) {
    const cv::Mat p = face.LocalParams(e);
    cv::Mat clamped = p.clone();
    pdm.Clamp(clamped, 3.0);
    EXPECT_TRUE(testsupport::SameBits(p, clamped));
    // and the expression modes need most of that room
    EXPECT_GT(cv::norm(p, cv::NORM_INF), 2.0);
  }
}

}  // namespace
