// The rendered frames: the face drawn over its background and nowhere else,
// its features in their colours, and its landmarks on visible structure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "FaceFixture.h"
#include "TestSupport.h"

namespace {

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;
constexpr int n = SyntheticFace::n;
using facetest::LandmarkAt;

TEST(Render, DrawsTheFaceOverTheBackgroundAndNowhereElse) {
  const SyntheticFace& face = facetest::Face();
  const Pose pose{1.9, 0.04, 0.1, -0.08, 300, 250};
  const cv::Mat frame = face.Render(pose, Expression());
  ASSERT_EQ(frame.type(), CV_8UC3);
  ASSERT_EQ(frame.size(), cv::Size(640, 480));
  EXPECT_TRUE(testsupport::SameBits(frame, face.Render(pose, Expression())));
  const cv::Mat background = face.Background();
  EXPECT_TRUE(testsupport::SameBits(background, face.Background()));
  facetest::SavePng("render-frame", frame);

  // The frame differs from the background only around the face: within the
  // landmarks' bounds, with the forehead above them; and there it is skin.
  const cv::Mat s = face.Shape2D(pose, Expression());
  double x0, x1, y0, y1;
  cv::minMaxLoc(s.rowRange(0, n), &x0, &x1);
  cv::minMaxLoc(s.rowRange(n, 2 * n), &y0, &y1);
  cv::Mat diff;
  cv::absdiff(frame, background, diff);
  cv::cvtColor(diff, diff, cv::COLOR_RGB2GRAY);
  const cv::Rect changed = cv::boundingRect(diff);
  EXPECT_GE(changed.x, x0 - 3);
  EXPECT_LE(changed.br().x, x1 + 3);
  EXPECT_GE(changed.y, y0 - 45 * pose.scale);
  EXPECT_LE(changed.br().y, y1 + 3);
  EXPECT_GT(cv::countNonZero(diff), 0.8 * (x1 - x0) * (y1 - y0));
  // Another frame size draws the same scene at that size.
  const cv::Mat small = face.Render(pose, Expression(), cv::Size(320, 240));
  EXPECT_EQ(small.size(), cv::Size(320, 240));
  EXPECT_EQ(face.Background(cv::Size(320, 240)).size(), cv::Size(320, 240));
}

// Grey value of the frame at a point between landmarks.
double grey(const cv::Mat& g, cv::Point2d p) { return g.at<uchar>((int)std::lround(p.y), (int)std::lround(p.x)); }

TEST(Render, FeaturesHaveTheirShades) {
  const SyntheticFace& face = facetest::Face();
  const Pose pose = facegen::FrontalPose();
  const Expression open{1, 1, 1}, closed{0, 0, 0};
  const cv::Mat s = face.Shape2D(pose, open), c = face.Shape2D(pose, closed);
  const cv::Mat g = facegen::Grey(face.Render(pose, open)), gc = facegen::Grey(face.Render(pose, closed));
  auto mid = [](const cv::Mat& shape, int a, int b) { return 0.5 * (LandmarkAt(shape, a) + LandmarkAt(shape, b)); };
  const struct {
    const char* what;
    double value, lo, hi;
  } cases[] = {
      {"cheek", grey(g, mid(s, 3, 31)), 180, 210},
      {"forehead", grey(g, LandmarkAt(s, 27) - cv::Point2d(0, 40)), 180, 210},
      {"open eye", grey(g, mid(s, 37, 40)), 0, 50},
      {"skin over a closed eye", grey(gc, mid(c, 37, 40) - cv::Point2d(0, 6)), 180, 210},
      {"closed eye line", grey(gc, mid(c, 37, 41)), 0, 120},
      {"brow", grey(g, LandmarkAt(s, 19)), 0, 70},
      {"nostril", grey(g, LandmarkAt(s, 32)), 0, 80},
      {"nose base", grey(g, mid(s, 30, 33)), 140, 175},
      {"upper lip", grey(g, mid(s, 51, 61)), 80, 120},
      {"open mouth", grey(g, mid(s, 61, 64)), 0, 40},
      {"closed mouth line", grey(gc, mid(c, 61, 64)), 0, 80},
  };
  for (const auto& k : cases) {
    EXPECT_GE(k.value, k.lo) << k.what;
    EXPECT_LE(k.value, k.hi) << k.what;
  }
}

TEST(Render, EveryLandmarkSitsOnVisibleStructure) {
  const SyntheticFace& face = facetest::Face();
  for (const Expression& e : {Expression{1, 1, 0}, Expression{0, 0, 1}}) {
    const Pose pose = facegen::FrontalPose();
    const cv::Mat s = face.Shape2D(pose, e), g = facegen::Grey(face.Render(pose, e));
    for (int i = 0; i < n; i++) {
      // Contrast within a unit and a half of the landmark.
      const cv::Point p(LandmarkAt(s, i));
      const int r = (int)std::ceil(1.5 * pose.scale);
      cv::Scalar mean, dev;
      cv::meanStdDev(g(cv::Rect(p.x - r, p.y - r, 2 * r + 1, 2 * r + 1)), mean, dev);
      EXPECT_GT(dev[0], 8) << "landmark " << i << ", mouth " << e.mouth;
    }
  }
}

}  // namespace
