// The wrapper and the threaded tracker on the synthetic face, against the
// shape and pose it was rendered with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "SyntheticFace.h"
#include "Threads.h"
#include "ofFileUtils.h"
#include "ofxFaceFitter.h"
#include "ofxFaceFitterThreaded.h"

using facegen::Expression;
using facegen::Pose;
using facegen::SyntheticFace;
using wrappertest::ThreadCount;

namespace {

const SyntheticFace& Face() {
  static const SyntheticFace face = SyntheticFace::Drawing();
  return face;
}

// The wrapper loads the face's model files the build made.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    previousRoot = ofGetDataPathRoot();
    ofSetDataPathRoot(FACE_DATA_DIR);
  }
  void TearDown() override { ofSetDataPathRoot(previousRoot); }
  std::string previousRoot;
};

// A face that moves and turns a little from frame to frame, blinking and
// opening its mouth.
struct Frame {
  Pose pose;
  Expression expr;
};
std::vector<Frame> Sequence(int frames, double dx = 3, double dy = 2) {
  std::vector<Frame> seq;
  const Pose p = facegen::FrontalPose();
  for (int k = 0; k < frames; k++) {
    const double t = k / 10.0;
    Frame f;
    f.pose = {p.scale * (1 + 0.03 * std::sin(t)), 0.04 * std::sin(2 * t), 0.08 * std::sin(t),
              -0.05 * std::sin(1.5 * t),          p.x - 20 + dx * k,      p.y - 10 + dy * k};
    f.expr.leftEye = f.expr.rightEye = 0.6 + 0.4 * std::cos(3 * t);
    f.expr.mouth = 0.5 - 0.5 * std::cos(2 * t);
    seq.push_back(f);
  }
  return seq;
}

cv::Mat Truth(const Frame& f) { return Face().Shape2D(f.pose, f.expr); }

ofVec2f Point(const cv::Mat& shape, int i) {
  return ofVec2f((float)shape.at<double>(i), (float)shape.at<double>(i + SyntheticFace::n));
}

double MaxDistance(const std::vector<ofVec2f>& points, const cv::Mat& truth) {
  double worst = 0;
  for (int i = 0; i < (int)points.size(); i++) worst = std::max(worst, (double)points[i].distance(Point(truth, i)));
  return points.empty() ? 1e9 : worst;
}

// The model-space shape of the expression: mean and modes, no pose.
cv::Mat ObjectTruth(const Expression& expr) { return Face().shape._M + Face().shape._V * Face().LocalParams(expr); }

cv::Matx33d Rotation(const Pose& p) {
  const double cx = std::cos(p.pitch), sx = std::sin(p.pitch), cy = std::cos(p.yaw), sy = std::sin(p.yaw),
               cz = std::cos(p.roll), sz = std::sin(p.roll);
  const cv::Matx33d Rx(1, 0, 0, 0, cx, -sx, 0, sx, cx), Ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy),
      Rz(cz, -sz, 0, sz, cz, 0, 0, 0, 1);
  return Rz * Ry * Rx;
}

