#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "FaceFit/CLM.h"
#include "ModelWriter.h"
#include "PatchExperts.h"
#include "TestSupport.h"

using FACEFIT::CLM;

namespace {

// A face-like, non-planar shape of seven landmarks (model units), at least
// 1.1 units apart: eyes, nose tip, mouth corners, chin, forehead.
const double kMean[7][3] = {{-1.0, -0.7, 0.3}, {1.0, -0.7, 0.3}, {0.0, 0.1, 1.0}, {-0.8, 0.9, 0.2},
                            {0.8, 0.9, 0.2},   {0.0, 1.7, 0.0},  {0.0, -1.6, 0.1}};
const int kN = 7;
const double kScale = 30;  // pixels per model unit, in the image and in the reference frame
const double kSpot = 1.5;  // spread of the drawn spots and of the templates, pixels
const int kSupport = 9;

double Gauss(double dx, double dy) { return std::exp(-0.5 * (dx * dx + dy * dy) / (kSpot * kSpot)); }

// Builds the model in memory, writes it and reads it back, so the fit runs on
// what the reader made of a model file. Mode 0 opens the mouth, mode 1 widens
// the eyes.
void LoadScene(CLM& clm, int m) {
  CLM model;
  cv::Mat& M = model._shapeModel._M;
  M.create(3 * kN, 1, CV_64F);
  for (int i = 0; i < kN; i++)
    for (int k = 0; k < 3; k++) M.at<double>(i + k * kN) = kMean[i][k];
  cv::Mat& V = model._shapeModel._V;
  V = cv::Mat::zeros(3 * kN, m, CV_64F);
  if (m > 0) {
    V.at<double>(kN + 3, 0) = V.at<double>(kN + 4, 0) = 0.5;
    V.at<double>(kN + 5, 0) = 0.7;
  }
  if (m > 1) {
    V.at<double>(0, 1) = -0.7;
    V.at<double>(1, 1) = 0.7;
  }
  // Eigenvalues large enough that the prior barely biases the fit.
  model._shapeModel._E = cv::Mat(1, m, CV_64F, cv::Scalar(1.0));
  model._refShape.create(2 * kN, 1, CV_64F);
  for (int i = 0; i < kN; i++) {
    model._refShape.at<double>(i) = kScale * kMean[i][0];
    model._refShape.at<double>(i + kN) = kScale * kMean[i][1];
  }
  model._viewCentres = {cv::Mat::zeros(3, 1, CV_64F)};
  model._visibility = {cv::Mat(kN, 1, CV_32S, cv::Scalar(1))};
  // High correlation gives a high response; flat surroundings give almost none.
  const FACEFIT::MPatch expert = testsupport::MakeExpert(
      {testsupport::MakePatch(0, -20, 12, testsupport::CentredSpot(cv::Size(kSupport, kSupport), kSpot))},
      cv::Size(kSupport, kSupport));
  model._experts = {std::vector<FACEFIT::MPatch>(kN, expert)};

  std::stringstream s;
  modelwriter::WriteCLM(s, model);
  clm.Read(s);
}

cv::Mat Params(std::initializer_list<double> values) {
  cv::Mat p(0, 1, CV_64F);
  for (double v : values) p.push_back(v);
  return p;
}

// The first m of the given local parameters.
cv::Mat Locals(int m, double p0, double p1) {
  cv::Mat p(m, 1, CV_64F);
  const double values[2] = {p0, p1};
  for (int k = 0; k < m; k++) p.at<double>(k) = values[k];
  return p;
}

cv::Mat Shape2D(CLM& clm, cv::Mat plocal, cv::Mat pglobl) {
  cv::Mat s(2 * kN, 1, CV_64F);
  clm._shapeModel.CalcShape2D(s, plocal, pglobl);
  return s;
}

// A grey frame with a bright spot at every landmark of `shape`; `moved` shifts
// the spot of one landmark.
cv::Mat Frame(const cv::Mat& shape, int movedLandmark = -1, cv::Point2d moved = {0, 0}) {
  cv::Mat im(200, 200, CV_8U);
  for (int y = 0; y < im.rows; y++)
    for (int x = 0; x < im.cols; x++) {
      double v = 40;
      for (int i = 0; i < kN; i++) {
        const cv::Point2d d = i == movedLandmark ? moved : cv::Point2d(0, 0);
        v += 170 * Gauss(x - shape.at<double>(i) - d.x, y - shape.at<double>(i + kN) - d.y);
      }
      im.at<uchar>(y, x) = cv::saturate_cast<uchar>(v);
    }
  return im;
}

double MaxLandmarkError(const cv::Mat& a, const cv::Mat& b, int skip = -1) {
  double worst = 0;
  for (int i = 0; i < kN; i++)
    if (i != skip)
      worst =
          std::max(worst, std::hypot(a.at<double>(i) - b.at<double>(i), a.at<double>(i + kN) - b.at<double>(i + kN)));
  return worst;
}

struct Scene {
  explicit Scene(int modes) : m(modes) {
    LoadScene(clm, m);
    truth = Shape2D(clm, truePlocal(), truePose());
    frame = Frame(truth);
    Start();
  }
  cv::Mat truePlocal() const { return Locals(m, 0.2, -0.15); }
  cv::Mat truePose() const { return Params({kScale, 0.1, -0.15, 0.08, 100, 95}); }
  // A few pixels off, slightly too large and rotated.
  void Start() {
    clm.plocal = cv::Mat::zeros(m, 1, CV_64F);
    clm.pglobl = Params({kScale * 1.04, 0.1, -0.15, 0.08 + 0.04, 102.5, 93});
  }
  cv::Mat Fitted() { return Shape2D(clm, clm.plocal, clm.pglobl); }

