/*
 * Tests PAW, a piecewise affine warp over a triangulated shape. Read loads the model matrices from
 * a tagged record, checks them against one another and allocates the work matrices. CalcCoeff
 * fills one row of six affine coefficients per triangle from destShape_, WarpRegion turns those
 * rows into float sampling maps over the region mask, and Crop samples a frame under a given
 * shape. The Warp fixture builds a consistent warp with modelwriter, and tests read it back
 * through its written text. A copy shares every matrix, while assignment copies the model matrices
 * and keeps or allocates its own work matrices.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FaceFit/PAW.h"
#include "ModelWriter.h"
#include "SmallModel.h"
#include "TestSupport.h"

using FACEFIT::PAW;
using modelwriter::Text;
using testsupport::Literal;
using testsupport::SameBits;

using testsupport::Moved;

namespace {

// The warp of a small model's reference shape: six landmarks on an ellipse
// (a hexagon), four fan triangles, a 19 x 25 mask whose corners lie outside.
struct Warp {
  testsupport::SmallModel model;
  PAW paw;  // model members only, as written to a file
  // MakePAW fills only the model members, from the reference shape and its triangles.
  Warp() { modelwriter::MakePAW(model.rshape, model.triangles, paw); }
};

void Load(const std::string& text, PAW& paw) {
  std::istringstream s(text);
  // Read is called with its default arguments; the wrong-tag test shows that it then reads and
  // checks the leading tag.
  paw.Read(s);
}

cv::Point2d Landmark(const cv::Mat& shape, int i) {
  // A shape stores every x first and then every y, so in 12 rows landmark 2 is (row 2, row 8).
  return {shape.at<double>(i), shape.at<double>(i + shape.rows / 2)};
}

}  // namespace

TEST(PAWRead, AllocatesTheWorkAndSharesTheSourceShape) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  // Twelve source rows give six landmarks.
  EXPECT_EQ(paw.nPoints(), 6);
  EXPECT_EQ(paw.srcMapX_.type(), CV_32F);
  EXPECT_EQ(paw.srcMapY_.type(), CV_32F);
  EXPECT_EQ(paw.srcMapX_.size(), w.paw._regionMask.size());
  EXPECT_EQ(paw.srcMapY_.size(), w.paw._regionMask.size());
  EXPECT_EQ(paw.affine_.type(), CV_64F);
  // affine_ holds one row of six coefficients per triangle: 4 rows and 6 columns, width first in
  // cv::Size.
  EXPECT_EQ(paw.affine_.size(), cv::Size(6, 4));
  EXPECT_EQ(paw.destShape_.data, paw._src.data) << "a second header, not a copy";
}

TEST(PAWRead, WrongTagEndsTheProcess) {
  Warp w;
  std::string text = Text(w.paw);
  // Changes the tag's first character, so the record names another kind and the tag check fails.
  text[0] = '2';
  PAW paw;
  EXPECT_DEATH(Load(text, paw), Literal("type == IO::PAW"));
}

// A check must never read or write outside its matrices, so an inconsistent
// warp is refused when it is read.
TEST(PAWRead, RejectsInconsistentWarps) {
  struct Case {
    const char* name;
    std::function<void(PAW&)> breakIt;
    std::string message;
  };
  // Scans row by row for the first inside pixel and returns it as (column, row); (-1, -1) if the
  // mask has none.
  auto firstInside = [](const PAW& p) {
    for (int r = 0; r < p._regionMask.rows; r++)
      for (int c = 0; c < p._regionMask.cols; c++)
        if (p._regionMask.at<uchar>(r, c)) return cv::Point(c, r);
    return cv::Point(-1, -1);
  };
  // Each case breaks one rule and expects a message that contains the given text. Twelve rows give
  // six landmarks, so an index of 6 is out of range, and 13 rows cannot split into x and y halves.
  // The mask is 25 rows by 19 columns, with one barycentric plane row per triangle (4). The
  // empty-mask case empties the pixel triangles and the count too, so that only the emptiness
  // check fails. The corner case raises the count with the mask, so that only the triangle -1 is
  // left to fail.
  const std::vector<Case> cases = {
      {"float source shape", [](PAW& p) { p._src.convertTo(p._src, CV_32F); }, "warp source shape is 12 x 1 float"},
      {"two-column source shape", [](PAW& p) { p._src = cv::Mat::zeros(12, 2, CV_64F); },
       "warp source shape is 12 x 2"},
      {"odd source rows", [](PAW& p) { p._src = cv::Mat::zeros(13, 1, CV_64F); }, "odd row count 13"},
      {"double triangles", [](PAW& p) { p._triangles.convertTo(p._triangles, CV_64F); },
       "warp triangles is 4 x 3 double"},
      {"two-column triangles", [](PAW& p) { p._triangles = p._triangles.colRange(0, 2).clone(); },
       "warp triangles is 4 x 2"},
      {"landmark index n", [](PAW& p) { p._triangles.at<int>(2, 1) = 6; },
       "warp triangle 2 has landmark 6, outside 0 to 5"},
      {"negative landmark index", [](PAW& p) { p._triangles.at<int>(0, 2) = -1; }, "warp triangle 0 has landmark -1"},
      {"float pixel triangles", [](PAW& p) { p._pixelTriangle.convertTo(p._pixelTriangle, CV_32F); },
       "warp pixel triangles is 25 x 19 float"},
      {"mask smaller than the pixel triangles", [](PAW& p) { p._regionMask = p._regionMask.rowRange(0, 24).clone(); },
       "warp region mask is 24 x 19 8-bit, expected 25 x 19"},
      {"int mask", [](PAW& p) { p._regionMask.convertTo(p._regionMask, CV_32S); }, "warp region mask is 25 x 19 int"},
      {"empty mask",
       [](PAW& p) {
         p._regionMask = cv::Mat(0, 0, CV_8U);
         p._pixelTriangle = cv::Mat(0, 0, CV_32S);
         p._pixelCount = 0;
       },
       "warp region mask is empty"},
      {"inside pixel of triangle T",
       [&](PAW& p) {
         const cv::Point at = firstInside(p);
         p._pixelTriangle.at<int>(at) = 4;
       },
       "has triangle 4, outside 0 to 3"},
      {"inside pixel of no triangle",
       [](PAW& p) {
         // corner pixels lie outside the hexagon, with triangle -1
         p._regionMask.at<uchar>(0, 0) = 1;
         p._pixelCount++;
       },
       "warp mask pixel (0, 0) has triangle -1"},
      {"pixel count above the mask", [](PAW& p) { p._pixelCount++; }, "pixels inside, but the pixel count is"},
      {"pixel count below the mask", [](PAW& p) { p._pixelCount--; }, "pixels inside, but the pixel count is"},
      {"short first plane", [](PAW& p) { p._baryPlane1 = p._baryPlane1.rowRange(0, 3).clone(); },
       "warp first barycentric planes is 3 x 3"},
      {"float second plane", [](PAW& p) { p._baryPlane2.convertTo(p._baryPlane2, CV_32F); },
       "warp second barycentric planes is 4 x 3 float"},
  };
  // Each case breaks a fresh Warp, writes it and reads it back, so Read sees the broken matrices
  // just as a file would give them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warp w;
    c.breakIt(w.paw);
    const std::string text = Text(w.paw);
    PAW paw;
    EXPECT_STDOUT_DEATH(Load(text, paw), "ERROR\\(.*" + Literal(c.message));
  }
}

TEST(PAWCalcCoeff, AnAffineDestinationGivesEveryTriangleThatMap) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  // (x, y) -> (1.3 x - 0.4 y + 7.5, 0.25 x + 0.9 y - 3.25)
  const int n = paw.nPoints();
  cv::Mat dest(2 * n, 1, CV_64F);
  for (int i = 0; i < n; i++) {
    const cv::Point2d p = Landmark(paw._src, i);
    dest.at<double>(i) = 1.3 * p.x - 0.4 * p.y + 7.5;
    dest.at<double>(i + n) = 0.25 * p.x + 0.9 * p.y - 3.25;
  }
  // CalcCoeff reads destShape_, so setting it directly is enough to choose the destination.
  paw.destShape_ = dest;
  paw.CalcCoeff();
  const std::vector<double> expected = {7.5, 1.3, -0.4, -3.25, 0.25, 0.9};
  for (int t = 0; t < paw._triangles.rows; t++)
    for (int k = 0; k < 6; k++) EXPECT_NEAR(paw.affine_.at<double>(t, k), expected[k], 1e-12) << t << "," << k;
}

// Every inside pixel maps to the point with the same barycentric weights in
// its triangle of the destination shape; outside pixels get -1 in both maps.
TEST(PAWWarpRegion, MapsEachPixelThroughItsTriangle) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  const cv::Mat& src = paw._src;
  const int n = paw.nPoints();

  // Moving landmarks 2 and 4 bends the triangles that use them, and collapsing every landmark onto
  // (4.5, 7.25) makes every inside pixel map to that one point.
  cv::Mat bent = src.clone();
  bent.at<double>(2) += 3.0, bent.at<double>(2 + n) -= 2.0;
  bent.at<double>(4) -= 1.5, bent.at<double>(4 + n) += 2.5;
  cv::Mat point(2 * n, 1, CV_64F);
  point.rowRange(0, n).setTo(4.5);
  point.rowRange(n, 2 * n).setTo(7.25);
  const std::vector<std::pair<const char*, cv::Mat>> destinations = {
      {"the source shape itself", src}, {"two landmarks moved", bent}, {"all landmarks at one point", point}};

  for (const auto& [name, dest] : destinations) {
    SCOPED_TRACE(name);
    paw.destShape_ = dest;
    paw.CalcCoeff();
    // The maps start at 1 x 1, so WarpRegion must resize them to the mask's size.
    cv::Mat mapx(1, 1, CV_32F), mapy(1, 1, CV_32F);  // the wrong size: resized
    paw.WarpRegion(mapx, mapy);
    ASSERT_EQ(mapx.size(), paw._regionMask.size());
    ASSERT_EQ(mapy.size(), paw._regionMask.size());
    for (int r = 0; r < paw._regionMask.rows; r++) {
      for (int c = 0; c < paw._regionMask.cols; c++) {
        const float x = mapx.at<float>(r, c), y = mapy.at<float>(r, c);
        if (!paw._regionMask.at<uchar>(r, c)) {
          EXPECT_EQ(x, -1.0f);
          EXPECT_EQ(y, -1.0f);
          continue;
        }
        const int t = paw._pixelTriangle.at<int>(r, c);
        const int i = paw._triangles.at<int>(t, 0), j = paw._triangles.at<int>(t, 1), k = paw._triangles.at<int>(t, 2);
        // A mask pixel at column c and row r lies at (c + originX, r + originY) in source
        // coordinates.
        const cv::Point2d P(c + paw._originX, r + paw._originY), pi = Landmark(src, i);
        const cv::Matx22d edges(Landmark(src, j).x - pi.x, Landmark(src, k).x - pi.x, Landmark(src, j).y - pi.y,
                                Landmark(src, k).y - pi.y);
        // Solves for the weights (a, b) of P along the edges from landmark i to j and to k, then
        // applies the same weights in the destination triangle.
        const cv::Vec2d ab = edges.inv() * cv::Vec2d(P.x - pi.x, P.y - pi.y);
        const cv::Point2d qi = Landmark(dest, i);
        const cv::Point2d q = qi + ab[0] * (Landmark(dest, j) - qi) + ab[1] * (Landmark(dest, k) - qi);
        EXPECT_NEAR(x, q.x, 1e-4) << "column " << c << " row " << r;
        EXPECT_NEAR(y, q.y, 1e-4) << "column " << c << " row " << r;
      }
    }
  }
}

TEST(PAWWarpRegion, MapsThatAreNotFloatEndTheProcess) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  // Both maps must be CV_32F; a double map in either place fails the check.
  cv::Mat good(1, 1, CV_32F), wrong(1, 1, CV_64F);
  EXPECT_DEATH(paw.WarpRegion(wrong, good), Literal("(mapx.type() == CV_32F) && (mapy.type() == CV_32F)"));
  EXPECT_DEATH(paw.WarpRegion(good, wrong), Literal("(mapx.type() == CV_32F) && (mapy.type() == CV_32F)"));
}

// With the shape moved by whole pixels, the crop holds the frame's own pixels;
// whatever lies off the frame reads 0, as does every pixel outside the region.
TEST(PAWCrop, SamplesTheFrameUnderTheShape) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  // randu with 1 and 256 gives 8-bit values from 1 to 255, so a zero in the crop can only come
  // from off the frame or outside the region.
  cv::Mat frame8(60, 50, CV_8U);
  cv::randu(frame8, 1, 256);
  cv::Mat frame32;
  frame8.convertTo(frame32, CV_32F, 0.5);

  // The last placement moves the shape wholly off the frame, so the crop must be all zeros.
  const std::vector<cv::Point> placements = {{30, 30}, {3, 40}, {40, -5}, {-200, -200}};
  for (const cv::Mat& frame : {frame8, frame32}) {
    for (const cv::Point& at : placements) {
      SCOPED_TRACE(testing::Message() << "type " << frame.type() << " moved by " << at);
      // dst starts at 1 x 1 and must come back at the mask's size with the frame's type.
      cv::Mat f = frame, s = Moved(paw._src, at.x, at.y), dst(1, 1, frame.type());
      paw.Crop(f, dst, s);
      EXPECT_EQ(paw.destShape_.data, s.data) << "the destination shares the given shape";
      ASSERT_EQ(dst.type(), frame.type());
      ASSERT_EQ(dst.size(), paw._regionMask.size());
      cv::Mat want = cv::Mat::zeros(dst.size(), frame.type());
      for (int r = 0; r < dst.rows; r++) {
        for (int c = 0; c < dst.cols; c++) {
          // The frame pixel under crop pixel (c, r) is offset by the warp's origin and the shift;
          // copying through row and column views works for both frame types.
          const int x = c + (int)paw._originX + at.x, y = r + (int)paw._originY + at.y;
          if (paw._regionMask.at<uchar>(r, c) && cv::Rect(0, 0, frame.cols, frame.rows).contains({x, y}))
            frame.row(y).col(x).copyTo(want.row(r).col(c));
        }
      }
      EXPECT_TRUE(SameBits(dst, want));
    }
  }
}

TEST(PAWCrop, BrokenPreconditionsEndTheProcess) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  const std::string message =
      Literal("(s.type() == CV_64F) && (s.rows == _src.rows) && (s.cols == 1) && (src.type() == dst.type())");
  cv::Mat frame(40, 40, CV_8U, cv::Scalar(9)), dst8(1, 1, CV_8U), dst32(1, 1, CV_32F);
  // Each call breaks one precondition: a float shape, 10 rows instead of 12, 2 columns, and a
  // destination type that differs from the frame's.
  cv::Mat floatShape, shortShape = paw._src.rowRange(0, 10).clone(), wideShape = cv::Mat::zeros(12, 2, CV_64F);
  paw._src.convertTo(floatShape, CV_32F);
  cv::Mat shape = paw._src.clone();
  EXPECT_DEATH(paw.Crop(frame, dst8, floatShape), message);
  EXPECT_DEATH(paw.Crop(frame, dst8, shortShape), message);
  EXPECT_DEATH(paw.Crop(frame, dst8, wideShape), message);
  EXPECT_DEATH(paw.Crop(frame, dst32, shape), message);
}

TEST(PAWCopy, ConstructionSharesEveryMatrix) {
  Warp w;
  PAW paw;
  Load(Text(w.paw), paw);
  const PAW copy(paw);
  EXPECT_EQ(copy._pixelCount, paw._pixelCount);
  EXPECT_EQ(copy._originX, paw._originX);
  EXPECT_EQ(copy._originY, paw._originY);
  // Copy construction must share the data of all ten matrices, work matrices included.
  for (auto m : {&PAW::_src, &PAW::destShape_, &PAW::_triangles, &PAW::_pixelTriangle, &PAW::_regionMask, &PAW::affine_,
                 &PAW::_baryPlane1, &PAW::_baryPlane2, &PAW::srcMapX_, &PAW::srcMapY_})
    EXPECT_EQ((copy.*m).data, (paw.*m).data);
}

TEST(PAWCopy, AssignmentOwnsItsModelAndWork) {
  Warp w;
  const std::string text = Text(w.paw);
  PAW source, target;
  Load(text, source);
  Load(text, target);
  target._originX = 99;
  const uchar* keptAffine = target.affine_.data;

  target = source;
  EXPECT_EQ(target._pixelCount, source._pixelCount);
  EXPECT_EQ(target._originX, source._originX);
  EXPECT_EQ(target._originY, source._originY);
  // The six model matrices must come out equal in bits but in separate memory.
  for (auto m :
       {&PAW::_src, &PAW::_triangles, &PAW::_pixelTriangle, &PAW::_regionMask, &PAW::_baryPlane1, &PAW::_baryPlane2}) {
    EXPECT_TRUE(SameBits(target.*m, source.*m));
    EXPECT_NE((target.*m).data, (source.*m).data);
  }
  // affine_ already has the right size, so its buffer is reused; destShape_ points back at the
  // target's own _src.
  EXPECT_EQ(target.affine_.data, keptAffine) << "a work matrix of the right size stays";
  EXPECT_EQ(target.destShape_.data, target._src.data);
  EXPECT_NE(target.srcMapX_.data, source.srcMapX_.data);
  EXPECT_NE(target.srcMapY_.data, source.srcMapY_.data);

  // Assigned from a warp without work matrices, the target allocates its own.
  PAW fresh;
  // w.paw has no work matrices, since MakePAW fills only model members, so assignment must
  // allocate them at the sizes Read would.
  fresh = w.paw;
  EXPECT_EQ(fresh.srcMapX_.size(), w.paw._regionMask.size());
  EXPECT_EQ(fresh.srcMapY_.type(), CV_32F);
  EXPECT_EQ(fresh.affine_.size(), cv::Size(6, 4));
  EXPECT_EQ(fresh.destShape_.data, fresh._src.data);

  // The assigned warp crops exactly like its source.
  cv::Mat frame(60, 60, CV_8U);
  cv::randu(frame, 0, 256);
  // The half-pixel and quarter-pixel shifts make the crop interpolate, so both warps must produce
  // identical bits for a non-integer placement.
  cv::Mat shape = Moved(source._src, 30.5, 29.25), a, b;
  source.Crop(frame, a, shape);
  target.Crop(frame, b, shape);
  EXPECT_TRUE(SameBits(a, b));
}