// Everything the wrapper answers about one frame, against its truth.
void ExpectAgrees(const ofxFaceFitter& fitter, const Frame& f, double pixels) {
  const cv::Mat truth = Truth(f);
  ASSERT_TRUE(fitter.getFound());
  EXPECT_LT(MaxDistance(fitter.getImagePoints(), truth), pixels);
  for (int feature = 0; feature <= 12; feature++) {
    const ofPolyline line = fitter.getImageFeature(ofxFaceFitter::Feature(feature));
    const std::vector<int> indices = ofxFaceFitter::getFeatureIndices(ofxFaceFitter::Feature(feature));
    ASSERT_EQ(line.size(), indices.size()) << feature;
    for (size_t k = 0; k < indices.size(); k++)
      EXPECT_LT(ofVec2f(line[k]).distance(Point(truth, indices[k])), pixels) << feature << " " << k;
  }
  EXPECT_NEAR(fitter.getPosition().x, f.pose.x, pixels);
  EXPECT_NEAR(fitter.getPosition().y, f.pose.y, pixels);
  EXPECT_NEAR(fitter.getScale(), f.pose.scale, 0.03 * f.pose.scale);
  const ofVec3f o = fitter.getOrientation();
  EXPECT_NEAR(o.x, f.pose.pitch, 0.06);
  EXPECT_NEAR(o.y, f.pose.yaw, 0.06);
  EXPECT_NEAR(o.z, f.pose.roll, 0.03);
  const ofMatrix4x4 m = fitter.getRotationMatrix();
  const cv::Matx33d R = Rotation(f.pose);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(m(r, c), R(r, c), 0.06) << r << ", " << c;
  // The fitted shape in model units: within a pixel's worth of the rendered one.
  const cv::Mat objects = ObjectTruth(f.expr);
  const std::vector<ofVec3f> points = fitter.getObjectPoints();
  double worst = 0;
  for (int i = 0; i < SyntheticFace::n; i++) {
    const ofVec3f t((float)objects.at<double>(i), (float)objects.at<double>(i + 66),
                    (float)objects.at<double>(i + 132));
    worst = std::max(worst, (double)points[i].distance(t));
  }
  EXPECT_LT(worst * f.pose.scale, 2 * pixels);
}

// Fits of the learnt face take longer than those of the still model.
bool WaitFor(const std::function<bool()>& done) { return wrappertest::WaitFor(done, 30); }

}  // namespace

TEST_F(EndToEnd, WrapperAgreesWithTheRenderedFace) {
  ofxFaceFitter fitter;
  fitter.setup();
  EXPECT_FALSE(fitter.update(Face().Background()));
  for (const Frame& f : Sequence(25)) {
    SCOPED_TRACE(testing::Message() << "at " << f.pose.x << ", " << f.pose.y);
    ASSERT_TRUE(fitter.update(Face().Render(f.pose, f.expr)));
    ExpectAgrees(fitter, f, 2.0);
  }
  // The face leaves and comes back.
  EXPECT_FALSE(fitter.update(Face().Background()));
  EXPECT_EQ(fitter.getImagePoint(0), ofVec2f(0, 0));
  const Frame back = Sequence(1)[0];
  ASSERT_TRUE(fitter.update(Face().Render(back.pose, back.expr)));
  ExpectAgrees(fitter, back, 2.0);
}

// A 1280 x 960 frame tracked at half its size answers in its own pixels, as a
// 640 x 480 rendering of the same face tracked at full size does in its own.
TEST_F(EndToEnd, HalfScaleAnswersInFramePixels) {
  ofxFaceFitter full, half;
  full.setup();
  half.setup();
  half.setRescale(0.5f);
  for (const Frame& f : Sequence(15)) {
    SCOPED_TRACE(testing::Message() << "at " << f.pose.x << ", " << f.pose.y);
    Frame large = f;
    large.pose.scale *= 2, large.pose.x *= 2, large.pose.y *= 2;
    ASSERT_TRUE(half.update(Face().Render(large.pose, large.expr, cv::Size(1280, 960))));
    ASSERT_TRUE(full.update(Face().Render(f.pose, f.expr)));
    // Two frame pixels are one tracked pixel; the two trackers are each
    // within their bound of the truth.
    ExpectAgrees(half, large, 4.0);
    const std::vector<ofVec2f> halfPoints = half.getImagePoints(), fullPoints = full.getImagePoints();
    for (int i = 0; i < SyntheticFace::n; i++) EXPECT_LT(halfPoints[i].distance(fullPoints[i] * 2), 4.0f + 2.0f) << i;
    EXPECT_NEAR(half.getScale(), 2 * full.getScale(), 0.01 * half.getScale());
    EXPECT_LT(half.getPosition().distance(full.getPosition() * 2), 2.0f);
    EXPECT_LT(half.getOrientation().distance(full.getOrientation()), 0.03f);
    const std::vector<ofVec3f> halfObjects = half.getObjectPoints(), fullObjects = full.getObjectPoints();
    for (int i = 0; i < SyntheticFace::n; i++) EXPECT_LT(halfObjects[i].distance(fullObjects[i]), 2.0f) << i;
  }
}

