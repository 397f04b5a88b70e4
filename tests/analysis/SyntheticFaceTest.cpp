// The three analyzers as the frame cycle drives them, on the synthetic face
// through the real threaded tracker: an eye that closes and a mouth that opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "AnalysisSupport.h"
#include "KitGL.h"
#include "SyntheticFace.h"
#include "kvFacePartsAnalyzer.h"
#include "ofFileUtils.h"
#include "ofxCv.h"

using facegen::Expression;
using facegen::SyntheticFace;

namespace {

// Drawn once, on first use, and shared by every frame of the test.
const SyntheticFace& Face() {
  static const SyntheticFace face = SyntheticFace::Drawing();
  return face;
}

// The truth matrix holds the n x coordinates, then the n y coordinates. Before any fit the point
// list is empty, and 1e9 keeps the caller waiting.
double MaxDistance(const std::vector<ofVec2f>& points, const cv::Mat& truth) {
  if (points.empty()) return 1e9;
  double worst = 0;
  for (int i = 0; i < SyntheticFace::n; i++)
    worst = std::max(worst,
                     (double)points[i].distance(ofVec2f(truth.at<double>(i), truth.at<double>(i + SyntheticFace::n))));
  return worst;
}

class SyntheticFaceAnalysis : public kitgl::WindowTest {
 protected:
  // The data root is switched before the tracker is made and started, and TearDown restores it.
  // Each analyzer gets its part index, then the same camera grabber and tracker.
  void SetUp() override {
    kitgl::WindowTest::SetUp();
    previousRoot = ofGetDataPathRoot();
    ofSetDataPathRoot(FACE_DATA_DIR);
    tracker = std::make_unique<ofxFaceFitterThreaded>();
    tracker->start();
    for (int part = 0; part < kvFacePartsAnalyzer::kNumParts; part++) parts[part].setup(part);
    for (kvFacePartsAnalyzer& a : parts) {
      a.camera = &camera.grabber;
      a.tracker = tracker.get();
    }
  }
  void TearDown() override {
    // The tracker goes first, the reverse of SetUp, while the data root it was made under still
    // holds.
    tracker.reset();
    ofSetDataPathRoot(previousRoot);
  }

