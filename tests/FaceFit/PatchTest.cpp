/*
 * Tests patch experts and their helpers: sum2one, the gradient and local-binary-pattern feature
 * images, single-patch responses, multi-patch experts, copy semantics and reading records. A
 * Patch's Response builds a feature image in feat_ for types 1 and 2 (type 0 correlates the raw
 * window), correlates its template _W into ncc_, and maps each correlation r to
 * 1/(1+exp(_slope*r+_offset)). The result has size image minus template plus one. An MPatch
 * combines its patches' maps and keeps the product in work_. feat_, ncc_ and work_ persist between
 * calls and are reused when large enough. Precondition failures end the process, and the death
 * tests check the reported condition text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <opencv2/imgproc.hpp>

#include "FaceFit/IO.h"
#include "FaceFit/Patch.h"
#include "ModelWriter.h"
#include "PatchExperts.h"
#include "TestSupport.h"

using FACEFIT::MPatch;
using FACEFIT::Patch;
using modelwriter::Text;
using testsupport::Literal;
using testsupport::MakeExpert;
using testsupport::MakePatch;
using testsupport::Spot;

namespace {

// Uniform values in [0, 255) as a float image; the same seed gives the same image, so results can
// be compared between patches.
cv::Mat Noise(cv::Size size, int seed) {
  cv::RNG rng(seed);
  cv::Mat im(size, CV_32F);
  rng.fill(im, cv::RNG::UNIFORM, 0, 255);
  return im;
}

// The response expected from a patch with slope a and offset b at correlation r; for example a =
// -4, b = 1.5, r = 1 gives 1/(1+e^-2.5), about 0.924.
double Logistic(double a, double b, double r) { return 1.0 / (1.0 + std::exp(a * r + b)); }

// Scales entries to sum to 1, the per-factor normalisation MPatch applies, so expected maps can be
// built from single-patch responses.
cv::Mat Normalised(const cv::Mat& M) { return M / cv::sum(M)[0]; }

// Infinite when either holds a value that is not finite, which the norm would skip.
double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  EXPECT_EQ(a.size(), b.size());
  if (!cv::checkRange(a) || !cv::checkRange(b)) return INFINITY;
  return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace

// The values sum to 20, so sum2one must give 1/20 at the first cell and 5/20 at the last while
// writing through the view into buffer.
TEST(Sum2One, ScalesAViewInPlaceAndLeavesTheRestAlone) {
  cv::Mat buffer(4, 5, CV_64F, cv::Scalar(-7));
  cv::Mat M = buffer(cv::Rect(1, 1, 3, 2));
  cv::Mat values = (cv::Mat_<double>(2, 3) << 1, 2, 3, 4, 5, 5);
  values.copyTo(M);
  FACEFIT::sum2one(M);
  // An unchanged data pointer shows the view was scaled where it lies and not reallocated.
  EXPECT_EQ(M.data, buffer.ptr(1) + sizeof(double));
  EXPECT_NEAR(cv::sum(M)[0], 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(M.at<double>(1, 2), 5.0 / 20);
  EXPECT_DOUBLE_EQ(M.at<double>(0, 0), 1.0 / 20);
  // Only the six cells of the 3 x 2 view may differ from -7; the other fourteen prove nothing
  // outside the view was written.
  EXPECT_EQ(cv::countNonZero(buffer != -7), 6);
}

TEST(Sum2One, RejectsNonDouble) {
  cv::Mat M(2, 2, CV_32F, cv::Scalar(1));
  EXPECT_DEATH(FACEFIT::sum2one(M), Literal("M.type() == CV_64F"));
}

// The expected values are squared central differences without halving: a ramp in x gives
// (x+1)-(x-1) = 2, squared 4; 3y gives 6, squared 36; x*x+y gives (4x)^2 + 2^2 = 16x^2 + 4. The
// one-pixel border of the result is 0.
TEST(Grad, SquaredGradientInsideZeroBorder) {
  struct Case {
    const char* name;
    std::function<float(int, int)> im;        // (y, x) -> value
    std::function<float(int, int)> interior;  // expected at interior pixels
  };
  const Case cases[] = {
      {"constant", [](int, int) { return 9.f; }, [](int, int) { return 0.f; }},
      {"ramp in x", [](int, int x) { return (float)x; }, [](int, int) { return 4.f; }},
      {"ramp in y", [](int y, int) { return 3.f * y; }, [](int, int) { return 36.f; }},
      {"x squared plus y", [](int y, int x) { return (float)(x * x + y); },
       [](int, int x) { return 16.f * x * x + 4.f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat im(5, 6, CV_32F);
    for (int y = 0; y < im.rows; y++)
      for (int x = 0; x < im.cols; x++) im.at<float>(y, x) = c.im(y, x);
    // The result lands in the caller's pixels, here a view whose old content is garbage.
    cv::Mat buffer(7, 8, CV_32F, cv::Scalar(-1));
    FACEFIT::Grad(im, buffer(cv::Rect(1, 1, 6, 5)));
    for (int y = 0; y < buffer.rows; y++)
      for (int x = 0; x < buffer.cols; x++) {
        // The view covers buffer rows 1 to 5 and columns 1 to 6; its interior drops one more pixel
        // on each side, and subtracting 1 turns buffer coordinates back into image coordinates.
        const bool inView = y >= 1 && y <= 5 && x >= 1 && x <= 6;
        const bool interior = y >= 2 && y <= 4 && x >= 2 && x <= 5;
        const float expected = !inView ? -1.f : interior ? c.interior(y - 1, x - 1) : 0.f;
        EXPECT_EQ(buffer.at<float>(y, x), expected) << "at (" << y << ", " << x << ")";
      }
  }
}

// With fewer than three rows or columns no pixel has both neighbours, so every output is 0;
// prefilling with 5 shows Grad overwrites rather than skips.
TEST(Grad, ImagesWithoutInteriorGiveZero) {
  for (cv::Size size : {cv::Size(2, 5), cv::Size(5, 2), cv::Size(1, 1)}) {
    cv::Mat im = Noise(size, 3), grad(size, CV_32F, cv::Scalar(5));
    FACEFIT::Grad(im, grad);
    EXPECT_EQ(cv::countNonZero(grad), 0) << size;
  }
}

// The 3s written beforehand must all be replaced by 0, even for a noisy input.
TEST(LBP, IsZeroWhateverTheInput) {
  cv::Mat im = Noise(cv::Size(6, 5), 1), lbp(5, 6, CV_32F, cv::Scalar(3));
  FACEFIT::LBP(im, lbp);
  EXPECT_EQ(cv::countNonZero(lbp), 0);
}

// Grad and LBP each check that both images match in size and are CV_32F, reporting size before
// type.
TEST(FeatureImages, RejectMismatchedArguments) {
  cv::Mat f(4, 4, CV_32F), wide(4, 5, CV_32F), tall(5, 4, CV_32F), d(4, 4, CV_64F);
  const std::string gradSize = Literal("(im.rows == grad.rows) && (im.cols == grad.cols)");
  const std::string gradType = Literal("(im.type() == CV_32F) && (grad.type() == CV_32F)");
  const std::string lbpSize = Literal("(im.rows == lbp.rows) && (im.cols == lbp.cols)");
  const std::string lbpType = Literal("(im.type() == CV_32F) && (lbp.type() == CV_32F)");
  EXPECT_DEATH(FACEFIT::Grad(f, wide), gradSize);
  EXPECT_DEATH(FACEFIT::Grad(tall, f), gradSize);
  EXPECT_DEATH(FACEFIT::Grad(d, f), gradType);
  EXPECT_DEATH(FACEFIT::Grad(f, d), gradType);
  EXPECT_DEATH(FACEFIT::LBP(f, wide), lbpSize);
  EXPECT_DEATH(FACEFIT::LBP(tall, f), lbpSize);
  EXPECT_DEATH(FACEFIT::LBP(d, f), lbpType);
  EXPECT_DEATH(FACEFIT::LBP(f, d), lbpType);
}

// The template is pasted at (6, 3), so the correlation there is 1. The map is 12-5+1 = 8 wide and
// 9-5+1 = 5 high, and the 1 x 1 resp passed in is resized to that.
TEST(PatchResponse, RawTemplatePeaksWhereItMatches) {
  const cv::Mat W = Spot(cv::Size(5, 5), 2, 2);
  cv::Mat im = Noise(cv::Size(12, 9), 7);
  W.copyTo(im(cv::Rect(6, 3, 5, 5)));
  Patch p = MakePatch(0, -4.0, 1.5, W);
  cv::Mat resp(1, 1, CV_64F);
  p.Response(im, resp);
  ASSERT_EQ(resp.size(), cv::Size(8, 5));
  EXPECT_EQ(p.ncc_.size(), cv::Size(8, 5));
  EXPECT_TRUE(p.feat_.empty()) << "raw values correlate the window itself";
  cv::Point best;
  cv::minMaxLoc(resp, nullptr, nullptr, nullptr, &best);
  EXPECT_EQ(best, cv::Point(6, 3));
  // The tolerance allows for ncc_ being float; the loop below then checks every cell against the
  // stored correlation exactly.
  EXPECT_NEAR(resp.at<double>(3, 6), Logistic(-4.0, 1.5, 1.0), 1e-5);
  for (int i = 0; i < resp.rows; i++)
    for (int j = 0; j < resp.cols; j++)
      EXPECT_DOUBLE_EQ(resp.at<double>(i, j), Logistic(-4.0, 1.5, p.ncc_.at<float>(i, j)));
}

// A correlation of 0 leaves only the offset: Logistic(-3, 0.7, 0) = 1/(1+e^0.7), about 0.332. Both
// maps are 10-5+1 by 9-4+1, that is 6 x 6.
TEST(PatchResponse, FlatFeaturesGiveTheOffsetAlone) {
  // Regions without variance correlate to 0: a flat window for raw values, any
  // window for the local binary pattern.
  struct Case {
    int type;
    cv::Mat im;
  };
  const Case cases[] = {{0, cv::Mat(9, 10, CV_32F, cv::Scalar(80))}, {2, Noise(cv::Size(10, 9), 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Patch p = MakePatch(c.type, -3.0, 0.7, Spot(cv::Size(5, 4), 2, 1.5));
    cv::Mat im = c.im.clone(), resp(1, 1, CV_64F);
    p.Response(im, resp);
    ASSERT_EQ(resp.size(), cv::Size(6, 6));
    for (double v : testsupport::Elements<double>(resp)) EXPECT_NEAR(v, Logistic(-3.0, 0.7, 0.0), 1e-12);
  }
}

// A type 1 patch on an image must give, bit for bit, what a raw patch with the same template gives
// on that image's gradient. Scaling the noise by 0.1 keeps the pasted spot the strongest match, at
// (5, 2).
TEST(PatchResponse, GradientPatchCorrelatesTheGradientImage) {
  const cv::Mat spot = Spot(cv::Size(7, 7), 3, 3);
  cv::Mat W(7, 7, CV_32F);
  FACEFIT::Grad(spot, W);
  cv::Mat im = Noise(cv::Size(15, 13), 4) * 0.1;
  spot.copyTo(im(cv::Rect(5, 2, 7, 7)));
  cv::Mat grad(im.size(), CV_32F);
  FACEFIT::Grad(im, grad);

  Patch gradient = MakePatch(1, -5.0, 2.0, W), raw = MakePatch(0, -5.0, 2.0, W);
  cv::Mat got(1, 1, CV_64F), expected(1, 1, CV_64F);
  gradient.Response(im, got);
  raw.Response(grad, expected);
  EXPECT_TRUE(testsupport::SameBits(got, expected));
  cv::Point best;
  cv::minMaxLoc(got, nullptr, nullptr, nullptr, &best);
  EXPECT_EQ(best, cv::Point(5, 2));
}

// For both feature types, feat_ is reused while it is at least as large as the window in both
// dimensions. A smaller window is computed in its top-left corner.
TEST(PatchResponse, FeatureImageIsKeptWhileLargeEnough) {
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    Patch p = MakePatch(type, -2.0, 1.0, Spot(cv::Size(5, 5), 2, 2));
    cv::Mat big = Noise(cv::Size(20, 18), 5), resp(1, 1, CV_64F);
    p.Response(big, resp);
    ASSERT_EQ(p.feat_.size(), cv::Size(20, 18));
    const uchar* kept = p.feat_.data;

    // A smaller window works in the top-left corner and answers as a fresh patch would.
    cv::Mat small = Noise(cv::Size(11, 9), 6);
    p.Response(small, resp);
    EXPECT_EQ(p.feat_.data, kept);
    EXPECT_EQ(p.feat_.size(), cv::Size(20, 18));
    // 11-5+1 = 7 and 9-5+1 = 5: ncc_ follows the window even though feat_ stays 20 x 18.
    EXPECT_EQ(p.ncc_.size(), cv::Size(7, 5));
    Patch fresh = MakePatch(type, -2.0, 1.0, p._W);
    cv::Mat expected(1, 1, CV_64F);
    fresh.Response(small, expected);
    EXPECT_TRUE(testsupport::SameBits(resp, expected));

    // Taller than the kept image in one dimension only: reallocated at exactly the window's size.
    cv::Mat tall = Noise(cv::Size(8, 22), 7);
    // A height of 22 exceeds the kept 18, so feat_ becomes 8 x 22 and ncc_ becomes (8-5+1) x
    // (22-5+1) = 4 x 18.
    p.Response(tall, resp);
    EXPECT_EQ(p.feat_.size(), cv::Size(8, 22));
    EXPECT_EQ(p.ncc_.size(), cv::Size(4, 18));
  }
}

// The view already has the result size, 7 x 5, so the response lands in buffer's memory and 80 -
// 35 = 45 cells keep -1.
TEST(PatchResponse, WritesAResultOfTheRightSizeInPlace) {
  Patch p = MakePatch(0, -3.0, 1.0, Spot(cv::Size(5, 5), 2, 2));
  cv::Mat im = Noise(cv::Size(11, 9), 8);
  cv::Mat buffer(8, 10, CV_64F, cv::Scalar(-1));
  cv::Mat view = buffer(cv::Rect(2, 1, 7, 5));
  p.Response(im, view);
  EXPECT_EQ(view.data, buffer.ptr(1) + 2 * sizeof(double));
  EXPECT_EQ(cv::countNonZero(buffer == -1), 80 - 35);
  EXPECT_GT(cv::countNonZero(view > 0), 0);

  // A destination of the wrong size is reallocated, not written partly.
  cv::Mat wrong(3, 3, CV_64F);
  const uchar* old = wrong.data;
  p.Response(im, wrong);
  EXPECT_EQ(wrong.size(), cv::Size(7, 5));
  EXPECT_NE(wrong.data, old);
}

// The template is 5 wide and 4 high, so a 3-row or 4-column image fails the size check. An 8-bit
// image or a float result fails the type check.
TEST(PatchResponse, Failures) {
  Patch p = MakePatch(0, -1.0, 0.0, Spot(cv::Size(5, 4), 2, 2));
  cv::Mat resp(1, 1, CV_64F), resp32(1, 1, CV_32F);
  cv::Mat shortIm(3, 8, CV_32F), narrowIm(8, 4, CV_32F), im8(8, 8, CV_8U), ok(8, 8, CV_32F, cv::Scalar(1));
  const std::string size = Literal("(im.rows>=_W.rows) && (im.cols>=_W.cols)");
  const std::string types = Literal("(im.type() == CV_32F) && (resp.type() == CV_64F)");
  EXPECT_DEATH(p.Response(shortIm, resp), size);
  EXPECT_DEATH(p.Response(narrowIm, resp), size);
  EXPECT_DEATH(p.Response(im8, resp), types);
  EXPECT_DEATH(p.Response(ok, resp32), types);
  // Only types 0, 1 and 2 are handled; a different type set after construction is reported with
  // the file that rejects it.
  p._type = 3;
  EXPECT_STDOUT_DEATH(p.Response(ok, resp),
                      "^ERROR\\([^,]*FaceFit/src/lib/Patch\\.cpp,[0-9]+\\): Unsupported patch type 3!\n$");
}

// An image the size of the support gives a single cell, which normalisation makes 1 whatever the
// number of patches, including none.
TEST(MPatchResponse, WindowOfTheSupportSizeGivesOne) {
  const cv::Mat W = Spot(cv::Size(5, 5), 2, 2);
  for (int patches : {0, 1, 3}) {
    MPatch e = MakeExpert(std::vector<Patch>(patches, MakePatch(0, -2.0, 0.5, W)), W.size());
    cv::Mat im = Noise(W.size(), 9), resp(1, 1, CV_64F);
    e.Response(im, resp);
    ASSERT_EQ(resp.size(), cv::Size(1, 1)) << patches;
    EXPECT_DOUBLE_EQ(resp.at<double>(0, 0), 1.0) << patches;
  }
}

// With no factors the map is uniform: (9-3+1) x (8-4+1) = 35 cells of 1/35 each.
TEST(MPatchResponse, WithoutPatchesIsUniform) {
  MPatch e = MakeExpert({}, cv::Size(3, 4));
  cv::Mat im = Noise(cv::Size(9, 8), 1), resp(1, 1, CV_64F);
  e.Response(im, resp);
  ASSERT_EQ(resp.size(), cv::Size(7, 5));
  for (double v : testsupport::Elements<double>(resp)) EXPECT_NEAR(v, 1.0 / 35, 1e-15);
}

// One factor reduces to that patch's logistic map divided by its sum; the comparison uses a fresh
// patch so no buffers are shared.
TEST(MPatchResponse, OnePatchIsItsNormalisedMap) {
  const Patch single = MakePatch(0, -6.0, 3.0, Spot(cv::Size(5, 5), 2, 2));
  MPatch e = MakeExpert({single}, cv::Size(5, 5));
  cv::Mat im = Noise(cv::Size(13, 11), 2), resp(1, 1, CV_64F), logistic(1, 1, CV_64F);
  e.Response(im, resp);
  MakePatch(0, -6.0, 3.0, single._W).Response(im, logistic);
  EXPECT_LT(MaxAbsDiff(resp, Normalised(logistic)), 1e-15);
}

// The expert normalises each factor, multiplies, then normalises the product; work_ ends at the
// result's size.
TEST(MPatchResponse, SeveralPatchesMultiplyTheirNormalisedMaps) {
  const cv::Size support(5, 4);
  const Patch raw = MakePatch(0, -6.0, 3.0, Spot(support, 2, 1.5));
  const Patch grad = MakePatch(1, -4.0, -1.0, Noise(support, 3));
  cv::Mat im = Noise(cv::Size(12, 10), 4);
  cv::Mat a(1, 1, CV_64F), b(1, 1, CV_64F);
  MakePatch(0, -6.0, 3.0, raw._W).Response(im, a);
  MakePatch(1, -4.0, -1.0, grad._W).Response(im, b);
  const cv::Mat expected = Normalised(Normalised(a).mul(Normalised(b)));

  MPatch e = MakeExpert({raw, grad}, support);
  cv::Mat resp(1, 1, CV_64F);
  e.Response(im, resp);
  EXPECT_LT(MaxAbsDiff(resp, expected), 1e-15);
  EXPECT_EQ(e.work_.size(), resp.size());

  // A flat factor, whatever its level, changes nothing once normalised; two of
  // about 1e-200 each would underflow a product of raw maps.
  MPatch flat = MakeExpert({raw, MakePatch(2, 1.0, 460.0, raw._W), grad, MakePatch(2, 1.0, 461.0, raw._W)}, support);
  cv::Mat flatResp(1, 1, CV_64F);
  flat.Response(im, flatResp);
  EXPECT_LT(MaxAbsDiff(flatResp, expected), 1e-15);
}

// The view starts at store's first element and sums to 1, while the 121 - 49 = 72 cells outside it
// keep -1.
TEST(MPatchResponse, FillsAViewOfALargerBuffer) {
  const cv::Size support(5, 5);
  MPatch e =
      MakeExpert({MakePatch(0, -6.0, 3.0, Spot(support, 2, 2)), MakePatch(1, -2.0, 0.0, Spot(support, 2, 2))}, support);
  cv::Mat im = Noise(cv::Size(11, 11), 5);
  cv::Mat store(11, 11, CV_64F, cv::Scalar(-1));
  cv::Mat view = store(cv::Rect(0, 0, 7, 7));
  e.Response(im, view);
  EXPECT_EQ(view.data, store.data);
  EXPECT_NEAR(cv::sum(view)[0], 1.0, 1e-12);
  EXPECT_EQ(cv::countNonZero(store == -1), 121 - 49);
}

// Unlike Patch, the expert checks the image against its support _w by _h, not against a template.
TEST(MPatchResponse, Failures) {
  MPatch e = MakeExpert({MakePatch(0, -1.0, 0.0, Spot(cv::Size(5, 4), 2, 2))}, cv::Size(5, 4));
  cv::Mat resp(1, 1, CV_64F), resp8(1, 1, CV_8U);
  cv::Mat shortIm(3, 8, CV_32F), narrowIm(8, 4, CV_32F), ok(8, 8, CV_32F), im64(8, 8, CV_64F);
  const std::string size = Literal("(im.rows >= _h) && (im.cols >= _w)");
  const std::string types = Literal("(im.type() == CV_32F) && (resp.type() == CV_64F)");
  EXPECT_DEATH(e.Response(shortIm, resp), size);
  EXPECT_DEATH(e.Response(narrowIm, resp), size);
  EXPECT_DEATH(e.Response(im64, resp), types);
  EXPECT_DEATH(e.Response(ok, resp8), types);
}

// Copy construction shares the pixel data of _W, feat_ and ncc_. Assignment gives the target its
// own copies with the same bits.
TEST(PatchCopy, ConstructionSharesAssignmentCopies) {
  Patch src = MakePatch(1, -2.5, 0.25, Spot(cv::Size(5, 5), 2, 2));
  cv::Mat im = Noise(cv::Size(9, 9), 6), resp(1, 1, CV_64F);
  src.Response(im, resp);

  Patch shared(src);
  EXPECT_EQ(shared._type, 1);
  EXPECT_EQ(shared._slope, -2.5);
  EXPECT_EQ(shared._offset, 0.25);
  EXPECT_EQ(shared._W.data, src._W.data);
  EXPECT_EQ(shared.feat_.data, src.feat_.data);
  EXPECT_EQ(shared.ncc_.data, src.ncc_.data);

  Patch own;
  own = src;
  EXPECT_EQ(own._type, 1);
  EXPECT_EQ(own._slope, -2.5);
  EXPECT_EQ(own._offset, 0.25);
  const std::pair<const cv::Mat*, const cv::Mat*> pairs[] = {
      {&own._W, &src._W}, {&own.feat_, &src.feat_}, {&own.ncc_, &src.ncc_}};
  for (auto [copy, original] : pairs) {
    EXPECT_NE(copy->data, original->data);
    EXPECT_TRUE(testsupport::SameBits(*copy, *original));
  }
}

// Copy construction shares each patch's template and the work_ buffer.
TEST(MPatchCopy, ConstructionSharesPatchesAndWork) {
  MPatch src = MakeExpert({MakePatch(0, -1.0, 0.0, Spot(cv::Size(5, 5), 2, 2))}, cv::Size(5, 5));
  src.work_ = cv::Mat(3, 3, CV_64F);
  MPatch copy(src);
  EXPECT_EQ(copy._w, 5);
  EXPECT_EQ(copy._h, 5);
  ASSERT_EQ(copy._patches.size(), 1u);
  EXPECT_EQ(copy._patches[0]._W.data, src._patches[0]._W.data);
  EXPECT_EQ(copy.work_.data, src.work_.data);
}

// Assignment takes _w and _h from the first template (5 x 4), not from the source's declared 99 x
// 98, and leaves the target's work_ in place.
TEST(MPatchCopy, AssignmentTakesTheSupportFromTheFirstTemplate) {
  const cv::Size support(5, 4);
  MPatch src = MakeExpert({MakePatch(0, -1.0, 0.0, Spot(support, 2, 2)), MakePatch(2, -1.0, 0.0, Noise(support, 1))},
                          cv::Size(99, 98));
  MPatch target;
  target.work_ = cv::Mat(2, 2, CV_64F);
  const uchar* work = target.work_.data;
  target = src;
  EXPECT_EQ(target._w, 5);
  EXPECT_EQ(target._h, 4);
  EXPECT_EQ(target.work_.data, work);
  // New positions are copy-constructed (shared); positions the target holds are assigned (deep).
  ASSERT_EQ(target._patches.size(), 2u);
  EXPECT_EQ(target._patches[1]._W.data, src._patches[1]._W.data);
  target = src;
  EXPECT_NE(target._patches[1]._W.data, src._patches[1]._W.data);
  EXPECT_TRUE(testsupport::SameBits(target._patches[1]._W, src._patches[1]._W));
  EXPECT_EQ(target._patches[1]._type, 2);

  // No first template: the source's own support is kept.
  target = MakeExpert({}, cv::Size(3, 7));
  EXPECT_EQ(target._w, 3);
  EXPECT_EQ(target._h, 7);
  EXPECT_TRUE(target._patches.empty());
}

// Two 5 x 5 templates followed by a 4 x 5 one; assignment compares the sizes and ends the process
// on a mismatch.
TEST(MPatchCopy, AssignmentRefusesMixedTemplateSizes) {
  MPatch src =
      MakeExpert({MakePatch(0, -1.0, 0.0, Noise(cv::Size(5, 5), 1)), MakePatch(0, -1.0, 0.0, Noise(cv::Size(5, 5), 2)),
                  MakePatch(0, -1.0, 0.0, Noise(cv::Size(4, 5), 3))},
                 cv::Size(5, 5));
  MPatch target;
  EXPECT_STDOUT_DEATH(target = src,
                      "^ERROR\\([^,]*FaceFit/src/lib/Patch\\.cpp,[0-9]+\\): Incompatible patch sizes!\n$");
}

// Reading with readType false expects the stream to start after the record tag, so the text is cut
// after its first space.
TEST(MPatchRead, ReadsWhatTheWriterWrote) {
  const cv::Size support(5, 3);
  const MPatch written = MakeExpert(
      {MakePatch(0, -7.25, 1.0 / 3, Noise(support, 1)), MakePatch(1, 0.1, -2e-7, Noise(support, 2))}, support);
  const std::string text = Text(written);
  for (bool readType : {true, false}) {
    SCOPED_TRACE(readType);
    std::istringstream s(readType ? text : text.substr(text.find(' ') + 1));
    MPatch e;
    e.Read(s, readType);
    EXPECT_EQ(e._w, 5);
    EXPECT_EQ(e._h, 3);
    ASSERT_EQ(e._patches.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
      const Patch &p = e._patches[i], &q = written._patches[i];
      EXPECT_EQ(p._type, q._type);
      EXPECT_EQ(p._slope, q._slope);
      EXPECT_EQ(p._offset, q._offset);
      EXPECT_TRUE(testsupport::SameBits(p._W, q._W));
      EXPECT_TRUE(p.feat_.empty() && p.ncc_.empty());
    }
    // A freshly read expert has empty buffers, and the read consumes the whole record, leaving
    // nothing in the stream.
    EXPECT_TRUE(e.work_.empty());
    std::string rest;
    EXPECT_FALSE(s >> rest) << "left unread: " << rest;
  }
}

TEST(MPatchRead, RefusesAnUnsupportedPatchTypeNamingTheFile) {
  for (int type : {3, -1}) {
    // A record for a 3 x 2 support with one patch of the given type, followed by a 2-row, 3-column
    // template of type code 5 (CV_32F) and its six values.
    const std::string text = "3 3 2 1 2 " + std::to_string(type) + " -1 0.5 2 3 5 1 2 3 4 5 6";
    EXPECT_STDOUT_DEATH(
        {
          FACEFIT::IO::Source source("model/face.model");
          std::istringstream s(text);
          MPatch e;
          e.Read(s);
        },
        "ERROR\\(.*Patch\\.cpp,[0-9]+\\) : " +
            Literal("model/face.model: Unsupported patch type " + std::to_string(type) + "!"));
  }
}

// Each case breaks one field of the valid record, and the reader must end the process with a
// message naming that defect: a wrong tag, a template not matching the support, a double template,
// a zero or out-of-range dimension, or the record ending early.
TEST(MPatchRead, RejectsBrokenRecords) {
  // A valid record: tag, width 3, height 2, one patch of a 2 x 3 float template.
  const std::string head = "3 3 2 1 ", patch = "2 0 -1 0.5 ", tmpl = "2 3 5 1 2 3 4 5 6";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"record tag", "4 3 2 1 " + patch + tmpl, Literal("type == IO::MPATCH")},
      {"patch tag", head + "3 0 -1 0.5 " + tmpl, Literal("type == IO::PATCH")},
      {"template rows", head + patch + "3 3 5 1 2 3 4 5 6 7 8 9", "patch template is 3 x 3"},
      {"template columns", head + patch + "2 2 5 1 2 3 4", "patch template is 2 x 2"},
      {"template type", head + patch + "2 3 6 1 2 3 4 5 6", "patch template is 2 x 3 double"},
      {"zero width", "3 0 2 1 " + patch + tmpl, "support width is 0"},
      {"zero height", "3 3 0 1 " + patch + tmpl, "support height is 0"},
      {"huge width", "3 5000 2 1 " + patch + tmpl, "support width 5000 is outside"},
      {"negative count", "3 3 2 -1 " + patch + tmpl, "patch count -1 is outside"},
      {"truncated", head + patch + "2 3 5 1 2 3", "file ends before a matrix element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream s(c.text);
    MPatch e;
    EXPECT_STDOUT_DEATH(e.Read(s), c.message);
  }
  // The same record without its defects reads.
  std::istringstream s(head + patch + tmpl);
  MPatch e;
  e.Read(s);
  EXPECT_EQ(e._patches.at(0)._W.at<float>(1, 2), 6.f);
}
