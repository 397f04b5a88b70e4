/*
 * Tests the fitting side of the PDM: the Jacobians of the projected 2D shape with respect to the
 * pose and local parameters, CalcReferenceUpdate, which applies a step to those parameters, and
 * ApplySimT, which folds a 2D similarity into the pose. The central check is that each Jacobian
 * column equals a central difference of the shape under CalcReferenceUpdate, so a fit's
 * linearisation agrees with its update. A step dp is a 6 + m column: scale, three rotation
 * elements, tx, ty, then the m locals. A last test runs every operation in turn and checks that
 * none reallocates the model's work matrices.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FaceFit/PDM.h"
#include "PDMTestModel.h"
#include "TestSupport.h"

using FACEFIT::PDM;
using pdmtest::Column;
using pdmtest::MaxDiff;
using pdmtest::Pose;
using pdmtest::Rotation;
using testsupport::AssertText;

namespace {

// Adds a fixed locals vector and a pose, with all angles inside their ranges, to the shape-model
// fixture.
class PDMUpdate : public pdmtest::PDMFixture {
 protected:
  // Clones its inputs so that CalcShape2D cannot alter the caller's vectors, and returns the shape
  // as a fresh 2n x 1 column.
  cv::Mat Shape2D(const cv::Mat& plocal, const cv::Mat& pglobl) {
    cv::Mat p = plocal.clone(), g = pglobl.clone(), s(2 * n, 1, CV_64F);
    pdm.CalcShape2D(s, p, g);
    return s;
  }
  cv::Mat plocal = Column({4, -3, 1});
  cv::Mat pglobl = Pose(2.3, 0.4, -0.7, 1.9, 160, 120);
};

}  // namespace

//=============================================================================
// Jacobians

TEST_F(PDMUpdate, JacobianAtIdentityHoldsTheMeanShape) {
  // At zero locals and the identity pose the shape is the mean, and a small rotation w moves a
  // point p by w x p.
  cv::Mat zero(m, 1, CV_64F, cv::Scalar(0)), identity = Pose(1, 0, 0, 0, 0, 0);
  cv::Mat J(2 * n, 6 + m, CV_64F);
  pdm.CalcJacob(zero, identity, J);
  for (int i = 0; i < n; i++) {
    const double X = model.M.at<double>(i), Y = model.M.at<double>(n + i), Z = model.M.at<double>(2 * n + i);
    // The x row is (X, 0, Z, -Y, 1, 0): scale gives X, pitch does not move x, yaw gives Z, roll
    // gives -Y and tx adds 1.
    cv::Mat rowX = (cv::Mat_<double>(1, 6) << X, 0, Z, -Y, 1, 0);
    // Likewise y gets Y from scale, -Z from pitch, nothing from yaw, X from roll and 1 from ty.
    cv::Mat rowY = (cv::Mat_<double>(1, 6) << Y, -Z, 0, X, 0, 1);
    EXPECT_LT(MaxDiff(J.row(i).colRange(0, 6), rowX), 1e-12) << "landmark " << i;
    EXPECT_LT(MaxDiff(J.row(n + i).colRange(0, 6), rowY), 1e-12) << "landmark " << i;
    for (int j = 0; j < m; j++) {
      // The local columns are the x and y rows of the basis.
      EXPECT_NEAR(J.at<double>(i, 6 + j), model.V.at<double>(i, j), 1e-15);
      EXPECT_NEAR(J.at<double>(n + i, 6 + j), model.V.at<double>(n + i, j), 1e-15);
    }
  }
}

// Each column is the derivative of the projected shape under the step that
// CalcReferenceUpdate applies, so the fit's linearisation matches its update.
TEST_F(PDMUpdate, JacobianMatchesCentralDifferencesOfTheUpdate) {
  // Three poses, the second and third with angles near the limits of their ranges.
  const cv::Mat poses[] = {pglobl, Pose(0.7, -1.1, 0.5, -2.8, -30, 400), Pose(5, 2.9, 1.3, 0.2, 0, 0)};
  for (const cv::Mat& pose : poses) {
    cv::Mat p = plocal.clone(), g = pose.clone();
    cv::Mat J(2 * n, 6 + m, CV_64F);
    pdm.CalcJacob(p, g, J);
    // A step of 1e-6 keeps the central difference's truncation error near h squared while keeping
    // rounding small.
    const double h = 1e-6;
    for (int k = 0; k < 6 + m; k++) {
      cv::Mat shapes[2];
      for (int side = 0; side < 2; side++) {
        cv::Mat dp(6 + m, 1, CV_64F, cv::Scalar(0));
        dp.at<double>(k) = side == 0 ? h : -h;
        cv::Mat pl = plocal.clone(), pg = pose.clone();
        pdm.CalcReferenceUpdate(dp, pl, pg);
        shapes[side] = Shape2D(pl, pg);
      }
      const cv::Mat numeric = (shapes[0] - shapes[1]) / (2 * h);
      // The error is divided by max(1, the column's largest value), so large columns are judged
      // relatively and small ones absolutely.
      const double size = std::max(1.0, cv::norm(numeric, cv::NORM_INF));
      EXPECT_LT(MaxDiff(J.col(k), numeric) / size, 1e-6) << "column " << k << " at " << pose.t();
    }

    // The rigid form is the first six columns of the full one.
    cv::Mat rigid(2 * n, 6, CV_64F);
    // CalcRigidJacob must produce exactly the first six columns of CalcJacob.
    pdm.CalcRigidJacob(p, g, rigid);
    EXPECT_TRUE(testsupport::SameBits(rigid, J.colRange(0, 6).clone()));
  }
}

TEST_F(PDMUpdate, RigidJacobianIntoAViewLeavesTheOtherColumns) {
  // The matrix is prefilled with -77 so that any write outside the first six columns would show.
  cv::Mat full(2 * n, 6 + m, CV_64F, cv::Scalar(-77));
  const uchar* data = full.data;
  // The colRange view is written through its row stride, and the matrix buffer is not replaced.
  pdm.CalcRigidJacob(plocal, pglobl, full.colRange(0, 6));
  EXPECT_EQ(full.data, data);
  EXPECT_EQ(cv::countNonZero(full.colRange(6, 6 + m) != -77), 0);

  cv::Mat J(2 * n, 6 + m, CV_64F);
  pdm.CalcJacob(plocal, pglobl, J);
  // The view's values must equal the rigid columns of the full Jacobian.
  EXPECT_TRUE(testsupport::SameBits(full.colRange(0, 6).clone(), J.colRange(0, 6).clone()));
}

TEST(PDMJacobian, WithoutModesBothFormsAgree) {
  PDM pdm;
  // Six landmarks and no modes make both Jacobians 12 x 6; prefilling with 1 and 2 shows that
  // every element is written.
  pdmtest::Load(pdm, pdmtest::RandomModel(6, 0));
  cv::Mat plocal(0, 1, CV_64F), pglobl = Pose(1.5, 0.2, 0.3, -0.4, 10, 20);
  cv::Mat rigid(12, 6, CV_64F, cv::Scalar(1)), full(12, 6, CV_64F, cv::Scalar(2));
  pdm.CalcRigidJacob(plocal, pglobl, rigid);
  pdm.CalcJacob(plocal, pglobl, full);
  EXPECT_TRUE(testsupport::SameBits(rigid, full));
}

TEST_F(PDMUpdate, JacobiansCheckTheirArguments) {
  cv::Mat shortLocal(m - 1, 1, CV_64F, cv::Scalar(0)), pose5(5, 1, CV_64F, cv::Scalar(1));
  cv::Mat rigid(2 * n, 6, CV_64F), full(2 * n, 6 + m, CV_64F), shortRows(2 * n - 1, 6, CV_64F);
  // CalcRigidJacob needs exactly 6 columns, so passing the 6 + m full matrix fails, as does a
  // short row count.
  const char* rigidCond =
      "(plocal.rows == m) && (plocal.cols == 1) && (pglobl.rows == 6) && (pglobl.cols == 1) && "
      "(Jacob.rows == 2*n) && (Jacob.cols == 6)";
  const char* fullCond =
      "(plocal.rows == m) && (plocal.cols == 1) && (pglobl.rows == 6) && (pglobl.cols == 1) && "
      "(Jacob.rows == 2*n) && (Jacob.cols == 6+m)";
  EXPECT_DEATH(pdm.CalcRigidJacob(shortLocal, pglobl, rigid), AssertText(rigidCond));
  EXPECT_DEATH(pdm.CalcRigidJacob(plocal, pose5, rigid), AssertText(rigidCond));
  EXPECT_DEATH(pdm.CalcRigidJacob(plocal, pglobl, full), AssertText(rigidCond));
  EXPECT_DEATH(pdm.CalcRigidJacob(plocal, pglobl, shortRows), AssertText(rigidCond));
  EXPECT_DEATH(pdm.CalcJacob(plocal, pglobl, rigid), AssertText(fullCond));
  EXPECT_DEATH(pdm.CalcJacob(shortLocal, pglobl, full), AssertText(fullCond));

  // Elements of another type would be written past the end of each row.
  const char* typeCond = "(Jacob.type() == CV_64F) && (pglobl.type() == CV_64F)";
  // Each function checks the Jacobian and pose types together, so a float pose fails as well.
  cv::Mat floatRigid(2 * n, 6, CV_32F), floatFull(2 * n, 6 + m, CV_32F);
  cv::Mat floatPose(6, 1, CV_32F, cv::Scalar(1));
  EXPECT_DEATH(pdm.CalcRigidJacob(plocal, pglobl, floatRigid), AssertText(typeCond));
  EXPECT_DEATH(pdm.CalcJacob(plocal, pglobl, floatFull), AssertText(typeCond));
  EXPECT_DEATH(pdm.CalcJacob(plocal, floatPose, full), AssertText(typeCond));
}

//=============================================================================
// CalcReferenceUpdate

TEST_F(PDMUpdate, UpdateAddsScaleTranslationAndLocalSteps) {
  // Elements 0, 4 and 5 add to scale and translation, and elements 6 to 8 to the locals: 2.3 + 0.5
  // = 2.8, 160 - 3 = 157, 120 + 7 = 127, and (4, -3, 1) + (0.25, -1, 2) = (4.25, -4, 3).
  cv::Mat dp = Column({0.5, 0, 0, 0, -3, 7, 0.25, -1, 2});
  cv::Mat pl = plocal.clone(), pg = pglobl.clone();
  pdm.CalcReferenceUpdate(dp, pl, pg);
  EXPECT_LT(MaxDiff(pl, Column({4.25, -4, 3})), 1e-15);
  EXPECT_DOUBLE_EQ(pg.at<double>(0), 2.8);
  EXPECT_DOUBLE_EQ(pg.at<double>(4), 157);
  EXPECT_DOUBLE_EQ(pg.at<double>(5), 127);
  EXPECT_LT(MaxDiff(pg.rowRange(1, 4), pglobl.rowRange(1, 4)), 1e-12);

  // A zero step keeps everything, the angles up to rounding.
  cv::Mat zero(6 + m, 1, CV_64F, cv::Scalar(0));
  pl = plocal.clone();
  pg = pglobl.clone();
  pdm.CalcReferenceUpdate(zero, pl, pg);
  EXPECT_TRUE(testsupport::SameBits(pl, plocal));
  // Scale and translation must be exact after a zero step, while the angles are only held to a
  // tolerance.
  EXPECT_EQ(pg.at<double>(0), pglobl.at<double>(0));
  EXPECT_EQ(pg.at<double>(4), pglobl.at<double>(4));
  EXPECT_EQ(pg.at<double>(5), pglobl.at<double>(5));
  EXPECT_LT(MaxDiff(pg, pglobl), 1e-12);
}

TEST_F(PDMUpdate, RotationStepsAreSmallRotationsComposedOnTheRight) {
  const double d = 0.3;
  const struct {
    double pitch;  // starting pitch; yaw and roll start at 0
    int element;   // step element 1, 2 or 3 set to d
    double pitchOut, yawOut, rollOut;
  } cases[] = {
      {0, 1, std::atan(d), 0, 0},
      {0, 2, 0, std::atan(d), 0},
      {0, 3, 0, 0, std::atan(d)},
      // About the model's own z axis: acting on the left would tilt the yaw.
      {0.8, 3, 0.8, 0, std::atan(d)},
  };
  for (const auto& c : cases) {
    cv::Mat dp(6 + m, 1, CV_64F, cv::Scalar(0));
    // Yaw and roll start at zero, so the only angle that changes is the one named by the element.
    dp.at<double>(c.element) = d;
    cv::Mat pl = plocal.clone(), pg = Pose(2, c.pitch, 0, 0, 5, 6);
    pdm.CalcReferenceUpdate(dp, pl, pg);
    EXPECT_LT(MaxDiff(pg, Pose(2, c.pitchOut, c.yawOut, c.rollOut, 5, 6)), 1e-12)
        << "pitch " << c.pitch << " element " << c.element;
    // Rotation steps leave the locals untouched.
    EXPECT_TRUE(testsupport::SameBits(pl, plocal));
  }

  // A general step: R(before) * nearest rotation of (I + [w]x).
  cv::Mat dp = Column({0, 0.05, -0.2, 0.1, 0, 0, 0, 0, 0});
  cv::Mat pl = plocal.clone(), pg = pglobl.clone();
  pdm.CalcReferenceUpdate(dp, pl, pg);
  // I + [w]x for w = (0.05, -0.2, 0.1): element (0,1) is -wz = -0.1, (0,2) is wy = -0.2 and (1,2)
  // is -wx = -0.05, and the lower triangle holds their negations.
  cv::Mat step = (cv::Mat_<double>(3, 3) << 1, -0.1, -0.2, 0.1, 1, -0.05, 0.2, 0.05, 1);
  MetricUpgrade(step);
  // The step is composed on the right of the starting rotation.
  const cv::Mat expected = Rotation(pglobl.at<double>(1), pglobl.at<double>(2), pglobl.at<double>(3)) * step;
  EXPECT_LT(MaxDiff(Rotation(pg.at<double>(1), pg.at<double>(2), pg.at<double>(3)), expected), 1e-12);
}

TEST_F(PDMUpdate, UpdateChecksEverythingBeforeWriting) {
  cv::Mat shortStep(5 + m, 1, CV_64F, cv::Scalar(0)), step(6 + m, 1, CV_64F, cv::Scalar(0));
  // The step's size is checked first, under its own condition.
  EXPECT_DEATH(pdm.CalcReferenceUpdate(shortStep, plocal, pglobl),
               AssertText("(dp.rows == 6+_V.cols) && (dp.cols == 1)"));

  // A short pose or parameter vector would be written past its end.
  const char* cond =
      "(dp.type() == CV_64F) && (plocal.rows == _V.cols) && (plocal.cols == 1) && (plocal.type() == CV_64F) && "
      "(pglobl.rows == 6) && (pglobl.cols == 1) && (pglobl.type() == CV_64F)";
  // A 4-row pose, an (m - 1)-row locals vector and a float step each fail the combined check.
  cv::Mat pose4(4, 1, CV_64F, cv::Scalar(1)), shortLocal(m - 1, 1, CV_64F, cv::Scalar(0));
  cv::Mat floatStep(6 + m, 1, CV_32F, cv::Scalar(0));
  EXPECT_DEATH(pdm.CalcReferenceUpdate(step, plocal, pose4), AssertText(cond));
  EXPECT_DEATH(pdm.CalcReferenceUpdate(step, shortLocal, pglobl), AssertText(cond));
  EXPECT_DEATH(pdm.CalcReferenceUpdate(floatStep, plocal, pglobl), AssertText(cond));
}

//=============================================================================
// ApplySimT

TEST_F(PDMUpdate, SimilarityMovesTheProjectedShapeLikeItsPoints) {
  // Each similarity maps a point (x, y) to (a x - b y + tx, b x + a y + ty); the cases include
  // negative a, turns past a quarter and a pure translation.
  const double sims[][4] = {{1, 0, 0, 0},      {1, 0, 25, -14},       {0.8, 0.3, -40, 12},
                            {-1.2, 0.5, 3, 4}, {0.2, -1.9, 100, 200}, {-0.6, -0.6, 0, 0}};
  for (const auto& t : sims) {
    const cv::Mat before = Shape2D(plocal, pglobl);
    cv::Mat pg = pglobl.clone();
    pdm.ApplySimT(t[0], t[1], t[2], t[3], pg);
    const cv::Mat after = Shape2D(plocal, pg);
    cv::Mat expected(2 * n, 1, CV_64F);
    for (int i = 0; i < n; i++) {
      const double x = before.at<double>(i), y = before.at<double>(n + i);
      expected.at<double>(i) = t[0] * x - t[1] * y + t[2];
      expected.at<double>(n + i) = t[1] * x + t[0] * y + t[3];
    }
    EXPECT_LT(MaxDiff(after, expected), 1e-9) << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
    // The pose scale grows by the length of (a, b): for (0.8, 0.3), by about 0.854.
    EXPECT_NEAR(pg.at<double>(0), pglobl.at<double>(0) * std::hypot(t[0], t[1]), 1e-12) << t[0] << " " << t[1];
  }
}

TEST_F(PDMUpdate, SimilarityOfAnUprightPoseTurnsTheRoll) {
  const struct {
    double roll, k, theta;
  } cases[] = {{0.2, 1.5, 0.4}, {-1.0, 0.5, -0.3}, {2.8, 2.0, 0.6}, {-3.0, 1.0, -0.5}};
  for (const auto& c : cases) {
    cv::Mat pg = Pose(3, 0, 0, c.roll, 10, 20);
    pdm.ApplySimT(c.k * std::cos(c.theta), c.k * std::sin(c.theta), 0, 0, pg);
    // The sum is wrapped into (-pi, pi]: 2.8 + 0.6 = 3.4 becomes 3.4 - 2 pi, about -2.883.
    double roll = c.roll + c.theta;
    if (roll > CV_PI) roll -= 2 * CV_PI;
    if (roll <= -CV_PI) roll += 2 * CV_PI;
    EXPECT_NEAR(pg.at<double>(0), 3 * c.k, 1e-12);
    EXPECT_NEAR(pg.at<double>(1), 0, 1e-12);
    EXPECT_NEAR(pg.at<double>(2), 0, 1e-12);
    EXPECT_NEAR(pg.at<double>(3), roll, 1e-12) << c.roll << " + " << c.theta;
  }
}

// The scale is multiplied by a / cos(theta), not by the length of (a, b): with
// a = 0 it becomes 0 even when b is not.
TEST_F(PDMUpdate, SimilarityWithoutItsFirstCoefficientZeroesTheScale) {
  // b = 0 is included: the scale comes out zero for every b.
  for (double b : {1.5, -0.5, 0.0}) {
    cv::Mat pg = pglobl.clone();
    pdm.ApplySimT(0, b, 7, -3, pg);
    EXPECT_EQ(pg.at<double>(0), 0) << "b " << b;
    // Translation still maps through the similarity: with a = 0, tx becomes -b * ty + 7, which is
    // -173 for b = 1.5 and ty = 120.
    EXPECT_DOUBLE_EQ(pg.at<double>(4), -b * pglobl.at<double>(5) + 7) << "b " << b;
    EXPECT_DOUBLE_EQ(pg.at<double>(5), b * pglobl.at<double>(4) - 3) << "b " << b;
  }
}

TEST_F(PDMUpdate, SimilarityThenItsInverseRestoresThePose) {
  // The inverse of (a, b) is (a, -b) / (a^2 + b^2): here det = 0.97, so ia is about 0.928 and ib
  // about 0.412.
  const double a = 0.9, b = -0.4, tx = 33, ty = -8;
  const double det = a * a + b * b;
  const double ia = a / det, ib = -b / det;
  cv::Mat pg = pglobl.clone();
  pdm.ApplySimT(a, b, tx, ty, pg);
  // The inverse translation is minus the inverse linear part applied to (tx, ty).
  pdm.ApplySimT(ia, ib, -(ia * tx - ib * ty), -(ib * tx + ia * ty), pg);
  EXPECT_LT(MaxDiff(pg, pglobl), 1e-10);
}

TEST_F(PDMUpdate, SimilarityChecksThePose) {
  // The pose must be a 6 x 1 double column.
  const char* cond = "(pglobl.rows == 6) && (pglobl.cols == 1) && (pglobl.type()==CV_64F)";
  cv::Mat pose5(5, 1, CV_64F, cv::Scalar(1)), floatPose(6, 1, CV_32F, cv::Scalar(1));
  EXPECT_DEATH(pdm.ApplySimT(1, 0, 0, 0, pose5), AssertText(cond));
  EXPECT_DEATH(pdm.ApplySimT(1, 0, 0, 0, floatPose), AssertText(cond));
}

//=============================================================================
// Work matrices

TEST_F(PDMUpdate, OperationsKeepTheirWorkMatrices) {
  // Pointers to each work matrix's buffer are recorded before the calls.
  cv::Mat* work[] = {&pdm.shape3D_, &pdm.R_, &pdm.P_, &pdm.Px_, &pdm.Py_, &pdm.Pz_, &pdm.Ra_, &pdm.Rb_, &pdm.Rab_};
  std::vector<const uchar*> data;
  for (cv::Mat* w : work) data.push_back(w->data);

  // CalcReferenceUpdate and ApplySimT change plocal and pglobl, so each later call runs at a new
  // pose.
  cv::Mat s(2 * n, 1, CV_64F), J(2 * n, 6 + m, CV_64F), dp = Column({0.1, 0.01, -0.02, 0.03, 1, 2, 0.1, 0.2, 0.3});
  pdm.CalcShape2D(s, plocal, pglobl);
  pdm.CalcRigidJacob(plocal, pglobl, J.colRange(0, 6));
  pdm.CalcJacob(plocal, pglobl, J);
  pdm.CalcReferenceUpdate(dp, plocal, pglobl);
  pdm.ApplySimT(0.9, 0.1, 4, 5, pglobl);
  pdm.CalcParams(s, plocal, pglobl);
  // No call may reallocate any work matrix.
  for (size_t k = 0; k < data.size(); k++) EXPECT_EQ(work[k]->data, data[k]) << "work matrix " << k;
}
