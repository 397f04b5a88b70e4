// The analyzer's steps on worked numbers, and what it does with bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "AnalysisSupport.h"
#include "KitGL.h"
#include "TestSupport.h"
#include "kvFacePartsAnalyzer.h"
#include "ofxCv.h"

using analysistest::FakeTracker;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Analyzers as the application sets them up, on the fake tracker, found.
class Analyzer : public kitgl::WindowTest {
 protected:
  void SetUp() override {
    kitgl::WindowTest::SetUp();
    tracker = &analysistest::Tracker();
    tracker->faceLost = false;
    std::fill(tracker->image.begin(), tracker->image.end(), ofVec2f());
    std::fill(tracker->object.begin(), tracker->object.end(), ofVec3f());
    eye0.setup(0);
    eye1.setup(1);
    mouth.setup(2);
    for (kvFacePartsAnalyzer* a : {&eye0, &eye1, &mouth}) a->tracker = tracker;
  }
  FakeTracker* tracker = nullptr;
  kvFacePartsAnalyzer eye0, eye1, mouth;
};

std::vector<ofVec3f> Vertices(const ofMesh& m) { return m.getVertices(); }

// A patch: white with a dark band of rows [top, bottom), RGB.
void BandPatch(ofPixels& pixels, int width, int height, int top, int bottom) {
  pixels.allocate(width, height, 3);
  pixels.set(230);
  for (int y = top; y < bottom; y++)
    for (int x = 8; x < width - 8; x++)
      for (int c = 0; c < 3; c++) pixels[pixels.getPixelIndex(x, y) + c] = 40;
}

}  // namespace

TEST_F(Analyzer, SetupStartsIdle) {
  EXPECT_EQ(eye1.cornerA, 45);
  EXPECT_EQ(eye1.cornerB, 42);
  EXPECT_EQ(mouth.patchWidth, 128);
  EXPECT_EQ(mouth.patchHeight, 48);
  EXPECT_EQ(eye0.calibCount, 101);
  EXPECT_FALSE(eye0.calibrated);
  EXPECT_FALSE(eye0.templateReady);
  EXPECT_EQ(eye0.dft.thrVarY, 100);
  EXPECT_EQ(eye0.dft.thrSum, 0);
}

// The three quads around their corners, and the centres.
TEST_F(Analyzer, QuadsAndCentres) {
  tracker->object[36] = ofVec3f(-30, 0, 7);
  tracker->object[39] = ofVec3f(-10, 0, 7);
  tracker->object[42] = ofVec3f(10, 0, 7);
  tracker->object[45] = ofVec3f(30, 0, 7);
  tracker->object[48] = ofVec3f(-20, 10, 3);
  tracker->object[54] = ofVec3f(20, 10, 3);
  tracker->image[36] = ofVec2f(100, 200);
  tracker->image[39] = ofVec2f(140, 204);
  tracker->image[48] = ofVec2f(110, 300);
  tracker->image[54] = ofVec2f(190, 300);
  tracker->image[51] = ofVec2f(150, 290);
  tracker->image[57] = ofVec2f(154, 318);
  for (kvFacePartsAnalyzer* a : {&eye0, &eye1, &mouth}) a->analyze();

  EXPECT_EQ(Vertices(eye0.objectQuad),
            (std::vector<ofVec3f>{{-32.5, -3.5, 0}, {-8.5, -3.5, 0}, {-8.5, 2.5, 0}, {-32.5, 2.5, 0}}));
  EXPECT_EQ(Vertices(eye1.objectQuad),
            (std::vector<ofVec3f>{{8.5, -3.5, 0}, {32.5, -3.5, 0}, {32.5, 2.5, 0}, {8.5, 2.5, 0}}));
  EXPECT_EQ(Vertices(mouth.objectQuad),
            (std::vector<ofVec3f>{{-21.5, 4.75, 0}, {21.5, 4.75, 0}, {21.5, 16.25, 0}, {-21.5, 16.25, 0}}));
  EXPECT_EQ(eye0.objectQuad.getMode(), OF_PRIMITIVE_LINE_LOOP);
  EXPECT_EQ(eye0.center, ofVec2f(120, 202));
  // The mouth's centre: half the corners' midpoint, a quarter each lip centre.
  EXPECT_EQ(mouth.center, ofVec2f((2 * 150 + 150 + 154) / 4.0f, (2 * 300 + 290 + 318) / 4.0f));
  EXPECT_EQ(eye0.mouthOpen, 0);
}

