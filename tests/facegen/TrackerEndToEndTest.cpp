// The tracker on sequences of synthetic frames, run as the wrapper runs it:
// found by the detector, followed by the template search, lost when the face
// goes, found again when it comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FaceFixture.h"

namespace {

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;
constexpr int n = SyntheticFace::n;

// The wrapper's settings: recovery windows while lost, tracking windows while
// found, and a detection after every loss.
struct Follower {
  std::unique_ptr<FACEFIT::Tracker> tracker = facetest::LoadedTracker();
  bool lost = true;

  int Track(const cv::Mat& rgb) {
    std::vector<int> windows = lost ? std::vector<int>{11, 9, 7} : std::vector<int>{7};
    const int r = tracker->Track(facegen::Grey(rgb), windows, -1, 10, 3.0, 0.01, true);
    lost = r != 0;
    if (lost) tracker->_frameCount = -1;
    return r;
  }
  const cv::Mat& shape() const { return tracker->_fittedShape; }
  const cv::Mat& pose() const { return tracker->_fitModel.pglobl; }
};

void expectPose(const cv::Mat& p, const Pose& truth) {
  EXPECT_NEAR(p.at<double>(0), truth.scale, 0.01 * truth.scale);
  EXPECT_NEAR(p.at<double>(1), truth.pitch, 0.03);
  EXPECT_NEAR(p.at<double>(2), truth.yaw, 0.03);
  EXPECT_NEAR(p.at<double>(3), truth.roll, 0.01);
  EXPECT_NEAR(p.at<double>(4), truth.x, 1.0);
  EXPECT_NEAR(p.at<double>(5), truth.y, 1.0);
}

TEST(TrackerEndToEnd, DetectsThenFollowsAMovingTurningFace) {
  const SyntheticFace& face = facetest::Face();
  Follower f;
  EXPECT_EQ(f.Track(face.Background()), -1);
  EXPECT_EQ(f.tracker->_frameCount, -1);

  double sum = 0, worst = 0;
  const int frames = 30;
  cv::Mat last;
  for (int k = 0; k < frames; k++) {
    // 3.4 pixels a frame, turning to 7 degrees of yaw and 5 of roll.
    const Pose pose{2.0, 0.0, 0.004 * k, -0.003 * k, 250 + 3.0 * k, 220 + 1.5 * k};
    SCOPED_TRACE(testing::Message() << "frame " << k);
    last = face.Render(pose, Expression());
    ASSERT_EQ(f.Track(last), 0);
    // 1 after the detection of the first frame, then one more per template search
    EXPECT_EQ(f.tracker->_frameCount, k + 1);
    const facetest::Distance d = facetest::LandmarkDistance(f.shape(), face.Shape2D(pose, Expression()));
    EXPECT_LT(d.max, 2.0);
    sum += d.mean;
    worst = std::max(worst, d.max);
    expectPose(f.pose(), pose);
    if (k == frames - 1) {
      facetest::SavePng("tracked-face", facetest::Overlay(last, f.shape(), face.Shape2D(pose, Expression())));
    }
  }
  printf("landmark error over %d frames: mean %.2f px, largest %.2f px\n", frames, sum / frames, worst);
  RecordProperty("mean_landmark_error_px", std::to_string(sum / frames));
  RecordProperty("largest_landmark_error_px", std::to_string(worst));
}

TEST(TrackerEndToEnd, LosesAFaceThatGoesAndFindsItWhenItComesBack) {
  const SyntheticFace& face = facetest::Face();
  Follower f;
  for (int k = 0; k < 4; k++) ASSERT_EQ(f.Track(face.Render({2.0, 0, 0, 0, 300.0 + 2 * k, 240}, Expression())), 0);

  // The face vanishes.
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(f.Track(face.Background()), -1);
    EXPECT_EQ(f.tracker->_frameCount, -1);
  }

  // It comes back elsewhere: found by the detector, fitted at once.
  const Pose back{1.9, 0.02, 0.05, 0.04, 360, 250};
  const Expression smile{1, 1, 0.3};
  ASSERT_EQ(f.Track(face.Render(back, smile)), 0);
  EXPECT_EQ(f.tracker->_frameCount, 1);
  EXPECT_LT(facetest::LandmarkDistance(f.shape(), face.Shape2D(back, smile)).max, 2.0);

  // It slides out of the frame to the right: followed while in view, lost
  // when it leaves.
  bool gone = false;
  for (double x = 360; x < 900 && !gone; x += 20) {
    const Pose pose{1.9, 0.02, 0.05, 0.04, x, 250};
    const cv::Mat truth = face.Shape2D(pose, smile);
    double right;
    cv::minMaxLoc(truth.rowRange(0, n), nullptr, &right);
    if (f.Track(face.Render(pose, smile)) != 0) {
      gone = true;
      EXPECT_GT(right, 600) << "lost at x = " << x << " while in view";
    } else {
      EXPECT_LT(right, 640) << "still found at x = " << x;
    }
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(f.Track(face.Background()), -1);
  ASSERT_EQ(f.Track(face.Render(facegen::FrontalPose(), Expression())), 0);
  EXPECT_EQ(f.tracker->_frameCount, 1);
}

// Eye and mouth openings in pixels, as in the shape-model test.
struct Openings {
  double left, right, mouth;
};
Openings openings(const cv::Mat& s) {
  auto y = [&](int i) { return s.at<double>(i + n); };
  return {0.5 * (y(41) + y(40) - y(37) - y(38)), 0.5 * (y(47) + y(46) - y(43) - y(44)), y(64) - y(61)};
}

TEST(TrackerEndToEnd, FollowsEyesClosingAndMouthOpening) {
  const SyntheticFace& face = facetest::Face();
  Follower f;
  const Pose pose{2.1, 0.02, -0.04, 0.03, 310, 235};
  // Closing and opening again, in steps of a twentieth.
  std::vector<Expression> exprs;
  for (int k = 0; k <= 20; k++) exprs.push_back({1 - k / 20.0, 1 - k / 20.0, k / 20.0});
  for (int k = 19; k >= 0; k--) exprs.push_back({1 - k / 20.0, 1 - k / 20.0, k / 20.0});
  for (size_t k = 0; k < exprs.size(); k++) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    const cv::Mat frame = face.Render(pose, exprs[k]);
    ASSERT_EQ(f.Track(frame), 0);
    // An opening is the difference of two landmarks, each within its 2
    // pixels but rarely both off the same way; a closed eye is a line, whose
    // upper lid is found just above it and its lower lid just below.
    const Openings fitted = openings(f.shape()), truth = openings(face.Shape2D(pose, exprs[k]));
    EXPECT_NEAR(fitted.left, truth.left, 2.5);
    EXPECT_NEAR(fitted.right, truth.right, 2.5);
    EXPECT_NEAR(fitted.mouth, truth.mouth, 2.5);
    EXPECT_LT(facetest::LandmarkDistance(f.shape(), face.Shape2D(pose, exprs[k])).max, 2.0);
    if (k == 20) {
      EXPECT_LT(fitted.left, 2.5);
      EXPECT_LT(fitted.right, 2.5);
      EXPECT_GT(fitted.mouth, 25.0);
      facetest::SavePng("tracked-eyes-closed", facetest::Overlay(frame, f.shape(), face.Shape2D(pose, exprs[k])));
    }
  }
  EXPECT_EQ(f.tracker->_frameCount, (int64_t)exprs.size());
}

}  // namespace
