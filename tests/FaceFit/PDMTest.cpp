/*
 * Exercises the point distribution model: reading its basis, eigenvalues and mean from the model
 * text format, the Euler-angle helpers, MetricUpgrade, aligning a 3D shape to 2D points, shape
 * projection, Clamp and CalcParams. Test models come from pdmtest::RandomModel and go through the
 * writer and PDM::Read, so each test reads its model the way the library reads a model file.
 * Shapes are columns holding every x, then every y, then every z for 3D shapes. A pose is the 6x1
 * column scale, pitch, yaw, roll, tx, ty. Death tests match the asserted condition text, so each
 * one pins down the precondition that fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "FaceFit/IO.h"
#include "FaceFit/PDM.h"
#include "ModelWriter.h"
#include "PDMTestModel.h"
#include "TestSupport.h"

using FACEFIT::PDM;
using pdmtest::Column;
using pdmtest::MaxDiff;
using pdmtest::Pose;
using pdmtest::Rotation;
using testsupport::AssertText;
using testsupport::Literal;

//=============================================================================
// Reading

TEST(PDMRead, ReadsTheMatricesAndAllocatesTheWorkMatrices) {
  // Five landmarks and two modes, so the work matrices below are sized from n = 5: shape3D_ has 3
  // * 5 = 15 rows.
  const pdmtest::Model model = pdmtest::RandomModel(5, 2);
  PDM pdm;
  pdmtest::Load(pdm, model);
  // The basis, eigenvalues and mean must come back from the text record unchanged.
  EXPECT_TRUE(testsupport::SameBits(pdm._V, model.V));
  EXPECT_TRUE(testsupport::SameBits(pdm._E, model.E));
  EXPECT_TRUE(testsupport::SameBits(pdm._M, model.M));
  EXPECT_EQ(pdm.nPoints(), 5);
  EXPECT_EQ(pdm.nModes(), 2);
  const struct {
    const char* name;
    const cv::Mat& M;
    int rows, cols;
  } work[] = {{"shape3D_", pdm.shape3D_, 15, 1},
              {"R_", pdm.R_, 3, 3},
              {"P_", pdm.P_, 2, 3},
              {"Px_", pdm.Px_, 2, 3},
              {"Py_", pdm.Py_, 2, 3},
              {"Pz_", pdm.Pz_, 2, 3},
              {"Ra_", pdm.Ra_, 3, 3},
              {"Rb_", pdm.Rb_, 3, 3},
              {"Rab_", pdm.Rab_, 3, 3}};
  // Read allocates every work matrix as doubles: 3x3 for the rotations, 2x3 for the projection
  // matrices and 3n x 1 for the 3D shape, so later calls can write into them without reallocating.
  for (const auto& w : work) {
    EXPECT_EQ(w.M.rows, w.rows) << w.name;
    EXPECT_EQ(w.M.cols, w.cols) << w.name;
    EXPECT_EQ(w.M.type(), CV_64F) << w.name;
  }
}

TEST(PDMRead, WithoutTagStartsAtTheBasisAndStopsAfterTheMean) {
  const pdmtest::Model model = pdmtest::RandomModel(3, 1);
  const std::string record = pdmtest::Record(model);
  // Dropping everything through the first newline removes the type tag, which Read(s, false) does
  // not expect; the trailing 42 shows that Read stops right after the mean and leaves the next
  // token in the stream.
  std::istringstream s(record.substr(record.find('\n') + 1) + " 42");
  PDM pdm;
  pdm.Read(s, false);
  EXPECT_TRUE(testsupport::SameBits(pdm._M, model.M));
  int next = 0;
  s >> next;
  EXPECT_EQ(next, 42);
}

TEST(PDMRead, ModelWithoutModes) {
  PDM pdm;
  // With no modes the basis has zero columns, but the landmark count still comes from the mean: 4
  // landmarks give a 12-row 3D shape.
  pdmtest::Load(pdm, pdmtest::RandomModel(4, 0));
  EXPECT_EQ(pdm.nPoints(), 4);
  EXPECT_EQ(pdm.nModes(), 0);
  EXPECT_EQ(pdm.shape3D_.rows, 12);
}

TEST(PDMReadDeath, WrongTag) {
  // The leading 1 is a type tag other than IO::PDM, and the rest is a consistent basis,
  // eigenvalues and mean, so the tag check alone ends the read.
  std::istringstream s("1 3 1 6 0 0 0 1 1 6 1 3 1 6 0 0 0");
  PDM pdm;
  // The pattern also requires the message to name PDM.cpp and PDM::Read, so a failure raised
  // elsewhere does not pass.
  EXPECT_DEATH(pdm.Read(s), "FaceFit/src/lib/PDM\\.cpp:[0-9]+: .*PDM::Read.*" + AssertText("type == IO::PDM"));
}

TEST(PDMReadDeath, BrokenMatricesEndNamingTheMatrix) {
  // Each record is the tag 0 followed by basis, eigenvalues and mean, each written as rows, cols,
  // OpenCV type code (6 for CV_64F, 5 for CV_32F, 4 for CV_32S) and then the values; each case
  // makes one matrix inconsistent with the others.
  const struct {
    const char* record;
    const char* named;
  } cases[] = {
      {"0  3 1 5 0 0 0  1 1 6 1  3 1 6 0 0 0", "PDM basis"},                      // float basis
      {"0  3 1 6 0 0 0  1 2 6 1 1  3 1 6 0 0 0", "PDM eigenvalues"},              // one eigenvalue too many
      {"0  3 1 6 0 0 0  2 1 6 1 1  3 1 6 0 0 0", "PDM eigenvalues"},              // a column, not a row
      {"0  3 1 6 0 0 0  1 1 4 1  3 1 6 0 0 0", "PDM eigenvalues"},                // int eigenvalues
      {"0  3 1 6 0 0 0  1 1 6 1  6 1 6 0 0 0 0 0 0", "PDM mean shape"},           // more rows than the basis
      {"0  3 1 6 0 0 0  1 1 6 1  3 2 6 0 0 0 0 0 0", "PDM mean shape"},           // two columns
      {"0  3 1 6 0 0 0  1 1 6 1  3 1 5 0 0 0", "PDM mean shape"},                 // float mean
      {"0  4 1 6 0 0 0 0  1 1 6 1  4 1 6 0 0 0 0", "PDM mean shape has 4 rows"},  // not 3 per landmark
  };
  // A fresh PDM per record keeps one case's partial read from affecting the next, and the record
  // is streamed with any failure so the failing case is visible.
  for (const auto& c : cases) {
    std::istringstream s(c.record);
    PDM pdm;
    // The message must contain ERROR( followed by the name of the offending matrix, and it is
    // checked on standard output.
    EXPECT_STDOUT_DEATH(pdm.Read(s), "ERROR\\(.*" + Literal(c.named)) << c.record;
  }
}

//=============================================================================
// Rotations

TEST(Euler2Rot, IsTheProductOfTheElementaryRotations) {
  // The angles cover each axis alone, mixed angles and a roll near a half turn; each must give
  // Rx(pitch) * Ry(yaw) * Rz(roll) to rounding.
  const double angles[][3] = {{0, 0, 0}, {0.3, 0, 0}, {0, -0.4, 0}, {0, 0, 2.5}, {0.7, -1.2, 2.9}, {-3.0, 1.5, -0.1}};
  for (const auto& a : angles) {
    cv::Mat R;
    Euler2Rot(R, a[0], a[1], a[2], true);
    ASSERT_EQ(R.type(), CV_64F);
    EXPECT_LT(MaxDiff(R, Rotation(a[0], a[1], a[2])), 1e-15) << a[0] << " " << a[1] << " " << a[2];
    cv::Mat top;
    // With the last argument false only the top two rows are produced, and they must equal the
    // first two rows of the full matrix, so both forms compute the same values.
    Euler2Rot(top, a[0], a[1], a[2], false);
    ASSERT_EQ(top.rows, 2);
    EXPECT_TRUE(testsupport::SameBits(top, R.rowRange(0, 2).clone()));
  }
  cv::Mat R;
  // Called without the flag, Euler2Rot gives the full 3x3 form.
  Euler2Rot(R, 0, 0, 0);
  EXPECT_EQ(MaxDiff(R, cv::Mat::eye(3, 3, CV_64F)), 0);
}

TEST(Euler2Rot, WritesInPlaceOnlyIntoAThreeByThreeDouble) {
  // The matrix is prefilled with 123 so that any element left unwritten would show up.
  cv::Mat R(3, 3, CV_64F, cv::Scalar(123.0));
  const uchar* data = R.data;
  Euler2Rot(R, 0.2, 0.3, 0.4);
  EXPECT_EQ(R.data, data);
  EXPECT_LT(MaxDiff(R, Rotation(0.2, 0.3, 0.4)), 1e-15);

  // A block of a larger matrix is written through its row stride.
  cv::Mat big(5, 5, CV_64F, cv::Scalar(7.0));
  // The block starts at row 1, column 1 of big, so its data lies one double past the start of row
  // 1.
  cv::Mat block = big(cv::Rect(1, 1, 3, 3));
  Euler2Rot(block, 0.2, 0.3, 0.4);
  EXPECT_EQ(block.data, big.ptr(1) + sizeof(double));
  EXPECT_LT(MaxDiff(block, Rotation(0.2, 0.3, 0.4)), 1e-15);
  // 25 - 9 = 16 elements lie outside the block and must still hold 7.
  EXPECT_EQ(cv::countNonZero(big == 7.0), 16);

  // A wrong size, a float type or an empty matrix is reallocated to a 3x3 double instead of being
  // written in place.
  for (cv::Mat other : {cv::Mat(2, 2, CV_64F), cv::Mat(3, 3, CV_32F), cv::Mat()}) {
    Euler2Rot(other, 0.2, 0.3, 0.4);
    EXPECT_EQ(other.type(), CV_64F);
    EXPECT_LT(MaxDiff(other, Rotation(0.2, 0.3, 0.4)), 1e-15);
  }
}

TEST(Rot2Euler, RecoversTheAnglesInsideTheirRanges) {
  // All angles lie in the ranges Rot2Euler returns, with yaw in [-pi/2, pi/2], so the exact inputs
  // can be expected back; yaw values of -1.5 and 1.5 sit close to that limit.
  const double angles[][3] = {{0, 0, 0},        {0.3, 0, 0},       {0, -0.4, 0},      {0, 0, 2.5},
                              {0.7, -1.2, 2.9}, {-3.0, 1.5, -0.1}, {1.0, -1.5, -3.1}, {-2.0, 0.01, 1.9}};
  for (const auto& a : angles) {
    cv::Mat R = Rotation(a[0], a[1], a[2]);
    // The outputs start at 9 so that a value left unwritten would fail.
    double pitch = 9, yaw = 9, roll = 9;
    Rot2Euler(R, pitch, yaw, roll);
    EXPECT_NEAR(pitch, a[0], 1e-12) << a[0] << " " << a[1] << " " << a[2];
    EXPECT_NEAR(yaw, a[1], 1e-12) << a[0] << " " << a[1] << " " << a[2];
    EXPECT_NEAR(roll, a[2], 1e-12) << a[0] << " " << a[1] << " " << a[2];
  }
}

TEST(Rot2Euler, AnglesOutsideTheRangesStillReproduceTheRotation) {
  // Yaw beyond a quarter turn comes back in [-pi/2, pi/2] with pitch and roll
  // shifted by a half turn; the rotation is the same.
  cv::Mat R = Rotation(0.4, 2.0, -0.3);
  double pitch, yaw, roll;
  Rot2Euler(R, pitch, yaw, roll);
  EXPECT_LE(std::fabs(yaw), CV_PI / 2);
  // Only the rotation is compared, since the returned angle triple differs from the one put in.
  EXPECT_LT(MaxDiff(Rotation(pitch, yaw, roll), R), 1e-12);
}

TEST(Rot2Euler, HalfTurnGivesNonFiniteAngles) {
  // Rotation(0, 0, pi) leaves rounding residue from sin(pi) off the diagonal; overwriting those
  // elements gives exactly diag(-1, -1, 1).
  cv::Mat R = Rotation(0, 0, CV_PI);
  R.at<double>(0, 0) = R.at<double>(1, 1) = -1;  // exact trace -1
  R.at<double>(0, 1) = R.at<double>(1, 0) = 0;
  double pitch, yaw, roll;
  Rot2Euler(R, pitch, yaw, roll);
  // The test pins the outcome that at least one angle is not finite for this input.
  EXPECT_FALSE(std::isfinite(pitch) && std::isfinite(yaw) && std::isfinite(roll));
}

TEST(Rot2Euler, QuarterTurnOfYawStaysFinite) {
  // At a yaw of +-90 degrees rounding can take the sine just past 1.
  for (double lock : {CV_PI / 2, -CV_PI / 2})
    for (double yaw : {lock, std::nextafter(lock, 0.0), std::nextafter(std::nextafter(lock, 0.0), 0.0)})
      for (double pitch = -3.0; pitch < 3.0; pitch += 0.37)
        for (double roll = -3.0; roll < 3.0; roll += 0.29) {
          // Each yaw is the lock angle or one or two nextafter steps toward 0, swept over a grid
          // of pitch and roll; a sine error of about 1e-16 near 1 moves asin by about sqrt(2e-16),
          // roughly 1.4e-8, well inside the 1e-5 tolerance.
          cv::Mat R = Rotation(pitch, yaw, roll);
          double p, y, r;
          Rot2Euler(R, p, y, r);
          ASSERT_TRUE(std::isfinite(y)) << pitch << " " << yaw << " " << roll;
          EXPECT_NEAR(y, lock, 1e-5);  // asin near 1 magnifies the rounding
        }
}

TEST(Rot2Euler, PoseVectorFormsUseOnlyTheAngles) {
  // Euler2Rot(R, p) reads only the angles, elements 1 to 3 of the pose.
  cv::Mat p = Pose(2, 0.1, -0.2, 0.3, 4, 5);
  cv::Mat R;
  Euler2Rot(R, p);
  EXPECT_LT(MaxDiff(R, Rotation(0.1, -0.2, 0.3)), 1e-15);
  // Rot2Euler(R, q) overwrites only the angles; the scale -7 and the translation -8, -9 must stay.
  cv::Mat q = Pose(-7, 9, 9, 9, -8, -9);
  Rot2Euler(R, q);
  EXPECT_LT(MaxDiff(q, Pose(-7, 0.1, -0.2, 0.3, -8, -9)), 1e-12);
}

TEST(RotationDeath, ChecksTheShapes) {
  // Each helper asserts its shape before use: R must be 3x3 and a pose 6x1.
  cv::Mat R23(2, 3, CV_64F, cv::Scalar(0)), R3 = cv::Mat::eye(3, 3, CV_64F), p5(5, 1, CV_64F, cv::Scalar(0));
  double a, b, c;
  EXPECT_DEATH(Rot2Euler(R23, a, b, c), AssertText("(R.rows == 3) && (R.cols == 3)"));
  EXPECT_DEATH(AddOrthRow(R23), AssertText("(R.rows == 3) && (R.cols == 3)"));
  EXPECT_DEATH(Euler2Rot(R3, p5), AssertText("(p.rows == 6) && (p.cols == 1)"));
  EXPECT_DEATH(Rot2Euler(R3, p5), AssertText("(p.rows == 6) && (p.cols == 1)"));

  // Elements of another type would be read or written past their end.
  cv::Mat R3F = cv::Mat::eye(3, 3, CV_32F), p6F(6, 1, CV_32F, cv::Scalar(0));
  EXPECT_DEATH(Rot2Euler(R3F, a, b, c), AssertText("R.type() == CV_64F"));
  EXPECT_DEATH(AddOrthRow(R3F), AssertText("R.type() == CV_64F"));
  EXPECT_DEATH(Euler2Rot(R3, p6F), AssertText("p.type() == CV_64F"));
  EXPECT_DEATH(Rot2Euler(R3, p6F), AssertText("p.type() == CV_64F"));
}

//=============================================================================
// MetricUpgrade

TEST(MetricUpgrade, GivesTheNearestProperRotation) {
  // Q is already a proper rotation, so MetricUpgrade must leave it unchanged to rounding.
  const cv::Mat Q = Rotation(0.5, -0.7, 1.1);
  cv::Mat R = Q.clone();
  MetricUpgrade(R);
  EXPECT_LT(MaxDiff(R, Q), 1e-12);

  // A uniform scale of 3.5 only changes the singular values, which are replaced, so Q comes back.
  R = 3.5 * Q;
  MetricUpgrade(R);
  EXPECT_LT(MaxDiff(R, Q), 1e-12);

  // A reflection of unequal singular values: the smallest direction is flipped,
  // which gives the rotation back.
  R = Q * cv::Mat::diag(Column({3, 2, -1}));
  MetricUpgrade(R);
  EXPECT_LT(MaxDiff(R, Q), 1e-12);

  // Flipping one axis gives determinant -1 with all singular values equal, so no single direction
  // stands out; only a proper orthonormal result, written in place, is required.
  R = Q * cv::Mat::diag(Column({1, -1, 1}));
  const uchar* data = R.data;
  MetricUpgrade(R);
  EXPECT_EQ(R.data, data);
  EXPECT_NEAR(cv::determinant(R), 1.0, 1e-12);
  EXPECT_LT(MaxDiff(R * R.t(), cv::Mat::eye(3, 3, CV_64F)), 1e-12);
}

TEST(MetricUpgradeDeath, NeedsThreeByThree) {
  cv::Mat R(3, 2, CV_64F, cv::Scalar(1));
  EXPECT_DEATH(MetricUpgrade(R), AssertText("(R.rows == 3) && (R.cols == 3)"));
}

//=============================================================================
// Align3Dto2DShapes

TEST(Align3Dto2DShapes, RecoversThePoseOfAProjection) {
  // Ten landmarks, no modes and seed 3: the random, non-planar mean is used directly as the 3D
  // shape.
  const pdmtest::Model model = pdmtest::RandomModel(10, 0, 3);
  // The poses include unit scale at the origin, large translations and angles near the edges of
  // their ranges; all angles lie in the returned ranges, so they can be compared directly.
  const cv::Mat poses[] = {Pose(1, 0, 0, 0, 0, 0), Pose(2.5, 0.3, -0.5, 0.9, 120, -40),
                           Pose(0.4, -2.8, 1.4, -3.0, -5, 300), Pose(7, 1.5, 0.2, 2.0, 0.5, 0.25)};
  for (const cv::Mat& pose : poses) {
    cv::Mat s3D = model.M.clone();
    cv::Mat s2D = pdmtest::Project(s3D, pose);
    // The copies check that Align3Dto2DShapes leaves both input shapes untouched.
    const cv::Mat s2Dbefore = s2D.clone(), s3Dbefore = s3D.clone();
    double scale, pitch, yaw, roll, x, y;
    Align3Dto2DShapes(scale, pitch, yaw, roll, x, y, s2D, s3D);
    EXPECT_NEAR(scale, pose.at<double>(0), 1e-9);
    EXPECT_LT(MaxDiff(Rotation(pitch, yaw, roll), Rotation(pose.at<double>(1), pose.at<double>(2), pose.at<double>(3))),
              1e-9);
    EXPECT_NEAR(pitch, pose.at<double>(1), 1e-9);
    EXPECT_NEAR(yaw, pose.at<double>(2), 1e-9);
    EXPECT_NEAR(roll, pose.at<double>(3), 1e-9);
    // Translation is checked to 1e-8 rather than 1e-9 because its values reach the hundreds.
    EXPECT_NEAR(x, pose.at<double>(4), 1e-8);
    EXPECT_NEAR(y, pose.at<double>(5), 1e-8);
    EXPECT_TRUE(testsupport::SameBits(s2D, s2Dbefore));
    EXPECT_TRUE(testsupport::SameBits(s3D, s3Dbefore));
  }
}

// With the 3D centroid exactly at the origin the translation is the 2D
// centroid itself: the column sums divided by the landmark count, to the bit.
TEST(Align3Dto2DShapes, TranslationOfACentredShapeIsTheMeanOfThePoints) {
  // Three points, their negatives and the origin put the 3D centroid exactly at zero, which is why
  // n = 7.
  const double half[3][3] = {{3, 1, -2}, {-1, 4, 2.5}, {2, -3, 5}};
  const int n = 7;
  cv::Mat s3D(3 * n, 1, CV_64F, cv::Scalar(0));  // +p, -p for three points, then the origin
  for (int k = 0; k < 3; k++)
    for (int d = 0; d < 3; d++) {
      // Coordinate d of landmark i sits at d * n + i; for k = 1 and d = 2, index 16 gets 2.5 and
      // index 17 gets -2.5, while landmark 6 keeps its zeros.
      s3D.at<double>(d * n + 2 * k) = half[k][d];
      s3D.at<double>(d * n + 2 * k + 1) = -half[k][d];
    }
  cv::RNG rng(3);
  for (int trial = 0; trial < 20; trial++) {
    cv::Mat s2D(2 * n, 1, CV_64F);
    // Random 2D points in [-300, 300] need not be a projection of s3D; the translation is their
    // centroid regardless.
    rng.fill(s2D, cv::RNG::UNIFORM, -300.0, 300.0);
    double sumX = 0, sumY = 0;
    for (int i = 0; i < n; i++) {
      sumX += s2D.at<double>(i);
      sumY += s2D.at<double>(n + i);
    }
    double scale, pitch, yaw, roll, x, y;
    Align3Dto2DShapes(scale, pitch, yaw, roll, x, y, s2D, s3D);
    EXPECT_EQ(x, sumX / n) << "trial " << trial;
    EXPECT_EQ(y, sumY / n) << "trial " << trial;
  }
}

TEST(Align3Dto2DShapesDeath, ChecksTheShapes) {
  // s2D has 8 rows, so 4 landmarks, which needs a 12-row s3D rather than 9; wide fails on its
  // column count.
  cv::Mat s2D(8, 1, CV_64F, cv::Scalar(0)), s3D(9, 1, CV_64F, cv::Scalar(0)), wide(8, 2, CV_64F);
  double a, b, c, d, e, f;
  const char* cond = "(s2D.cols == 1) && (s3D.rows == 3*(s2D.rows/2)) && (s3D.cols == 1)";
  EXPECT_DEATH(Align3Dto2DShapes(a, b, c, d, e, f, s2D, s3D), Literal(cond));
  EXPECT_DEATH(Align3Dto2DShapes(a, b, c, d, e, f, wide, s3D), Literal(cond));
}

//=============================================================================
// Shapes, Identity and Clamp

using PDMShape = pdmtest::PDMFixture;

// The fixture model has n = 8 landmarks and m = 3 modes; Identity must overwrite plocal in place
// with zeros and set pglobl to unit scale with zero angles and translation.
TEST_F(PDMShape, IdentityProjectsTheMeanShapesXAndY) {
  cv::Mat plocal(m, 1, CV_64F, cv::Scalar(5)), pglobl(6, 1, CV_64F, cv::Scalar(5));
  const uchar* data = plocal.data;
  pdm.Identity(plocal, pglobl);
  EXPECT_EQ(plocal.data, data);
  EXPECT_EQ(cv::countNonZero(plocal), 0);
  EXPECT_TRUE(testsupport::SameBits(pglobl, Pose(1, 0, 0, 0, 0, 0)));

  // At identity the 2D shape is the mean's first 2n rows: every x, then every y.
  cv::Mat s(2 * n, 1, CV_64F);
  pdm.CalcShape2D(s, plocal, pglobl);
  EXPECT_TRUE(testsupport::SameBits(s, model.M.rowRange(0, 2 * n)));
}

TEST_F(PDMShape, ProjectsTheDeformedShapeInPlace) {
  // Three locals for the fixture's three modes, and a pose whose angles all lie inside their
  // ranges.
  cv::Mat plocal = Column({3, -2, 1.5});
  const cv::Mat pose = Pose(1.7, 0.4, -0.6, 2.2, 150, 90);
  cv::Mat pglobl = pose.clone();
  // The 3D shape is the mean plus the basis times the locals.
  const cv::Mat expected3D = model.M + model.V * plocal;

  cv::Mat s3D(3 * n, 1, CV_64F);
  const uchar* data = s3D.data;
  pdm.CalcShape3D(s3D, plocal);
  EXPECT_EQ(s3D.data, data);
  EXPECT_LT(MaxDiff(s3D, expected3D), 1e-12);

  cv::Mat s(2 * n, 1, CV_64F);
  data = s.data;
  // After CalcShape2D, shape3D_ holds the deformed 3D shape and R_ the pose rotation, both written
  // in their existing buffers.
  const uchar* shape3D = pdm.shape3D_.data;
  const uchar* R = pdm.R_.data;
  pdm.CalcShape2D(s, plocal, pglobl);
  EXPECT_EQ(s.data, data);
  EXPECT_EQ(pdm.shape3D_.data, shape3D);
  EXPECT_EQ(pdm.R_.data, R);
  EXPECT_LT(MaxDiff(s, pdmtest::Project(expected3D, pose)), 1e-10);
  EXPECT_LT(MaxDiff(pdm.shape3D_, expected3D), 1e-12);
  EXPECT_LT(MaxDiff(pdm.R_, Rotation(0.4, -0.6, 2.2)), 1e-15);
  // The pose is only read.
  EXPECT_TRUE(testsupport::SameBits(pglobl, pose));

  // An output of the wrong size comes back as 2n x 1.
  cv::Mat other(3 * n, 1, CV_64F);
  pdm.CalcShape2D(other, plocal, pglobl);
  EXPECT_TRUE(testsupport::SameBits(other, s));
}

TEST_F(PDMShape, BadArgumentsEnd) {
  cv::Mat plocal(m, 1, CV_64F, cv::Scalar(0)), pglobl = Pose(1, 0, 0, 0, 0, 0);
  // An empty matrix has type CV_8U, so it fails the type check before any size is looked at.
  cv::Mat s2(2 * n, 1, CV_64F), s3(3 * n, 1, CV_64F), empty;
  cv::Mat plocalF(m, 1, CV_32F, cv::Scalar(0)), plocalShort(m - 1, 1, CV_64F, cv::Scalar(0));
  cv::Mat pglobl5(5, 1, CV_64F, cv::Scalar(1)), pglobl6F(6, 1, CV_32F, cv::Scalar(1));
  const char* types2D = "(s.type() == CV_64F) && (plocal.type() == CV_64F) && (pglobl.type() == CV_64F)";
  const char* types3D = "(s.type() == CV_64F) && (plocal.type() == CV_64F)";
  const char* plocalSize = "(plocal.rows == _E.cols) && (plocal.cols == 1)";
  EXPECT_DEATH(pdm.CalcShape2D(empty, plocal, pglobl), AssertText(types2D));
  EXPECT_DEATH(pdm.CalcShape2D(s2, plocalF, pglobl), AssertText(types2D));
  EXPECT_DEATH(pdm.CalcShape2D(s2, plocal, pglobl6F), AssertText(types2D));
  EXPECT_DEATH(pdm.CalcShape2D(s2, plocalShort, pglobl), AssertText(plocalSize));
  EXPECT_DEATH(pdm.CalcShape2D(s2, plocal, pglobl5), AssertText("(pglobl.rows == 6) && (pglobl.cols == 1)"));
  EXPECT_DEATH(pdm.CalcShape3D(empty, plocal), AssertText(types3D));
  // CalcShape3D does not reallocate its output: a 2n-row s fails the row check, unlike with
  // CalcShape2D.
  EXPECT_DEATH(pdm.CalcShape3D(s2, plocal), AssertText("(s.rows == _M.rows) && (s.cols == 1)"));
  EXPECT_DEATH(pdm.CalcShape3D(s3, plocalShort), AssertText(plocalSize));
}

TEST_F(PDMShape, ClampLimitsEachModeToItsOwnDeviations) {
  // Limits at c = 2: 2 * sqrt(100, 25, 11.11...) = 20, 10, 6.67.
  const double limit2 = 2 * std::sqrt(100.0 / 9);
  // With c = 0 every limit is 0; the expected -0.0 for -2 shows that the limit carries the mode's
  // own sign.
  const struct {
    double c;
    cv::Mat in, out;
  } cases[] = {
      {2, Column({20, -10, limit2}), Column({20, -10, limit2})},   // at the limit: kept
      {2, Column({20.5, -10.5, 1e9}), Column({20, -10, limit2})},  // beyond: the limit, own sign
      {2, Column({-25, 11, -7}), Column({-20, 10, -limit2})},
      {2, Column({NAN, 3, -4}), Column({NAN, 3, -4})},     // not a number: left alone
      {0, Column({1e-300, -2, 0}), Column({0, -0.0, 0})},  // c = 0 zeros every mode
  };
  for (const auto& c : cases) {
    cv::Mat p = c.in.clone();
    const uchar* data = p.data;
    // Clamp writes in place, so p's buffer must not change.
    pdm.Clamp(p, c.c);
    EXPECT_EQ(p.data, data);
    EXPECT_TRUE(testsupport::SameBits(p, c.out)) << c.in.t();
  }
}

TEST_F(PDMShape, ClampChecksItsArgument) {
  // p must be an m x 1 double column, where m is the eigenvalues' column count.
  const char* cond = "(p.rows == _E.cols) && (p.cols == 1) && (p.type() == CV_64F)";
  cv::Mat shortP(m - 1, 1, CV_64F, cv::Scalar(0)), floatP(m, 1, CV_32F, cv::Scalar(0));
  EXPECT_DEATH(pdm.Clamp(shortP, 3), AssertText(cond));
  EXPECT_DEATH(pdm.Clamp(floatP, 3), AssertText(cond));
}

//=============================================================================
// CalcParams

TEST_F(PDMShape, CalcParamsOfARigidProjectionGivesZeroLocalsAndThePose) {
  // Shapes projected from zero locals must come back as zero locals and the same pose; the third
  // pose has angles near the edges of their ranges.
  const cv::Mat poses[] = {Pose(1, 0, 0, 0, 0, 0), Pose(3.2, 0.3, -0.5, 0.9, 320, 240),
                           Pose(0.8, -2.5, 1.2, 3.0, -10, 60)};
  for (const cv::Mat& pose : poses) {
    cv::Mat zero(m, 1, CV_64F, cv::Scalar(0)), p = pose.clone(), s(2 * n, 1, CV_64F);
    pdm.CalcShape2D(s, zero, p);
    cv::Mat plocal, pglobl;
    // The empty plocal and pglobl are allocated by CalcParams with m and 6 rows.
    pdm.CalcParams(s, plocal, pglobl);
    ASSERT_EQ(plocal.rows, m);
    ASSERT_EQ(pglobl.rows, 6);
    EXPECT_LT(cv::norm(plocal), 1e-8) << pose.t();
    EXPECT_LT(MaxDiff(pglobl, pose), 1e-8) << pose.t();
  }
}

// Enough landmarks that the modes are not confused with a change of pose.
TEST(PDMCalcParams, RecoversLocalsAndPoseWithAnOrthonormalBasis) {
  // 20 landmarks give 40 equations against 6 pose and 5 local unknowns.
  const int n = 20, m = 5;
  const pdmtest::Model model = pdmtest::RandomModel(n, m, 5);
  PDM pdm;
  pdmtest::Load(pdm, model);
  cv::RNG rng(11);
  for (int trial = 0; trial < 8; trial++) {
    cv::Mat plocalTrue(m, 1, CV_64F);
    // Each local is drawn within two standard deviations, the square root of its eigenvalue: for
    // mode 0, E = 100, so the range is [-20, 20].
    for (int k = 0; k < m; k++) plocalTrue.at<double>(k) = rng.uniform(-2.0, 2.0) * std::sqrt(model.E.at<double>(k));
    const cv::Mat pose = Pose(rng.uniform(0.5, 4.0), rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0),
                              rng.uniform(-3.0, 3.0), rng.uniform(-100.0, 400.0), rng.uniform(-100.0, 400.0));
    cv::Mat s(2 * n, 1, CV_64F), p = pose.clone();
    pdm.CalcShape2D(s, plocalTrue, p);
    const cv::Mat sBefore = s.clone();

    // Outputs already of the right size are written in place; the old pose is ignored.
    cv::Mat plocal(m, 1, CV_64F, cv::Scalar(99)), pglobl(6, 1, CV_64F, cv::Scalar(NAN));
    // A NaN starting pose that took part in the fit would spoil the result, so a close match shows
    // it is ignored.
    const uchar* plocalData = plocal.data;
    const uchar* pgloblData = pglobl.data;
    pdm.CalcParams(s, plocal, pglobl);
    EXPECT_EQ(plocal.data, plocalData);
    EXPECT_EQ(pglobl.data, pgloblData);
    EXPECT_TRUE(testsupport::SameBits(s, sBefore));
    // The locals and translation get looser tolerances than the angles, and the scale is compared
    // relative to its own size.
    EXPECT_LT(MaxDiff(plocal, plocalTrue), 1e-4) << "trial " << trial;
    EXPECT_LT(MaxDiff(pglobl.rowRange(1, 4), pose.rowRange(1, 4)), 1e-6) << "trial " << trial;
    EXPECT_NEAR(pglobl.at<double>(0), pose.at<double>(0), 1e-6 * pose.at<double>(0)) << "trial " << trial;
    EXPECT_NEAR(pglobl.at<double>(4), pose.at<double>(4), 1e-4) << "trial " << trial;
    EXPECT_NEAR(pglobl.at<double>(5), pose.at<double>(5), 1e-4) << "trial " << trial;
  }
}

// With no modes CalcParams fits only the pose, and plocal comes back with zero rows.
TEST(PDMCalcParams, ModelWithoutModesGivesThePose) {
  const int n = 6;
  PDM pdm;
  pdmtest::Load(pdm, pdmtest::RandomModel(n, 0));
  // none is a 0x1 double column, matching the zero columns of _E.
  cv::Mat none(0, 1, CV_64F), pose = Pose(1.8, 0.3, -0.2, 0.6, 40, 70), s(2 * n, 1, CV_64F);
  pdm.CalcShape2D(s, none, pose);
  cv::Mat plocal, pglobl;
  pdm.CalcParams(s, plocal, pglobl);
  EXPECT_EQ(plocal.rows, 0);
  EXPECT_LT(MaxDiff(pglobl, pose), 1e-9);
}

TEST_F(PDMShape, CalcParamsChecksTheShape) {
  // s must be a 2n x 1 double column; a 3n-row shape or a float one fails.
  const char* cond = "(s.type() == CV_64F) && (s.rows == 2 * n) && (s.cols == 1)";
  cv::Mat plocal, pglobl;
  cv::Mat wrongRows(3 * n, 1, CV_64F, cv::Scalar(0)), floats(2 * n, 1, CV_32F, cv::Scalar(0));
  EXPECT_DEATH(pdm.CalcParams(wrongRows, plocal, pglobl), AssertText(cond));
  EXPECT_DEATH(pdm.CalcParams(floats, plocal, pglobl), AssertText(cond));
}