// Each update gets back the results of an earlier frame, never those of the
// frame it hands in. The worker is let finish frame k (its pose, read under the
// lock, reaches frame k's) before frame k + 1 goes in, so the answer to that
// hand-over must be frame k's, however slow the machine.
TEST_F(EndToEnd, ThreadedResultsLagTheHandOver) {
  ofxFaceFitterThreaded tracker;
  tracker.start();
  const std::vector<Frame> seq = Sequence(8, 8, 0);  // 8 pixels a frame
  EXPECT_FALSE(tracker.update(Face().Render(seq[0].pose, seq[0].expr))) << "nothing is fitted before a frame";
  for (int k = 0; k + 1 < (int)seq.size(); k++) {
    ASSERT_TRUE(WaitFor([&] {
      return std::hypot(tracker.getPosition().x - seq[k].pose.x, tracker.getPosition().y - seq[k].pose.y) < 1.5;
    })) << "the worker fits frame "
        << k;
    ASSERT_TRUE(tracker.update(Face().Render(seq[k + 1].pose, seq[k + 1].expr))) << k + 1;
    const std::vector<ofVec2f> points = tracker.getImagePoints();
    EXPECT_LT(MaxDistance(points, Truth(seq[k])), 2.0) << "frame " << k + 1 << " answers frame " << k;
    EXPECT_GT(MaxDistance(points, Truth(seq[k + 1])), 4.0) << "frame " << k + 1 << " is not fitted yet";
  }
}

// Handed one frame and then nothing, the worker goes on fitting it.
TEST_F(EndToEnd, ThreadedWorkerFitsTheLastFrameWithoutNewUpdates) {
  ofxFaceFitterThreaded tracker;
  tracker.start();
  const Frame start = Sequence(1)[0];
  const cv::Mat first = Face().Render(start.pose, start.expr);
  ASSERT_TRUE(WaitFor([&] { return tracker.update(first); }));

  Frame moved = start;
  moved.pose.x += 12;
  moved.pose.y += 6;
  moved.pose.yaw += 0.05;
  tracker.update(Face().Render(moved.pose, moved.expr));
  EXPECT_TRUE(WaitFor([&] {
    return std::hypot(tracker.getPosition().x - moved.pose.x, tracker.getPosition().y - moved.pose.y) < 1.5;
  }));
  // The next update takes those results back, without a new fit in between.
  ASSERT_TRUE(tracker.update(Face().Render(moved.pose, moved.expr)));
  ExpectAgrees(tracker, moved, 2.0);
}

// With a fit made slow on purpose (no convergence test, many iterations) the
// main thread goes on handing frames over until the worker reports the face,
// and destruction waits for the fit in progress, then ends the worker. What an
// update costs meanwhile is measured in the benchmarks.
TEST_F(EndToEnd, ThreadedDestructionEndsTheWorkerDuringASlowFit) {
  const Frame f = Sequence(1)[0];
  const cv::Mat frame = Face().Render(f.pose, f.expr);
  auto tracker = std::make_unique<ofxFaceFitterThreaded>();
  tracker->setTolerance(0);
  tracker->setIterations(1000);
  tracker->start();
  ASSERT_TRUE(WaitFor([&] { return tracker->update(frame); }));
  ExpectAgrees(*tracker, f, 2.0);

  const int threads = ThreadCount();
  tracker->update(frame);
  tracker.reset();
  EXPECT_EQ(ThreadCount(), threads - 1);
}
