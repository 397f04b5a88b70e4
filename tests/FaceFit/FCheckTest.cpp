/*
 * Checks the failure checker. It warps the region of a grey frame under a shape into the 8-bit
 * image warped_, then normalises those pixels into pixelVec_ with zero mean and unit length. It
 * accepts only when the weights dotted with that vector, plus the bias, is above zero. Every
 * checker here is read from text written by Text through Load, so the reader's checks and its
 * allocation of the work matrices always come before Check. The tests then inspect those matrices,
 * and also cover broken records and inputs, copy versus assignment, and MFCheck choosing one
 * checker per view by index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "FaceFit/FCheck.h"
#include "ModelWriter.h"
#include "SmallModel.h"
#include "TestSupport.h"

using FACEFIT::FCheck;
using FACEFIT::MFCheck;
using modelwriter::Text;
using testsupport::Literal;
using testsupport::SameBits;

using testsupport::Moved;

namespace {

// Reads a record through its own Read from a string stream, so each object has passed the same
// checks and allocations as a model file would.
template <typename Record>
void Load(const std::string& text, Record& r) {
  std::istringstream s(text);
  r.Read(s);
}

// The checker of a small model's only view (six landmarks, a hexagonal region),
// read back from its model text.
struct Checker {
  // Kept so that Set can start again from the written checker each time.
  testsupport::SmallModel model;
  FCheck loaded;
  // Reads the model's first checker through the text reader, so loaded owns allocated work
  // matrices.
  Checker() { Load(Text(model.checkers._fcheck[0]), loaded); }
  // Re-reads the checker with other weights and bias.
  void Set(const cv::Mat& weights, double bias) {
    // Starting from the model's checker means each Set replaces only weights and bias, and
    // re-reading puts the new values through the reader's size and type checks.
    FCheck f = model.checkers._fcheck[0];
    f._weights = weights;
    f._bias = bias;
    Load(Text(f), loaded);
  }
  // The number of set pixels in the region mask, which is also the length the weights and
  // pixelVec_ must have.
  int pixels() const { return loaded._paw._pixelCount; }
};

// The region's pixels of `frame` under the reference shape moved by whole
// pixels, in row-major mask order, at zero mean and unit length.
cv::Mat Normalised(const FACEFIT::PAW& paw, const cv::Mat& frame, cv::Point at) {
  // Because the shift is in whole pixels no interpolation is needed: mask pixel (r, c) is frame
  // pixel (r + originY + at.y, c + originX + at.x), taken in the same row-major order Check is
  // expected to use.
  std::vector<double> v;
  for (int r = 0; r < paw._regionMask.rows; r++)
    for (int c = 0; c < paw._regionMask.cols; c++)
      if (paw._regionMask.at<uchar>(r, c))
        v.push_back(frame.at<uchar>(r + (int)paw._originY + at.y, c + (int)paw._originX + at.x));
  cv::Mat m = cv::Mat(v, true);
  m -= cv::mean(m)[0];
  return m / cv::norm(m);
}

// A plain sum of products over a's rows, used to recompute the checker's decision value by hand.
double Dot(const cv::Mat& a, const cv::Mat& b) {
  double d = 0;
  for (int i = 0; i < a.rows; i++) d += a.at<double>(i) * b.at<double>(i);
  return d;
}

}  // namespace

// After Read, Check's work is ready: a 4-row affine for the warp, an 8-bit image the size of the
// region mask, and a column of doubles with one entry per region pixel.
TEST(FCheckRead, AllocatesTheWork) {
  Checker c;
  const FCheck& f = c.loaded;
  EXPECT_EQ(f._paw.affine_.rows, 4) << "the warp was read with its work";
  EXPECT_EQ(f.warped_.type(), CV_8U);
  EXPECT_EQ(f.warped_.size(), f._paw._regionMask.size());
  EXPECT_EQ(f.pixelVec_.type(), CV_64F);
  EXPECT_EQ(f.pixelVec_.size(), cv::Size(1, c.pixels()));
}

TEST(FCheckRead, BrokenRecordsEndTheProcess) {
  Checker c;
  FCheck f = c.model.checkers._fcheck[0];
  const int P = c.pixels();

  std::string text = Text(f);
  // Overwriting the leading type tag trips the reader's assertion on the record type.
  text[0] = '5';
  EXPECT_DEATH(Load(text, f), Literal("type == IO::FCHECK"));

  // The weights are one short of the region's pixel count, so the reader ends with a message
  // giving both counts.
  f._weights = cv::Mat::zeros(P - 1, 1, CV_64F);
  EXPECT_STDOUT_DEATH(Load(Text(f), f), Literal("failure check has " + std::to_string(P - 1) + " weights for " +
                                                std::to_string(P) + " warp pixels"));
  // The count is right but the element type is float; the next case has the right type with two
  // columns, and both messages report the rows, columns and element type.
  f._weights = cv::Mat::zeros(P, 1, CV_32F);
  EXPECT_STDOUT_DEATH(Load(Text(f), f), Literal("failure check weights is " + std::to_string(P) + " x 1 float"));
  f._weights = cv::Mat::zeros(P, 2, CV_64F);
  EXPECT_STDOUT_DEATH(Load(Text(f), f), Literal("failure check weights is " + std::to_string(P) + " x 2 double"));
}

// The weights are the normalised region of face at (30, 30), so the same region scores 1 + (-0.5)
// = 0.5 because a unit vector dotted with itself is 1. The inverted frame scores -1 - 0.5, and the
// test expects the other frame and the shifted shape to score below 0.5.
TEST(FCheckCheck, AcceptsTheRegionItsWeightsMatch) {
  Checker c;
  cv::Mat face(60, 60, CV_8U), other(60, 60, CV_8U);
  // A fixed RNG state makes both random frames the same on every run.
  cv::theRNG().state = 7;
  cv::randu(face, 0, 256);
  cv::randu(other, 0, 256);
  const cv::Point at(30, 30);
  const cv::Mat expected = Normalised(c.loaded._paw, face, at);
  c.Set(expected, -0.5);
  cv::Mat shape = Moved(c.model.rshape, at.x, at.y);

  EXPECT_TRUE(c.loaded.Check(face, shape));
  ASSERT_EQ(c.loaded.pixelVec_.size(), expected.size());
  // pixelVec_ keeps the normalised vector after Check, and here it matches the hand-built one to
  // 1e-12.
  for (int i = 0; i < expected.rows; i++) EXPECT_NEAR(c.loaded.pixelVec_.at<double>(i), expected.at<double>(i), 1e-12);

  // 255 - x minus its mean is -(x - mean), so inverting the frame negates the normalised vector.
  cv::Mat negative = 255 - face;
  EXPECT_FALSE(c.loaded.Check(negative, shape));
  EXPECT_FALSE(c.loaded.Check(other, shape));
  cv::Mat elsewhere = Moved(c.model.rshape, at.x - 7, at.y + 3);
  EXPECT_FALSE(c.loaded.Check(face, elsewhere));
}

// A uniform region becomes the zero vector, so the weighted sum is 0 and the bias alone decides.
// 0.5 accepts while 0 and -0.5 reject, which shows a value of exactly zero rejects.
TEST(FCheckCheck, UniformRegionLeavesTheDecisionToTheBias) {
  const std::vector<std::pair<double, bool>> cases = {{0.5, true}, {0.0, false}, {-0.5, false}};
  for (const auto& [bias, accepted] : cases) {
    SCOPED_TRACE(bias);
    Checker c;
    c.Set(cv::Mat(c.pixels(), 1, CV_64F, cv::Scalar(0.3)), bias);
    cv::Mat frame(60, 60, CV_8U, cv::Scalar(128)), shape = Moved(c.model.rshape, 30, 30);
    EXPECT_EQ(c.loaded.Check(frame, shape), accepted);
    EXPECT_EQ(cv::countNonZero(c.loaded.pixelVec_), 0);
  }
}

TEST(FCheckCheck, DecisionOfExactlyZeroRejects) {
  Checker c;
  const FACEFIT::PAW& paw = c.loaded._paw;
  cv::Mat frame(60, 60, CV_8U);
  cv::theRNG().state = 11;
  cv::randu(frame, 0, 256);
  const cv::Point at(30, 30);
  // The first two region pixels get the same value and opposite weights, so
  // the weighted sum is exactly 0 for a vector that is not.
  std::vector<cv::Point> first;
  // The first two mask pixels in row-major order are entries 0 and 1 of the vector; the loop
  // collects them in frame coordinates.
  for (int r = 0; r < paw._regionMask.rows && first.size() < 2; r++)
    for (int col = 0; col < paw._regionMask.cols && first.size() < 2; col++)
      if (paw._regionMask.at<uchar>(r, col))
        first.push_back({col + (int)paw._originX + at.x, r + (int)paw._originY + at.y});
  // Both pixels are 77, so they normalise to the same value and weights 1 and -1 cancel exactly.
  frame.at<uchar>(first[0]) = frame.at<uchar>(first[1]) = 77;
  cv::Mat weights = cv::Mat::zeros(c.pixels(), 1, CV_64F);
  weights.at<double>(0) = 1;
  weights.at<double>(1) = -1;
  cv::Mat shape = Moved(c.model.rshape, at.x, at.y);

  c.Set(weights, 0.0);
  EXPECT_FALSE(c.loaded.Check(frame, shape));
  // The vector itself is not zero, so the rejection comes from the zero sum and not from a uniform
  // region.
  EXPECT_GT(cv::countNonZero(c.loaded.pixelVec_), 0);
  // Even the smallest positive bias turns the zero sum into an acceptance.
  c.Set(weights, 1e-300);
  EXPECT_TRUE(c.loaded.Check(frame, shape));
}

// Sampled between pixels and fully inside the frame, a frame brightened by a
// whole number gives the same vector and so the same decision.
TEST(FCheckCheck, WholeNumberBrightnessOffsetKeepsTheDecision) {
  Checker c;
  cv::Mat frame(80, 80, CV_8U);
  cv::theRNG().state = 3;
  cv::randu(frame, 40, 200);
  // The values are 40 to 199, so adding 37 reaches at most 236 and never saturates.
  cv::Mat brighter = frame + 37;
  const int n = c.model.n;
  cv::Mat shape(2 * n, 1, CV_64F);
  // The shape is the reference shape rotated by 0.3 rad, scaled by 1.4 and moved by (40.3, 39.6),
  // so points fall between pixels. Rounding each interpolated sample into warped_ commutes with
  // adding a whole number, and mean subtraction then removes the 37.
  const double a = 1.4 * std::cos(0.3), b = 1.4 * std::sin(0.3);
  for (int i = 0; i < n; i++) {
    const double x = c.model.rshape.at<double>(i), y = c.model.rshape.at<double>(i + n);
    shape.at<double>(i) = a * x - b * y + 40.3;
    shape.at<double>(i + n) = b * x + a * y + 39.6;
  }

  c.loaded.Check(frame, shape);
  const cv::Mat v = c.loaded.pixelVec_.clone();
  c.loaded.Check(brighter, shape);
  for (int i = 0; i < v.rows; i++) EXPECT_NEAR(c.loaded.pixelVec_.at<double>(i), v.at<double>(i), 1e-12);

  // d is the model weights dotted with v. A bias of -d ± 1e-6 puts the decision value 1e-6 on
  // either side of zero, so both frames must land on the same side.
  const double d = Dot(c.loaded._weights, v);
  for (const double offset : {1e-6, -1e-6}) {
    c.Set(c.model.checkers._fcheck[0]._weights, -d + offset);
    EXPECT_EQ(c.loaded.Check(frame, shape), offset > 0);
    EXPECT_EQ(c.loaded.Check(brighter, shape), offset > 0);
  }
}

// Each bad input breaks one term of the precondition: three channels, float pixels, a float shape,
// 10 rows instead of 2n, and two columns.
TEST(FCheckCheck, BrokenPreconditionsEndTheProcess) {
  Checker c;
  const std::string message =
      Literal("(im.type() == CV_8U) && (s.type() == CV_64F) && (s.rows/2 == _paw.nPoints()) && (s.cols == 1)");
  cv::Mat grey(60, 60, CV_8U, cv::Scalar(9)), colour(60, 60, CV_8UC3), real(60, 60, CV_32F);
  cv::Mat shape = Moved(c.model.rshape, 30, 30), floatShape, shortShape = shape.rowRange(0, 10).clone();
  cv::Mat wideShape = cv::Mat::zeros(shape.rows, 2, CV_64F);
  shape.convertTo(floatShape, CV_32F);
  EXPECT_DEATH(c.loaded.Check(colour, shape), message);
  EXPECT_DEATH(c.loaded.Check(real, shape), message);
  EXPECT_DEATH(c.loaded.Check(grey, floatShape), message);
  EXPECT_DEATH(c.loaded.Check(grey, shortShape), message);
  EXPECT_DEATH(c.loaded.Check(grey, wideShape), message);
}

// Copy construction shares every matrix's data. Assignment copies weights and region mask into the
// target's own buffers and keeps a work vector that is already the right size.
TEST(FCheckCopy, ConstructionSharesAssignmentOwns) {
  Checker c;
  const FCheck shared(c.loaded);
  EXPECT_EQ(shared._bias, c.loaded._bias);
  EXPECT_EQ(shared._weights.data, c.loaded._weights.data);
  EXPECT_EQ(shared.warped_.data, c.loaded.warped_.data);
  EXPECT_EQ(shared.pixelVec_.data, c.loaded.pixelVec_.data);
  EXPECT_EQ(shared._paw._regionMask.data, c.loaded._paw._regionMask.data);

  // The target is read first so it has its own work matrices, and bias 99 shows that assignment
  // overwrites it.
  FCheck target;
  Load(Text(c.model.checkers._fcheck[0]), target);
  const uchar* keptVec = target.pixelVec_.data;
  target._bias = 99;
  target = c.loaded;
  EXPECT_EQ(target._bias, c.loaded._bias);
  EXPECT_TRUE(SameBits(target._weights, c.loaded._weights));
  EXPECT_NE(target._weights.data, c.loaded._weights.data);
  EXPECT_TRUE(SameBits(target._paw._regionMask, c.loaded._paw._regionMask));
  EXPECT_NE(target._paw._regionMask.data, c.loaded._paw._regionMask.data);
  EXPECT_EQ(target.pixelVec_.data, keptVec) << "a work matrix of the right size stays";

  // This checker was never read and the source has no work matrices, so assignment itself must
  // allocate warped_, pixelVec_ and a 4-row by 6-column affine.
  FCheck fresh;
  fresh = c.model.checkers._fcheck[0];  // a checker without work matrices
  EXPECT_EQ(fresh.warped_.type(), CV_8U);
  EXPECT_EQ(fresh.warped_.size(), c.loaded._paw._regionMask.size());
  EXPECT_EQ(fresh.pixelVec_.type(), CV_64F);
  EXPECT_EQ(fresh.pixelVec_.size(), cv::Size(1, c.pixels()));
  EXPECT_EQ(fresh._paw.affine_.size(), cv::Size(6, 4));
}

TEST(MFCheck, ReadsOneCheckerPerViewAndChecksTheOneAsked) {
  testsupport::SmallModel model(6, 2, 3);
  // A uniform frame zeroes every vector, so these biases alone give view 0 true, view 1 false and
  // view 2 true.
  model.checkers._fcheck[0]._bias = 0.5;
  model.checkers._fcheck[1]._bias = -0.5;
  model.checkers._fcheck[2]._bias = 0.25;
  MFCheck m;
  Load(Text(model.checkers), m);
  ASSERT_EQ(m._fcheck.size(), 3u);
  for (int v = 0; v < 3; v++) {
    EXPECT_EQ(m._fcheck[v]._bias, model.checkers._fcheck[v]._bias);
    EXPECT_TRUE(SameBits(m._fcheck[v]._weights, model.checkers._fcheck[v]._weights));
  }

  // A uniform region leaves each checker's bias to decide.
  cv::Mat frame(60, 60, CV_8U, cv::Scalar(90)), shape = Moved(model.rshape, 30, 30);
  EXPECT_TRUE(m.Check(0, frame, shape));
  EXPECT_FALSE(m.Check(1, frame, shape));
  EXPECT_TRUE(m.Check(2, frame, shape));

  // An index outside 0 to size - 1 ends the process instead of reading past the list.
  const std::string message = Literal("(idx >= 0) && (idx < (int)_fcheck.size())");
  EXPECT_DEATH(m.Check(-1, frame, shape), message);
  EXPECT_DEATH(m.Check(3, frame, shape), message);
}

TEST(MFCheck, BrokenRecordsEndTheProcess) {
  testsupport::SmallModel model;
  std::string text = Text(model.checkers);
  MFCheck m;
  // The list's own type tag is replaced, so the MFCHECK assertion fires.
  EXPECT_DEATH(Load("6" + text.substr(1), m), Literal("type == IO::MFCHECK"));
  // A negative checker count is refused with a message giving the count.
  EXPECT_STDOUT_DEATH(Load("7 -1\n", m), "number of failure checkers -1");
  // A checker record inside the list is checked like any other.
  EXPECT_DEATH(Load("7 1\n 5" + text.substr(text.find('\n') + 2), m), Literal("type == IO::FCHECK"));
}