  int m;
  CLM clm;
  cv::Mat truth, frame;
};

std::vector<int> kLost = {11, 9, 7}, kTracked = {7};

}  // namespace

class CLMFit : public testing::TestWithParam<int> {};

TEST_P(CLMFit, BringsTheLandmarksOntoTheSpots) {
  Scene scene(GetParam());
  ASSERT_GT(MaxLandmarkError(scene.Fitted(), scene.truth), 3.0) << "the start must be off";
  scene.clm.Fit(scene.frame, kLost, 10, 3.0, 0.01);
  EXPECT_LT(MaxLandmarkError(scene.Fitted(), scene.truth), 0.5);
  scene.clm.Fit(scene.frame, kTracked, 10, 3.0, 0.01);
  EXPECT_LT(MaxLandmarkError(scene.Fitted(), scene.truth), 0.5);
  if (scene.m > 0) {
    EXPECT_LT(cv::norm(scene.clm.plocal, scene.truePlocal(), cv::NORM_INF), 0.02);
  }
  EXPECT_NEAR(scene.clm.pglobl.at<double>(0), kScale, 0.3);

  // The small maps of the second frame are views into the storage of the first.
  for (int j = 0; j < kN; j++) {
    SCOPED_TRACE(j);
    EXPECT_EQ(scene.clm.respStore_[j].size(), cv::Size(11, 11));
    EXPECT_EQ(scene.clm.respMaps_[j].size(), cv::Size(7, 7));
    EXPECT_EQ(scene.clm.respMaps_[j].data, scene.clm.respStore_[j].data);
    EXPECT_FALSE(scene.clm.respMaps_[j].isContinuous());
    EXPECT_EQ(scene.clm.winStore_[j].size(), cv::Size(11 + kSupport - 1, 11 + kSupport - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CLMFit, testing::Values(0, 1, 2));

namespace {

// Bilinear value of an 8-bit image at (x, y), positions outside clamped to the border.
double Bilinear(const cv::Mat& im, double x, double y) {
  auto at = [&](int r, int c) {
    return (double)im.at<uchar>(std::clamp(r, 0, im.rows - 1), std::clamp(c, 0, im.cols - 1));
  };
  const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
  const double fx = x - x0, fy = y - y0;
  return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
         fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
}

}  // namespace

TEST(CLMFitWindows, AreTheImageSeenInTheReferenceFrame) {
  // Rotated and enlarged against the reference shape, near the frame's edge so
  // that some windows reach past it; the frame is noise, so every pixel tells.
  Scene scene(0);
  cv::randu(scene.frame, 0, 256);
  scene.clm.pglobl = Params({kScale * 1.3, 0, 0, 0.5, 60, 150});
  cv::Mat shape = scene.Fitted();
  double a, b, tx, ty;
  FACEFIT::CalcSimT(scene.clm._refShape, shape, a, b, tx, ty);
  ASSERT_NEAR(std::hypot(a, b), 1.3, 1e-9);

  scene.clm.Fit(scene.frame, kTracked, 0, 3.0, 0.01);
  const int size = 7 + kSupport - 1;
  const double c = (size - 1) / 2.0;
  for (int j = 0; j < kN; j++) {
    SCOPED_TRACE(j);
    const cv::Mat& win = scene.clm.winStore_[j];
    ASSERT_EQ(win.size(), cv::Size(size, size));
    const double xj = (float)shape.at<double>(j), yj = (float)shape.at<double>(j + kN);
    double worst = 0;
    for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) {
        const double expected = Bilinear(scene.frame, xj + a * (x - c) - b * (y - c), yj + b * (x - c) + a * (y - c));
        worst = std::max(worst, std::abs(win.at<float>(y, x) - expected));
      }
    EXPECT_LT(worst, 0.05);
  }
}

TEST(CLMFitVisibility, HiddenLandmarksNeitherSampleNorPull) {
  // The forehead spot is drawn 4 pixels off its place in the shape.
  const int hidden = 6;
  Scene scene(2);
  scene.frame = Frame(scene.truth, hidden, {4, 0});

  scene.clm._visibility[0].at<int>(hidden) = 0;
  scene.clm.Fit(scene.frame, kLost, 10, 3.0, 0.01);
  scene.clm.Fit(scene.frame, kTracked, 10, 3.0, 0.01);
  EXPECT_LT(MaxLandmarkError(scene.Fitted(), scene.truth), 0.5);
  EXPECT_TRUE(scene.clm.winStore_[hidden].empty());
  EXPECT_TRUE(scene.clm.respStore_[hidden].empty());
  EXPECT_TRUE(scene.clm.respMaps_[hidden].empty());

  // A list of another length, even all zero, leaves every landmark visible:
  // the moved spot now pulls the shape.
  scene.Start();
  scene.clm._visibility[0] = cv::Mat::zeros(kN - 1, 1, CV_32S);
  scene.clm.Fit(scene.frame, kLost, 10, 3.0, 0.01);
  scene.clm.Fit(scene.frame, kTracked, 10, 3.0, 0.01);
  for (int j = 0; j < kN; j++) EXPECT_FALSE(scene.clm.respStore_[j].empty()) << j;
  EXPECT_GT(MaxLandmarkError(scene.Fitted(), scene.truth), 0.5);
}

TEST(CLMFitLimits, EmptyWindowListChangesNothing) {
  Scene scene(2);
  const cv::Mat plocal = scene.clm.plocal.clone(), pglobl = scene.clm.pglobl.clone();
  std::vector<int> none;
  scene.clm.Fit(scene.frame, none, 10, 3.0, 0.01);
  EXPECT_TRUE(testsupport::SameBits(scene.clm.plocal, plocal));
  EXPECT_TRUE(testsupport::SameBits(scene.clm.pglobl, pglobl));
  EXPECT_TRUE(scene.clm.winStore_[0].empty());
}

TEST(CLMFitLimits, NoIterationsLeaveThePoseWhereItWas) {
  for (int iterations : {0, -3}) {
    SCOPED_TRACE(iterations);
    Scene scene(2);
    const cv::Mat plocal = scene.clm.plocal.clone(), pglobl = scene.clm.pglobl.clone();
    scene.clm.Fit(scene.frame, kLost, iterations, 3.0, 0.01);
    EXPECT_TRUE(testsupport::SameBits(scene.clm.plocal, plocal));
    EXPECT_LT(cv::norm(scene.clm.pglobl, pglobl, cv::NORM_INF), 1e-9);
  }
}

TEST(CLMFitLimits, ToleranceEndsAPassFromItsSecondIteration) {
  // A huge tolerance ends each pass at the test of its second iteration, so two
  // iterations do exactly what one does; without it, the second one moves on.
  auto fitted = [](int iterations, double tolerance) {
    Scene scene(2);
    scene.clm.Fit(scene.frame, kTracked, iterations, 3.0, tolerance);
    return std::make_pair(scene.clm.plocal.clone(), scene.clm.pglobl.clone());
  };
  const auto one = fitted(1, 1e9), stopped = fitted(2, 1e9), two = fitted(2, 0.0);
  EXPECT_TRUE(testsupport::SameBits(stopped.first, one.first));
  EXPECT_TRUE(testsupport::SameBits(stopped.second, one.second));
  EXPECT_FALSE(testsupport::SameBits(two.second, one.second));
  // One iteration never tests the tolerance: it moves the pose however large it is.
  Scene start(2);
  EXPECT_GT(cv::norm(one.second, start.clm.pglobl, cv::NORM_INF), 0.1);
}

TEST(CLMFitLimits, ClampHoldsTheLocalParameters) {
  Scene scene(2);
  scene.clm.Fit(scene.frame, kLost, 10, 0.0, 0.01);
  EXPECT_EQ(cv::countNonZero(scene.clm.plocal), 0);
  EXPECT_NEAR(scene.clm.pglobl.at<double>(4), 100, 1.0) << "the pose still moves";
}

TEST(CLMFitLimits, RejectsFramesThatAreNotGrey) {
  Scene scene(0);
  std::vector<int> none;
  cv::Mat colour(20, 20, CV_8UC3, cv::Scalar(0)), real(20, 20, CV_32F, cv::Scalar(0));
  EXPECT_DEATH(scene.clm.Fit(colour, none, 10, 3.0, 0.01), testsupport::Literal("im.type() == CV_8U"));
  EXPECT_DEATH(scene.clm.Fit(real, kTracked, 10, 3.0, 0.01), testsupport::Literal("im.type() == CV_8U"));
}

namespace {

// The state Fit leaves before its passes: maps of size w sampled at the
// current shape, here 7 x 7 views into 11 x 11 storage, each holding `map`.
void PrepareMaps(CLM& clm, const cv::Mat& map) {
  clm._shapeModel.CalcShape2D(clm.curShape_, clm.plocal, clm.pglobl);
  clm.curShape_.copyTo(clm.baseShape_);
  for (int i = 0; i < kN; i++) {
    clm.respStore_[i] = cv::Mat(11, 11, CV_64F, cv::Scalar(1e6));
    clm.respMaps_[i] = clm.respStore_[i](cv::Rect(0, 0, 7, 7));
    map.copyTo(clm.respMaps_[i]);
  }
}

cv::Mat Delta(int row, int col) {
  cv::Mat map = cv::Mat::zeros(7, 7, CV_64F);
  map.at<double>(row, col) = 1;
  return map;
}

}  // namespace

TEST(CLMOptimize, MeanShiftFollowsTheResponseMaps) {
  struct Case {
    const char* name;
    cv::Mat map;
    double shiftX, shiftY;
  };
  const Case cases[] = {
      {"all mass in row 1, column 5", Delta(1, 5), 2, -2},
      {"all mass at the centre", Delta(3, 3), 0, 0},
      {"uniform", cv::Mat(7, 7, CV_64F, cv::Scalar(1.0 / 49)), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(2);
    scene.clm.pglobl = Params({kScale, 0, 0, 0, 100, 100});
    PrepareMaps(scene.clm, c.map);
    scene.clm.Optimize(0, 7, 1, 0.0, 3.0, true);
    for (int i = 0; i < kN; i++) {
      EXPECT_NEAR(scene.clm.meanShift_.at<double>(i), c.shiftX, 1e-12);
      EXPECT_NEAR(scene.clm.meanShift_.at<double>(i + kN), c.shiftY, 1e-12);
    }
    // Every landmark sent the same way: the rigid pass translates the face.
    const cv::Mat expected = Params({kScale, 0, 0, 0, 100 + c.shiftX, 100 + c.shiftY});
    EXPECT_LT(cv::norm(scene.clm.pglobl, expected, cv::NORM_INF), 1e-9);
    EXPECT_EQ(cv::countNonZero(scene.clm.plocal), 0) << "the rigid pass moves only the pose";
  }
}

TEST(CLMOptimize, LandmarksWithoutWeightDoNotPull) {
  // Landmark 2 is hidden; landmark 4 has moved so far from where its map was
  // sampled that every kernel weight underflows. Both count as absent.
  Scene scene(2);
  scene.clm.pglobl = Params({kScale, 0, 0, 0, 100, 100});
  PrepareMaps(scene.clm, Delta(1, 5));
  scene.clm._visibility[0].at<int>(2) = 0;
  scene.clm.baseShape_.at<double>(4) -= 1000;
  scene.clm.Optimize(0, 7, 1, 0.0, 3.0, false);
  for (int i = 0; i < kN; i++) {
    SCOPED_TRACE(i);
    const bool absent = i == 2 || i == 4;
    EXPECT_EQ(scene.clm.meanShift_.at<double>(i), absent ? 0 : 2);
    EXPECT_EQ(scene.clm.meanShift_.at<double>(i + kN), absent ? 0 : -2);
    const int nonZero = cv::countNonZero(scene.clm.jacob_.row(i)) + cv::countNonZero(scene.clm.jacob_.row(i + kN));
    EXPECT_EQ(nonZero == 0, absent);
  }
  // The others all say (2, -2), so that is where the face goes.
  const cv::Mat moved = Shape2D(scene.clm, scene.clm.plocal, scene.clm.pglobl);
  cv::Mat expected = scene.clm.baseShape_.clone();
  expected.at<double>(4) += 1000;
  expected.rowRange(0, kN) += 2;
  expected.rowRange(kN, 2 * kN) -= 2;
  EXPECT_LT(MaxLandmarkError(moved, expected), 1e-6);
}

TEST(CLMOptimize, RegularisationPullsLocalParametersTowardZero) {
  // Maps that confirm the current shape: only the prior moves the modes. With
  // equal eigenvalues the step lowers |J x|^2 + r |plocal + x|^2 below its value
  // at x = 0, r |plocal|^2, so the parameters end nearer zero.
  Scene scene(2);
  scene.clm._shapeModel._E.setTo(0.01);
  scene.clm.plocal = Locals(2, 0.3, -0.3);
  scene.clm.pglobl = Params({kScale, 0, 0, 0, 100, 100});
  PrepareMaps(scene.clm, Delta(3, 3));
  scene.clm.Optimize(0, 7, 1, 0.0, 3.0, false);
  EXPECT_LT(cv::norm(scene.clm.plocal), 0.99 * cv::norm(Locals(2, 0.3, -0.3)));
}

TEST(CLMOptimize, NothingToFollowLeavesTheParameters) {
  // Every landmark hidden: the systems cannot be solved and the step is zero.
  Scene scene(2);
  scene.clm.plocal = Locals(2, 0.1, 0.1);
  scene.clm.pglobl = Params({kScale, 0.1, 0.2, 0.3, 100, 100});
  PrepareMaps(scene.clm, Delta(1, 5));
  scene.clm._visibility[0].setTo(0);
  const cv::Mat plocal = scene.clm.plocal.clone(), pglobl = scene.clm.pglobl.clone();
  scene.clm.Optimize(0, 7, 5, 0.01, 3.0, true);
  EXPECT_TRUE(testsupport::SameBits(scene.clm.plocal, plocal));
  EXPECT_LT(cv::norm(scene.clm.pglobl, pglobl, cv::NORM_INF), 1e-12);
}

TEST(CLMOptimize, ShapeChangeEqualToTheToleranceDoesNotEndThePass) {
  // One iteration gives the exact shape change d that the second iteration of
  // a longer pass compares with its tolerance.
  auto prepared = [] {
    auto scene = std::make_unique<Scene>(2);
    scene->clm.pglobl = Params({kScale, 0, 0, 0, 100, 100});
    PrepareMaps(scene->clm, Delta(1, 5));
    return scene;
  };
  auto once = prepared();
  const cv::Mat before = once->Fitted();
  once->clm.Optimize(0, 7, 1, 0.0, 3.0, false);
  const double d = cv::norm(once->Fitted(), before, cv::NORM_L2);
  ASSERT_GT(d, 1.0);

  const struct {
    double tolerance;
    bool ends;
  } cases[] = {{d, false}, {std::nextafter(d, INFINITY), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tolerance);
    auto scene = prepared();
    scene->clm.Optimize(0, 7, 2, c.tolerance, 3.0, false);
    const bool sameAsOnce = testsupport::SameBits(scene->clm.plocal, once->clm.plocal) &&
                            testsupport::SameBits(scene->clm.pglobl, once->clm.pglobl);
    EXPECT_EQ(sameAsOnce, c.ends);
  }
}
