/*
 * Checks the similarity helpers, view selection and model reading. Shapes are single double
 * columns holding all x values and then all y values. The helper tests build a shape with a known
 * similarity and compare what CalcSimT, invSimT and SimT give, including degenerate and mismatched
 * input. The Read tests write models with modelwriter::Text, read them back, and check both the
 * stored model and the sizes of the work matrices. Damaged models must end the process with a
 * message naming the fault.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "FaceFit/CLM.h"
#include "FaceFit/IO.h"
#include "ModelWriter.h"
#include "SmallModel.h"
#include "TestSupport.h"

using FACEFIT::CLM;
using modelwriter::Text;
using testsupport::Literal;

namespace {

// Five landmarks, not on a line: all x, then all y.
cv::Mat Shape() { return (cv::Mat_<double>(10, 1) << 3, -1, 4, 1.5, -5, 9, -2, 6, 0.5, -3); }

// Maps each (x, y) to (a x - b y + tx, b x + a y + ty), a scaling by hypot(a, b) and a turn by
// atan2(b, a). With a = 0 and b = 2, (1, 0) goes to (0, 2).
cv::Mat Mapped(const cv::Mat& s, double a, double b, double tx, double ty) {
  cv::Mat out = s.clone();
  const int n = s.rows / 2;
  for (int i = 0; i < n; i++) {
    out.at<double>(i) = a * s.at<double>(i) - b * s.at<double>(i + n) + tx;
    out.at<double>(i + n) = b * s.at<double>(i) + a * s.at<double>(i + n) + ty;
  }
  return out;
}

void ExpectSim(const double got[4], const double expected[4], double tol) {
  for (int k = 0; k < 4; k++) EXPECT_NEAR(got[k], expected[k], tol) << "element " << k;
}

}  // namespace

TEST(CalcSimT, RecoversTheSimilarityBetweenShapes) {
  struct Case {
    const char* name;
    double sim[4];
  };
  // a = 1.7 cos 0.6 ≈ 1.403 and b = 1.7 sin 0.6 ≈ 0.960. The half turn uses a = -1, b = 0.
  const double k = 1.7, theta = 0.6;
  const Case cases[] = {
      {"itself", {1, 0, 0, 0}},
      {"doubled", {2, 0, 0, 0}},
      {"shifted", {1, 0, 5, -3}},
      {"rotated, scaled and shifted", {k * std::cos(theta), k * std::sin(theta), -12.5, 40}},
      {"half turn", {-1, 0, 2, 2}},
  };
  // dst is an exact image of src, so the fitted similarity must match to 1e-12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat src = Shape(), dst = Mapped(src, c.sim[0], c.sim[1], c.sim[2], c.sim[3]);
    double got[4];
    FACEFIT::CalcSimT(src, dst, got[0], got[1], got[2], got[3]);
    ExpectSim(got, c.sim, 1e-12);
  }
}

TEST(CalcSimT, UnsolvableSystemGivesZero) {
  // Every source point at the origin: the scale and rotation are undetermined.
  cv::Mat src = cv::Mat::zeros(10, 1, CV_64F), dst = Shape();
  // The 7s show that all four outputs are overwritten, and a zero tolerance requires them to be
  // exactly zero.
  double got[4] = {7, 7, 7, 7};
  const double zero[4] = {0, 0, 0, 0};
  FACEFIT::CalcSimT(src, dst, got[0], got[1], got[2], got[3]);
  ExpectSim(got, zero, 0);
}

TEST(CalcSimT, RejectsShapesThatDoNotMatch) {
  // The death message must hold the whole checked condition, so any one failing term is enough.
  const std::string condition = Literal(
      "(src.type() == CV_64F) && (dst.type() == CV_64F) && (src.rows == dst.rows) && (src.cols == dst.cols) && "
      "(src.cols == 1)");
  struct Case {
    const char* name;
    cv::Mat src, dst;
  };
  const Case cases[] = {
      {"float source", cv::Mat(10, 1, CV_32F, cv::Scalar(1)), Shape()},
      {"float target", Shape(), cv::Mat(10, 1, CV_32F, cv::Scalar(1))},
      {"rows differ", Shape(), cv::Mat(8, 1, CV_64F, cv::Scalar(1))},
      {"two columns", cv::Mat(10, 2, CV_64F, cv::Scalar(1)), cv::Mat(10, 2, CV_64F, cv::Scalar(1))},
      {"columns differ", cv::Mat(10, 2, CV_64F, cv::Scalar(1)), Shape()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat src = c.src, dst = c.dst;
    double a, b, tx, ty;
    EXPECT_DEATH(FACEFIT::CalcSimT(src, dst, a, b, tx, ty), condition);
  }
}

TEST(InvSimT, InvertsTheSimilarity) {
  struct Case {
    double sim[4], inverse[4];
  };
  // For {0, 2, 4, 0}: a² + b² = 4, so a' = 0 and b' = -0.5. The translation is -(a' tx - b' ty, b'
  // tx + a' ty) = (0, 2).
  const Case cases[] = {
      {{1, 0, 0, 0}, {1, 0, 0, 0}},
      {{0, 2, 4, 0}, {0, -0.5, 0, 2}},
      {{2, 0, 6, -4}, {0.5, 0, -3, 2}},
      {{0, 0, 3, 4}, {0, 0, 0, 0}},  // no division by a zero (a, b)
  };
  for (const Case& c : cases) {
    double got[4];
    FACEFIT::invSimT(c.sim[0], c.sim[1], c.sim[2], c.sim[3], got[0], got[1], got[2], got[3]);
    ExpectSim(got, c.inverse, 1e-15);
  }
  // Mapping a shape and then mapping it back returns it.
  const double a = 0.8, b = -1.1, tx = 30, ty = -7;
  double inv[4];
  FACEFIT::invSimT(a, b, tx, ty, inv[0], inv[1], inv[2], inv[3]);
  cv::Mat s = Shape();
  // Mapping forward and then by the inverse must restore the shape to within 1e-12.
  FACEFIT::SimT(s, a, b, tx, ty);
  FACEFIT::SimT(s, inv[0], inv[1], inv[2], inv[3]);
  EXPECT_LT(cv::norm(s, Shape(), cv::NORM_INF), 1e-12);
}

TEST(SimT, MapsEveryLandmarkInPlace) {
  cv::Mat s = Shape();
  // The data pointer, checked after the second map, shows the shape is rewritten in place and not
  // reallocated.
  const uchar* data = s.data;
  FACEFIT::SimT(s, 1, 0, 0, 0);
  EXPECT_TRUE(testsupport::SameBits(s, Shape()));
  FACEFIT::SimT(s, 0, 2, 1, -1);  // (x, y) -> (-2y + 1, 2x - 1)
  EXPECT_EQ(s.data, data);
  // For x = 3, -1, 4, 1.5, -5 and y = 9, -2, 6, 0.5, -3: x' = -2y + 1 gives -17, 5, -11, 0, 7, and
  // y' = 2x - 1 gives 5, -3, 7, 2, -11.
  const cv::Mat expected = (cv::Mat_<double>(10, 1) << -17, 5, -11, -0, 7, 5, -3, 7, 2, -11);
  EXPECT_LT(cv::norm(s, expected, cv::NORM_INF), 1e-15);
}

TEST(SimT, RejectsAnythingButADoubleColumn) {
  const std::string condition = Literal("(s.type() == CV_64F) && (s.cols == 1)");
  cv::Mat f(10, 1, CV_32F, cv::Scalar(0)), wide(10, 2, CV_64F, cv::Scalar(0));
  EXPECT_DEATH(FACEFIT::SimT(f, 1, 0, 0, 0), condition);
  EXPECT_DEATH(FACEFIT::SimT(wide, 1, 0, 0, 0), condition);
}

namespace {

// A CLM with V views whose centres are given as (pitch, yaw, roll) triples.
CLM WithViews(const std::vector<cv::Vec3d>& centres, double pitch, double yaw, double roll) {
  CLM clm;
  // Each centre becomes a 3 x 1 double column. The view count is taken from _experts, so it is
  // resized to match.
  for (const cv::Vec3d& c : centres) clm._viewCentres.push_back((cv::Mat_<double>(3, 1) << c[0], c[1], c[2]));
  clm._experts.resize(centres.size());
  // The pose rows are scale, pitch, yaw, roll, tx, ty, with scale 1 and no translation.
  clm.pglobl = (cv::Mat_<double>(6, 1) << 1, pitch, yaw, roll, 0, 0);
  return clm;
}

}  // namespace

TEST(GetViewIdx, PicksTheNearestViewLowestIndexFirst) {
  const std::vector<cv::Vec3d> three = {{0, -0.5, 0}, {0, 0, 0}, {0.1, 0.5, -0.2}};
  struct Case {
    const char* name;
    std::vector<cv::Vec3d> centres;
    cv::Vec3d pose;
    int view;
  };
  // For the roll-only pose, view 1 differs by 0.9 in roll alone, while views 0 and 2 also differ
  // by 0.5 in yaw. The halfway pose and the equal centres are ties, and both go to the lower
  // index.
  const Case cases[] = {
      {"at the centre of view 2", three, {0.1, 0.5, -0.2}, 2},
      {"near view 0", three, {0.3, -0.4, 0.2}, 0},
      {"every angle counts", three, {0.0, 0.0, 0.9}, 1},
      {"halfway between views 0 and 1", three, {0, -0.25, 0}, 0},
      {"equal centres", {{0, 0.3, 0}, {0, 0.3, 0}}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    CLM clm = WithViews(c.centres, c.pose[0], c.pose[1], c.pose[2]);
    EXPECT_EQ(clm.GetViewIdx(), c.view) << c.name;
  }
}

TEST(GetViewIdx, OneViewOrNoneIsZeroWithoutLookingAtCentres) {
  for (int views : {0, 1}) {
    CLM clm;
    // Neither centres nor pglobl exist here, so anything that read them would fail.
    clm._experts.resize(views);  // no centre and no pose to read
    EXPECT_EQ(clm.GetViewIdx(), 0) << views;
  }
}

namespace {

// n landmarks, m modes, V views; each expert a single patch of a 3 x 2 template.
CLM SmallModel(int n, int m, int V) { return testsupport::SmallModel(n, m, V, 1, cv::Size(2, 3)).clm; }

}  // namespace

TEST(CLMRead, FillsTheModelAndAllocatesTheWork) {
  const int n = 4, m = 2, V = 2;
  const CLM written = SmallModel(n, m, V);
  const std::string text = Text(written);
  for (bool readType : {true, false}) {
    SCOPED_TRACE(readType);
    // Without the type, the text starts after its first space, which drops the leading type token.
    std::istringstream s(readType ? text : text.substr(text.find(' ') + 1));
    CLM clm;
    clm.Read(s, readType);
    std::string rest;
    // The stream must be consumed exactly, with nothing left over.
    EXPECT_FALSE(s >> rest) << "left unread: " << rest;

    EXPECT_TRUE(testsupport::SameBits(clm._shapeModel._M, written._shapeModel._M));
    EXPECT_TRUE(testsupport::SameBits(clm._shapeModel._V, written._shapeModel._V));
    EXPECT_TRUE(testsupport::SameBits(clm._refShape, written._refShape));
    ASSERT_EQ(clm._viewCentres.size(), 2u);
    ASSERT_EQ(clm._visibility.size(), 2u);
    ASSERT_EQ(clm._experts.size(), 2u);
    for (int v = 0; v < V; v++) {
      EXPECT_TRUE(testsupport::SameBits(clm._viewCentres[v], written._viewCentres[v]));
      EXPECT_TRUE(testsupport::SameBits(clm._visibility[v], written._visibility[v]));
      ASSERT_EQ(clm._experts[v].size(), (size_t)n);
      for (int i = 0; i < n; i++) {
        const FACEFIT::MPatch &e = clm._experts[v][i], &w = written._experts[v][i];
        // cv::Size(2, 3) is width 2, height 3, so each expert reads back as _w 2, _h 3.
        EXPECT_EQ(e._w, 2);
        EXPECT_EQ(e._h, 3);
        ASSERT_EQ(e._patches.size(), 1u);
        EXPECT_EQ(e._patches[0]._type, w._patches[0]._type);
        EXPECT_EQ(e._patches[0]._slope, w._patches[0]._slope);
        EXPECT_TRUE(testsupport::SameBits(e._patches[0]._W, w._patches[0]._W));
      }
    }

    // The work is sized for 6 pose parameters plus m modes. With n = 4 and m = 2, jacob_ and
    // hessian_ are both 8 x 8.
    const struct {
      const char* name;
      const cv::Mat& M;
      int rows, cols;
    } work[] = {
        {"plocal", clm.plocal, m, 1},
        {"pglobl", clm.pglobl, 6, 1},
        {"curShape_", clm.curShape_, 2 * n, 1},
        {"baseShape_", clm.baseShape_, 2 * n, 1},
        {"prevShape_", clm.prevShape_, 2 * n, 1},
        {"meanShift_", clm.meanShift_, 2 * n, 1},
        {"step_", clm.step_, 6 + m, 1},
        {"rhs_", clm.rhs_, 6 + m, 1},
        {"jacob_", clm.jacob_, 2 * n, 6 + m},
        {"hessian_", clm.hessian_, 6 + m, 6 + m},
    };
    for (const auto& w : work) {
      EXPECT_EQ(w.M.type(), CV_64F) << w.name;
      EXPECT_EQ(w.M.size(), cv::Size(w.cols, w.rows)) << w.name;
    }
    // These per-landmark lists get one empty entry per landmark, left for fitting to fill.
    for (const std::vector<cv::Mat>* list : {&clm.respMaps_, &clm.respStore_, &clm.winStore_}) {
      ASSERT_EQ(list->size(), (size_t)n);
      for (const cv::Mat& M : *list) EXPECT_TRUE(M.empty());
    }
  }
}

TEST(CLMRead, KeepsWorkMatricesThatAlreadyFit) {
  const std::string text = Text(SmallModel(4, 1, 1));
  CLM clm;
  std::istringstream first(text);
  clm.Read(first);
  const uchar* jacob = clm.jacob_.data;
  const uchar* plocal = clm.plocal.data;
  clm.curShape_ = cv::Mat(2, 2, CV_64F);
  std::istringstream second(text);
  // A second read keeps buffers that already match, with the same data pointers. curShape_, shrunk
  // to 2 x 2, comes back as 8 x 1, which cv::Size writes width first.
  clm.Read(second);
  EXPECT_EQ(clm.jacob_.data, jacob);
  EXPECT_EQ(clm.plocal.data, plocal);
  EXPECT_EQ(clm.curShape_.size(), cv::Size(1, 8));
}

// With no modes, plocal has zero rows and the work covers only the six pose parameters.
TEST(CLMRead, NoModesGivesPoseOnlyWork) {
  std::istringstream s(Text(SmallModel(4, 0, 1)));
  CLM clm;
  clm.Read(s);
  EXPECT_EQ(clm.plocal.rows, 0);
  EXPECT_EQ(clm.jacob_.size(), cv::Size(6, 8));
  EXPECT_EQ(clm.hessian_.size(), cv::Size(6, 6));
}

TEST(CLMRead, RejectsBrokenModels) {
  const int n = 4;
  const CLM good = SmallModel(n, 1, 2);
  struct Case {
    const char* name;
    std::function<void(CLM&)> breakIt;
    std::string message;
  };
  const Case cases[] = {
      {"reference shape rows", [](CLM& c) { c._refShape = cv::Mat(5, 1, CV_64F, cv::Scalar(1)); },
       "reference shape is 5 x 1"},
      {"reference shape type", [](CLM& c) { c._refShape = cv::Mat(8, 1, CV_32F, cv::Scalar(1)); },
       "reference shape is 8 x 1 float"},
      {"centre size", [](CLM& c) { c._viewCentres[1] = cv::Mat(1, 3, CV_64F, cv::Scalar(0)); }, "view centre is 1 x 3"},
      {"visibility rows", [](CLM& c) { c._visibility[0] = cv::Mat(5, 1, CV_32S, cv::Scalar(1)); },
       "visibility is 5 x 1"},
      {"visibility type", [](CLM& c) { c._visibility[1] = cv::Mat(4, 1, CV_64F, cv::Scalar(1)); },
       "visibility is 4 x 1 double"},
      {"template size", [](CLM& c) { c._experts[1][2]._patches[0]._W = cv::Mat(3, 3, CV_32F, cv::Scalar(1)); },
       "patch template is 3 x 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLM broken = SmallModel(n, 1, 2);
    c.breakIt(broken);
    std::istringstream s(Text(broken));
    CLM clm;
    EXPECT_STDOUT_DEATH(clm.Read(s), c.message);
  }

  // Defects written into the text.
  const std::string text = Text(good);
  // find(' ') is the space after "4", and +2 also skips the single-digit view count. Each head
  // below can therefore supply its own count.
  const std::string body = text.substr(text.find(' ') + 2);  // after "4 2"
  std::string badExpert = text;
  // "\n3 2 3 1\n" is 9 characters: type 3, width 2, height 3, one patch. Changing the type to 5
  // must stop the reader at the expert.
  badExpert.replace(badExpert.find("\n3 2 3 1\n"), 9, "\n5 2 3 1\n");
  const struct {
    std::string text, message;
  } heads[] = {
      {"0 2" + body, Literal("type == IO::CLM")},
      {"4 0" + body, "view count is 0"},
      {"4 257" + body, "view count 257 is outside 0 to 256"},
      {"4 -1" + body, "view count -1 is outside"},
      {"4 2 1" + body, Literal("type == IO::PDM")},
      {"4", "file ends before"},
      {badExpert, Literal("type == IO::MPATCH")},
  };
  for (const auto& h : heads) {
    std::istringstream s(h.text);
    CLM clm;
    // Each failure is labelled with the first 8 characters of its text.
    EXPECT_STDOUT_DEATH(clm.Read(s), h.message) << h.text.substr(0, 8);
  }
}