// The opening is 10 points per unit of lip distance above the calibrated one, within 0..100.
TEST_F(Analyzer, MouthOpening) {
  mouth.mouthBase = 13.5;
  struct Case {
    float dist;
    double open;
  };
  for (const Case& c : {Case{16, 25}, Case{25.5, 100}, Case{12.5, 0}, Case{kNaN, 0}}) {
    tracker->object[51] = ofVec3f(3, 33, -12);
    tracker->object[57] = ofVec3f(3, 33 + c.dist, -12);
    mouth.analyze();
    EXPECT_NEAR(mouth.mouthOpen, c.open, 1e-4) << c.dist;
  }
}

// The row means of a uniform patch's edge map: 255 but for the zeroed ends.
std::vector<float> Uniform() {
  std::vector<float> means(48, 255);
  means.front() = means.back() = 0;
  return means;
}

TEST(AnalyzerSteps, RowBand) {
  struct Case {
    std::vector<float> means;
    int band;
  };
  for (const Case& c : {Case{{0, 2, 9, 9, 2, 9, 2, 0}, 2},  // threshold 5.3625; the run at row 5 is ignored
                        Case{{0, 10, 10, 10, 10, 10, 10, 0}, 6}, Case{{0, 0, 0, 0, 0, 0, 0, 0}, 101},
                        Case{{0, 1, 1, 1, 1, 9, 1, 0}, 1}, Case{Uniform(), 101}}) {
    const cv::Mat means(static_cast<int>(c.means.size()), 1, CV_32F, const_cast<float*>(c.means.data()));
    EXPECT_EQ(kvFacePartsAnalyzer::bandHeight(means), c.band) << cv::Mat(means.t());
  }
}