  // One camera frame of the face with `expr`: handed over until the worker
  // has fitted it, then analysed as the frame cycle does.
  void Frame(const Expression& expr) {
    const facegen::Pose pose = facegen::FrontalPose();
    camera.show(Face().Render(pose, expr));
    // The truth uses the same pose and expression as the rendered frame, so the wait checks the
    // fit against where the face really is.
    const cv::Mat truth = Face().Shape2D(pose, expr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The frame is handed over until update reports a fit with every point within 2 pixels of the
    // truth. A tracker that never converges hits the 20-second fatal assertion, which callers
    // catch with ASSERT_NO_FATAL_FAILURE.
    while (!(tracker->update(ofxCv::toCv(camera.grabber)) && MaxDistance(tracker->getImagePoints(), truth) < 2)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the tracker follows the face";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The order matters: analyze sets the object quads, these are projected with this frame's
    // pose, and only then does calcSobel measure inside the projected quads.
    for (kvFacePartsAnalyzer& a : parts) a.analyze();
    const ofMatrix4x4 R = tracker->getRotationMatrix();
    for (kvFacePartsAnalyzer& a : parts)
      a.projectedQuad = kvFacePartsAnalyzer::projectQuad(a.objectQuad, tracker->getPosition(), tracker->getScale(), R);
    for (kvFacePartsAnalyzer& a : parts) a.calcSobel();
  }

  // The debug columns as the application's panel shows them.
  ofPixels DebugPanel(const std::string& name) {
    ofFbo panel;
    // The panel is cleared to opaque black, so any pixel nothing drew on reads (0, 0, 0).
    panel.allocate(450, 450, GL_RGBA);
    panel.begin();
    ofClear(0, 0, 0, 255);
    for (kvFacePartsAnalyzer& a : parts) a.draw();
    panel.end();
    ofPixels pixels;
    panel.readToPixels(pixels);
    kitgl::SavePng(pixels, name);
    return pixels;
  }

  std::string previousRoot;
  std::unique_ptr<ofxFaceFitterThreaded> tracker;
  analysistest::Camera camera;
  kvFacePartsAnalyzer parts[kvFacePartsAnalyzer::kNumParts];
};

// An empty vector would divide by zero; callers pass five samples.
double Mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

}  // namespace

TEST_F(SyntheticFaceAnalysis, ClosingEyeAndOpeningMouth) {
  const Expression open;
  // One measured frame comes before initParameter so each analyzer has a patch to cut its template
  // from. The ten frames after it give calibration its ten samples.
  ASSERT_NO_FATAL_FAILURE(Frame(open));
  for (kvFacePartsAnalyzer& a : parts) a.initParameter();
  for (int k = 0; k < 10; k++) ASSERT_NO_FATAL_FAILURE(Frame(open));
  for (kvFacePartsAnalyzer& a : parts) ASSERT_TRUE(a.calibrated);

  // The five scores taken after calibration, averaged, are each eye's level.
  std::vector<double> level0, level1;
  for (int k = 0; k < 5; k++) {
    ASSERT_NO_FATAL_FAILURE(Frame(open));
    level0.push_back(parts[0].score), level1.push_back(parts[1].score);
  }
  const double calibrated0 = Mean(level0), calibrated1 = Mean(level1);
  std::printf("calibrated: eye 0 score %.1f, eye 1 score %.1f, mouthOpen %.1f\n", calibrated0, calibrated1,
              parts[2].mouthOpen);

  // Only the left eye closes, in four steps. parts[0] must rise well above its level while
  // parts[1] stays within 15 of its own.
  for (double eye : {0.75, 0.5, 0.25, 0.0}) {
    Expression closing;
    closing.leftEye = eye;
    ASSERT_NO_FATAL_FAILURE(Frame(closing));
    std::printf("left eye %.2f: eye 0 score %.1f (spread %.1f energy %.1f closure %.1f match %.1f), eye 1 score %.1f\n",
                eye, parts[0].score, parts[0].dft.spreadScore, parts[0].dft.energyScore, parts[0].closure,
                parts[0].matchScore, parts[1].score);
  }
  // Each column at x = partType x 140: the patch at the top, the edge image
  // at y 80; the score's circle at (32, 302) for the eyes.
  const ofPixels panel = DebugPanel("analysis-debug-eye-closed");
  for (int k = 0; k < 3; k++) {
    // Column k starts at x = 140k: panel (140k + 40, 20) shows patch pixel (40, 20), and 80 rows
    // lower shows the edge image's.
    EXPECT_COLOR(kitgl::At(panel, 140 * k + 40, 20), kitgl::At(parts[k].patchPixels, 40, 20)) << k;
    EXPECT_COLOR(kitgl::At(panel, 140 * k + 40, 80 + 20), kitgl::At(parts[k].edgeImage.getPixelsRef(), 40, 20)) << k;
  }
  EXPECT_COLOR(kitgl::At(panel, 32, 302), ofColor(255, 0, 255)) << "eye 0 scores 100 or more: radius 30";
  EXPECT_COLOR(kitgl::At(panel, 32 + 29, 302), ofColor(255, 0, 255));
  EXPECT_COLOR(kitgl::At(panel, 140 + 32, 302), ofColor(0, 0, 0)) << "eye 1 scores below 0: no circle";
  EXPECT_GT(parts[0].score, calibrated0 + 40) << "the closed eye scores well above its level";
  EXPECT_NEAR(parts[1].score, calibrated1, 15) << "the open eye stays near its level";

  std::vector<double> opening;
  // The mouth opens from 0 to 1 in five steps. Its mouthOpen must start below 10, never fall, and
  // end above 80.
  for (double mouth : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    Expression e;
    e.mouth = mouth;
    ASSERT_NO_FATAL_FAILURE(Frame(e));
    opening.push_back(parts[2].mouthOpen);
    std::printf("mouth %.2f: mouthOpen %.1f\n", mouth, parts[2].mouthOpen);
  }
  // The blue circle's radius is mouthOpen / 3, so the pixel 29 right of the centre at x 312 is
  // blue only once mouthOpen reaches about 87.
  EXPECT_COLOR(kitgl::At(DebugPanel("analysis-debug-mouth-open"), 280 + 32 + 29, 302), ofColor(0, 0, 255))
      << "the mouth's circle: radius mouthOpen / 3";
  EXPECT_LT(opening.front(), 10);
  EXPECT_TRUE(std::is_sorted(opening.begin(), opening.end()));
  EXPECT_GT(opening.back(), 80);
}