// The edge map against OpenCV's own Sobel pair (3 x 3, border reflected
// without the edge pixel) and the inversion, equal to the last bit, on the two
// patch sizes, an odd one and the narrowest the reflection allows.
TEST(AnalyzerSteps, EdgeMapIsTheSobelPairPlusDarkness) {
  const auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; };
  for (const cv::Size size : {cv::Size(64, 48), cv::Size(128, 48), cv::Size(7, 5), cv::Size(2, 2)}) {
    SCOPED_TRACE(testing::Message() << size);
    kvFacePartsAnalyzer a;
    a.gray = testsupport::Texture(size.height, size.width, 11);
    const cv::Mat grey = a.gray.clone();
    a.edgeMapOfGray();
    cv::Mat sx, sy, dark;
    cv::Sobel(grey, sx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::Sobel(grey, sy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::Mat(255 - grey).convertTo(dark, CV_32F);
    EXPECT_TRUE(same(a.sobelX, sx));
    EXPECT_TRUE(same(a.sobelY, sy));
    EXPECT_TRUE(same(a.grayF, dark));
    EXPECT_TRUE(same(a.edgeMap, cv::abs(sx) + cv::abs(sy) + dark));
    EXPECT_TRUE(same(a.gray, 255 - grey));
  }
}

TEST(AnalyzerSteps, TemplateBlockMatchAndScore) {
  EXPECT_EQ(kvFacePartsAnalyzer::templateBlock(64, 48), cv::Rect(10, 8, 42, 32));
  EXPECT_EQ(kvFacePartsAnalyzer::templateBlock(128, 48), cv::Rect(21, 8, 85, 32));
  EXPECT_FLOAT_EQ(kvFacePartsAnalyzer::matchScoreFor(1.0f), -111);
  EXPECT_FLOAT_EQ(kvFacePartsAnalyzer::matchScoreFor(0.5f), 39);
  EXPECT_FLOAT_EQ(kvFacePartsAnalyzer::combinedScore(10, 20, 6, 4), 8);
}

// Ten samples set the levels with each part's factors; baseBand is the partial
// sum while they are taken; idle and finished analyzers take none.
TEST_F(Analyzer, CalibrationOverTenFrames) {
  struct Case {
    kvFacePartsAnalyzer* a;
    double varYFactor, sumFactor, band;
  };
  for (const Case& c : {Case{&eye0, 1.3, 0.85, 17}, Case{&mouth, 1.4, 1.5, 23}}) {
    kvFacePartsAnalyzer& a = *c.a;
    a.rowBand = 20;
    a.calibrate();
    EXPECT_EQ(a.calibCount, 101) << "idle";
    a.mouthDist = 14;
    a.initParameter();
    for (int k = 0; k < 10; k++) {
      a.dft.varY = 10 + k;
      a.dft.sum = 100 + 2 * k;
      a.calibrate();
      if (k < 9) {
        EXPECT_EQ(a.calibCount, k + 1);
        EXPECT_NEAR(a.baseBand, 2.0 * (k + 1), 1e-12);
        EXPECT_FALSE(a.calibrated);
      }
      a.mouthDist = 20;  // only the first frame's distance counts
    }
    EXPECT_TRUE(a.calibrated);
    EXPECT_EQ(a.calibCount, 11);
    EXPECT_NEAR(a.dft.thrVarY, 14.5 * c.varYFactor, 1e-12);
    EXPECT_NEAR(a.dft.thrSum, 109 * c.sumFactor, 1e-12);
    EXPECT_NEAR(a.baseBand, c.band, 1e-12);
    EXPECT_EQ(a.accSum, 0);
    EXPECT_EQ(a.mouthBase, 14);
    a.calibrate();
    EXPECT_EQ(a.calibCount, 11) << "done";
  }
}

// A restart discards the samples so far; a frame whose spectrum was cut to
// nothing is no sample; without a face nothing is sampled.
TEST_F(Analyzer, CalibrationRestartsAndSkips) {
  eye0.initParameter();
  eye0.rowBand = 10;
  eye0.dft.varY = 5;
  eye0.dft.sum = 50;
  for (int k = 0; k < 4; k++) eye0.calibrate();
  eye0.initParameter();
  EXPECT_EQ(eye0.calibCount, 0);
  eye0.dft.varY = kNaN;
  eye0.calibrate();
  EXPECT_EQ(eye0.calibCount, 0);
  tracker->faceLost = true;
  eye0.dft.varY = 5;
  eye0.calibrate();
  EXPECT_EQ(eye0.calibCount, 0);
  tracker->faceLost = false;
  for (int k = 0; k < 10; k++) eye0.calibrate();
  EXPECT_TRUE(eye0.calibrated);
  EXPECT_NEAR(eye0.baseBand, 8.5, 1e-12) << "the four discarded samples are gone";
  EXPECT_NEAR(eye0.dft.thrSum, 42.5, 1e-12);
}

// measurePatch on a patch with a dark band: the band's rows, the closure
// against the level as it stood before each frame's sample, the template cut
// at the start and matched, and the score once calibrated.
TEST_F(Analyzer, MeasuredCalibrationAndTemplate) {
  BandPatch(eye0.patchPixels, 64, 48, 18, 28);
  eye0.measurePatch();
  const int band = eye0.rowBand;
  EXPECT_GE(band, 10);
  EXPECT_LE(band, 14);
  EXPECT_EQ(eye0.closure, -3.0 * band) << "no level before the first calibration";
  EXPECT_FALSE(std::isfinite(eye0.score)) << "no energy level yet";

  eye0.initParameter();
  ASSERT_TRUE(eye0.templateReady);
  EXPECT_EQ(eye0.templ.size(), cv::Size(42, 32));
  EXPECT_EQ(testsupport::Elements<uchar>(eye0.templ),
            testsupport::Elements<uchar>(ofxCv::toCv(eye0.edgeImage)(cv::Rect(10, 8, 42, 32))));
  for (int k = 0; k < 10; k++) {
    eye0.measurePatch();
    EXPECT_NEAR(eye0.closure, (band / 10.0 * k - band) * 3, 1e-9) << k;
  }
  EXPECT_TRUE(eye0.calibrated);
  EXPECT_EQ(eye0.matchResult.size(), cv::Size(23, 17));
  EXPECT_NEAR(eye0.matchScore, -111, 1e-3) << "the patch matches its own template";
  const double sum = eye0.dft.sum, varY = eye0.dft.varY;
  EXPECT_NEAR(eye0.dft.thrSum, 0.85 * sum, 1e-9 * sum);
  EXPECT_NEAR(eye0.dft.thrVarY, 1.3 * varY, 1e-9 * varY);

  eye0.measurePatch();
  EXPECT_NEAR(eye0.closure, (0.85 * band - band) * 3, 1e-9);
  const float e = static_cast<float>((sum - 0.85 * sum) / (0.85 * sum) * -100);
  EXPECT_NEAR(eye0.dft.energyScore, e / eye0.dft.totalEnergy * 1000, 1e-3);
  EXPECT_FLOAT_EQ(eye0.score, kvFacePartsAnalyzer::combinedScore(eye0.dft.spreadScore, eye0.dft.energyScore,
                                                                 eye0.closure, eye0.matchScore));
  EXPECT_TRUE(std::isfinite(eye0.score));
}

// A uniform patch stretches to 0: edge map 255 everywhere, no band, a
// spectrum cut to nothing. The score is not finite (the letter drawer drops
// no letters for it), not the last one, and the frame is no calibration sample.
TEST_F(Analyzer, UniformPatch) {
  BandPatch(eye0.patchPixels, 64, 48, 18, 28);
  eye0.initParameter();
  for (int k = 0; k < 10; k++) eye0.measurePatch();
  eye0.measurePatch();
  const float before = eye0.score;
  ASSERT_TRUE(std::isfinite(before));

  eye0.initParameter();
  eye0.patchPixels.set(77);
  eye0.measurePatch();
  EXPECT_EQ(cv::countNonZero(eye0.edgeMap != 255), 0);
  EXPECT_EQ(eye0.rowBand, 101);
  EXPECT_NEAR(eye0.closure, (eye0.baseBand - 101) * 3, 1e-12);
  EXPECT_TRUE(std::isnan(eye0.dft.varY));
  EXPECT_FALSE(std::isfinite(eye0.score)) << "was " << before;
  EXPECT_EQ(eye0.calibCount, 0);
}

// initParameter without a face restarts calibration but keeps the template;
// with a face but no measured patch yet there is nothing to cut one from.
TEST_F(Analyzer, InitParameterWithoutFaceOrPatch) {
  eye0.initParameter();
  EXPECT_FALSE(eye0.templateReady);
  EXPECT_TRUE(eye0.templ.empty());

  BandPatch(eye0.patchPixels, 64, 48, 18, 28);
  eye0.measurePatch();
  eye0.initParameter();
  const cv::Mat kept = eye0.templ;
  for (int k = 0; k < 10; k++) eye0.measurePatch();
  ASSERT_TRUE(eye0.calibrated);
  tracker->faceLost = true;
  eye0.initParameter();
  EXPECT_FALSE(eye0.calibrated);
  EXPECT_EQ(eye0.calibCount, 0);
  EXPECT_TRUE(eye0.templateReady);
  EXPECT_EQ(eye0.templ.data, kept.data);
}

// Without a face neither step changes anything; without a camera frame, or
// with a quad that is not four finite corners within reach, nothing is rendered.
TEST_F(Analyzer, BadInputChangesNothing) {
  analysistest::Camera camera;  // no frame yet
  eye0.camera = &camera.grabber;
  tracker->image[36] = ofVec2f(100, 200);
  eye0.analyze();
  const ofVec2f centre = eye0.center;
  eye0.score = 12;

  tracker->faceLost = true;
  tracker->image[36] = ofVec2f(400, 400);
  eye0.analyze();
  EXPECT_EQ(eye0.center, centre);
  tracker->faceLost = false;

  const ofMesh good = analysistest::Quad({{200, 150}, {260, 150}, {260, 195}, {200, 195}});
  eye0.projectedQuad = good;
  EXPECT_FALSE(eye0.canMeasure()) << "no camera frame yet";
  camera.show(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 200, 30)));
  EXPECT_TRUE(eye0.canMeasure());

  const float far = 2 * kvFacePartsAnalyzer::kMaxQuadCoordinate, inf = std::numeric_limits<float>::infinity();
  for (const ofMesh& quad : {analysistest::Quad({{200, 150}, {kNaN, 150}, {260, 195}, {200, 195}}),
                             analysistest::Quad({{200, 150}, {260, inf}, {260, 195}, {200, 195}}),
                             analysistest::Quad({{200, 150}, {260, 150}, {-far, 195}, {200, 195}}),
                             analysistest::Quad({{200, 150}, {260, 150}, {260, 195}}), ofMesh()}) {
    eye0.projectedQuad = quad;
    EXPECT_FALSE(eye0.canMeasure());
    eye0.calcSobel();
    EXPECT_FALSE(eye0.patchPixels.isAllocated());
    EXPECT_EQ(eye0.score, 12);
  }
  tracker->faceLost = true;
  eye0.projectedQuad = good;
  EXPECT_FALSE(eye0.canMeasure()) << "no face";
  tracker->faceLost = false;

  // Far outside the image but within reach the border colour is stretched
  // over the patch: uniform, so no score.
  eye0.projectedQuad = analysistest::Quad({{5000, 5000}, {5060, 5000}, {5060, 5045}, {5000, 5045}});
  eye0.calcSobel();
  ASSERT_TRUE(eye0.patchPixels.isAllocated());
  EXPECT_EQ(eye0.rowBand, 101);
  EXPECT_FALSE(std::isfinite(eye0.score));
}
