// The face model tool's looks of a webcam viewer: glasses, a headset, a
// pitched head, a soft picture and new light, made from a face and its
// landmarks, which the tool trains on and measures.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "FaceTraining.h"
#include "FaceTrainingSupport.h"
#include "SyntheticFace.h"

namespace {

using facetrain::Face;
using facetrain::Landmark;

// Pixels that differ by more than this are changed.
constexpr int kChanged = 8;

cv::Mat changed(const Face& a, const Face& b) {
  cv::Mat d;
  cv::absdiff(a.grey, b.grey, d);
  return d > kChanged;
}

cv::Point2d eyeCentre(const cv::Mat& s, int eye) {
  cv::Point2d c(0, 0);
  for (int k = 0; k < facetrain::kEyeLandmarks; k++) c += Landmark(s, facetrain::kEyeFirst[eye] + k);
  return c / facetrain::kEyeLandmarks;
}

// Across the eye line (towards the chin) and along it, from the eyes' middle, in eye distances.
struct Axes {
  cv::Point2d mid, u, v;
  double e;
  explicit Axes(const cv::Mat& s) {
    const cv::Point2d eyes = Landmark(s, 45) - Landmark(s, 36);
    e = cv::norm(eyes), u = eyes / e, v = cv::Point2d(-u.y, u.x), mid = 0.5 * (Landmark(s, 36) + Landmark(s, 45));
  }
  double across(const cv::Point2d& p) const { return (p - mid).dot(v) / e; }
  double along(const cv::Point2d& p) const { return (p - mid).dot(u) / e; }
};

std::vector<cv::Point> changedPoints(const Face& a, const Face& b) {
  std::vector<cv::Point> points;
  cv::findNonZero(changed(a, b), points);
  return points;
}

// Glasses of every kind, upright and rolled: everything they change lies in a
// band about the eye line, between the jaw's ends; the mouth, the chin and
// the eyes themselves stay; the rims take the frame's grey (dark darkens the
// face, light lightens it); the landmarks stay.
TEST(WithGlasses, DrawsRimsRoundTheEyesAndNothingElse) {
  struct Case {
    double thickness, grey;
  };
  for (const Case c : {Case{0.015, 20}, Case{0.05, 25}, Case{0.05, 230}})
    for (double roll : {0.0, 0.3}) {
      SCOPED_TRACE(testing::Message() << "thickness " << c.thickness << ", grey " << c.grey << ", roll " << roll);
      const Face f = facetraintest::SyntheticFace(roll);
      const Face g = facetrain::WithGlasses(f, c.thickness, c.grey);
      const Axes a(f.shape);
      EXPECT_EQ(cv::norm(g.shape - f.shape), 0);
      const std::vector<cv::Point> points = changedPoints(f, g);
      ASSERT_FALSE(points.empty());
      const double jawEnd =
          std::max(std::fabs(a.along(Landmark(f.shape, 0))), std::fabs(a.along(Landmark(f.shape, 16))));
      for (const cv::Point& p : points) {
        ASSERT_LT(std::fabs(a.across(p)), 0.45) << p;
        ASSERT_LT(std::fabs(a.along(p)), jawEnd + 0.1) << p;
      }
      for (int i : {8, 33, 48, 51, 54, 57, 62})
        EXPECT_EQ(g.grey.at<uchar>(cv::Point(Landmark(f.shape, i))), f.grey.at<uchar>(cv::Point(Landmark(f.shape, i))))
            << "landmark " << i;
      for (int eye : {0, 1}) {
        const cv::Point c0(eyeCentre(f.shape, eye));
        EXPECT_EQ(g.grey.at<uchar>(c0), f.grey.at<uchar>(c0)) << "eye " << eye;
      }
      // Below each eye, on its lens's lower rim.
      cv::Mat mask = changed(f, g);
      const double rimGrey = cv::mean(g.grey, mask)[0], before = cv::mean(f.grey, mask)[0];
      if (c.grey < 128)
        EXPECT_LT(rimGrey, before - 30);
      else
        EXPECT_GT(rimGrey, before + 30);
    }
}

// Thick frames cover more of the face than thin ones.
TEST(WithGlasses, ThickFramesCoverMoreThanThin) {
  const Face f = facetraintest::SyntheticFace();
  EXPECT_GT(changedPoints(f, facetrain::WithGlasses(f, 0.05, 20)).size(),
            2 * changedPoints(f, facetrain::WithGlasses(f, 0.015, 20)).size());
}

// A headset on either side: a band over the head well above the brows, a
// boom whose microphone ends beside that side's mouth corner and not on the
// lips; the other side of the mouth, the eyes and the nose stay.
TEST(WithHeadset, PutsTheBandOverTheHeadAndTheMicrophoneBesideTheMouth) {
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    const Face f = facetraintest::SyntheticFace();
    const Face g = facetrain::WithHeadset(f, side);
    const Axes a(f.shape);
    EXPECT_EQ(cv::norm(g.shape - f.shape), 0);
    const cv::Point2d corner = Landmark(f.shape, side == 0 ? 48 : 54), other = Landmark(f.shape, side == 0 ? 54 : 48);
    double nearCorner = HUGE_VAL, nearOther = HUGE_VAL, highest = HUGE_VAL;
    for (const cv::Point& p : changedPoints(f, g)) {
      nearCorner = std::min(nearCorner, cv::norm(cv::Point2d(p) - corner) / a.e);
      nearOther = std::min(nearOther, cv::norm(cv::Point2d(p) - other) / a.e);
      highest = std::min(highest, a.across(p));
    }
    EXPECT_LT(nearCorner, 0.25);
    EXPECT_GT(nearCorner, 0.05);
    EXPECT_GT(nearOther, 0.5);
    EXPECT_LT(highest, a.across(Landmark(f.shape, 19)) - 0.5);
    for (int i : {30, 33, 36, 39, 42, 45, 51, 57, 62})
      EXPECT_EQ(g.grey.at<uchar>(cv::Point(Landmark(f.shape, i))), f.grey.at<uchar>(cv::Point(Landmark(f.shape, i))))
          << "landmark " << i;
  }
}

// A pitched face's landmarks are where the 3D shape puts them under that
// pitch (the synthetic face lies in its own model, so there is no residual);
// down moves the nose tip towards the chin, up away from it; the image
// follows: the nose tip's look moves with its landmark; no pitch changes nothing.
TEST(Pitched, PutsTheLandmarksWhereThe3DShapePutsThemAndMovesTheImageWithThem) {
  const facegen::SyntheticFace synthetic = facegen::SyntheticFace::Drawing();
  const Face f = facetraintest::SyntheticFace();
  const Axes a(f.shape);
  const double nose = a.across(Landmark(f.shape, 30));
  for (double pitch : {-facetrain::kMostPitch, -0.1, 0.1, facetrain::kMostPitch}) {
    SCOPED_TRACE(pitch);
    facegen::Pose pose = facegen::FrontalPose();
    pose.pitch += pitch;
    const cv::Mat truth = synthetic.Shape2D(pose, {});
    const Face g = facetrain::Pitched(f, synthetic.shape, pitch);
    for (int i = 0; i < facetrain::n; i++)
      ASSERT_LT(cv::norm(Landmark(g.shape, i) - Landmark(truth, i)), 0.05) << "landmark " << i;
    const Axes b(g.shape);
    if (pitch > 0)
      EXPECT_GT(b.across(Landmark(g.shape, 30)), nose + 0.02);
    else
      EXPECT_LT(b.across(Landmark(g.shape, 30)), nose - 0.02);
    // The landmarks moved several pixels; the grey under each stays near its own.
    double before = 0, after = 0;
    for (int i = 0; i < facetrain::n; i++) {
      before += std::abs(f.grey.at<uchar>(cv::Point(Landmark(g.shape, i))) -
                         f.grey.at<uchar>(cv::Point(Landmark(f.shape, i))));
      after += std::abs(g.grey.at<uchar>(cv::Point(Landmark(g.shape, i))) -
                        f.grey.at<uchar>(cv::Point(Landmark(f.shape, i))));
    }
    EXPECT_LT(after, 0.5 * before);
  }
  const Face same = facetrain::Pitched(f, synthetic.shape, 0);
  EXPECT_LT(cv::norm(same.shape - f.shape, cv::NORM_INF), 0.05);
  EXPECT_LT(cv::norm(same.grey, f.grey, cv::NORM_L1) / f.grey.total(), 0.5);
}

// The soft picture keeps the landmarks and the frame, and the mean grey, but
// loses the fine detail, and more of the face the lower the quality.
TEST(Softened, BlursAndBlocksTheFaceButKeepsWhereItIs) {
  const Face f = facetraintest::SyntheticFace();
  auto detail = [](const cv::Mat& g) {
    cv::Mat l;
    cv::Laplacian(g, l, CV_32F);
    cv::Scalar mean, sd;
    cv::meanStdDev(l, mean, sd);
    return sd[0];
  };
  const Face low = facetrain::Softened(f, 0.5, 10, 1), high = facetrain::Softened(f, 0.5, 90, 1);
  for (const Face& g : {low, high}) {
    EXPECT_EQ(g.grey.size(), f.grey.size());
    EXPECT_EQ(cv::norm(g.shape - f.shape), 0);
    EXPECT_NEAR(cv::mean(g.grey)[0], cv::mean(f.grey)[0], 3);
    EXPECT_LT(detail(g.grey), 0.7 * detail(f.grey));
  }
  EXPECT_GT(cv::norm(low.grey, f.grey, cv::NORM_L2), cv::norm(high.grey, f.grey, cv::NORM_L2));
  EXPECT_LT(detail(facetrain::Softened(f, 0.25, 90, 1).grey), detail(high.grey));
}

// New light: the gain scales the face's centre; a slope brightens one side by
// its share per eye distance and darkens the other, never below a fifth.
TEST(Relit, ScalesTheGreyAndLightsOneSide) {
  const Face f = facetraintest::SyntheticFace();
  const Axes a(f.shape);
  const cv::Point2d c = 0.5 * (Landmark(f.shape, 0) + Landmark(f.shape, 16));
  cv::Point2d centre(0, 0);
  for (int i = 0; i < facetrain::n; i++) centre += Landmark(f.shape, i) / facetrain::n;
  const cv::Mat flat(f.grey.size(), CV_8U, cv::Scalar(100));
  const Face plain{"flat", flat, f.shape};
  const Face dim = facetrain::Relit(plain, 0.4, 0, 0);
  EXPECT_NEAR(dim.grey.at<uchar>(cv::Point(c)), 40, 1);
  const Face side = facetrain::Relit(plain, 1, 0.8, 0);
  const cv::Point right(centre + 0.5 * a.e * cv::Point2d(1, 0)), left(centre - 0.5 * a.e * cv::Point2d(1, 0));
  EXPECT_NEAR(side.grey.at<uchar>(right), 140, 1);
  EXPECT_NEAR(side.grey.at<uchar>(left), 60, 1);
  EXPECT_NEAR(side.grey.at<uchar>(0, 0), 20, 1);  // far to the dark side
  EXPECT_EQ(cv::norm(side.shape - f.shape), 0);
}

// Every look keeps the frame; the same draws make the same face; each look
// but the pitched ones keeps the landmarks.
TEST(AsLook, MakesEveryLookAgainFromTheSameDraws) {
  const facegen::SyntheticFace synthetic = facegen::SyntheticFace::Drawing();
  const Face f = facetraintest::SyntheticFace();
  for (int look = 0; look < facetrain::kLooks; look++) {
    SCOPED_TRACE(facetrain::kLookNames[look]);
    cv::RNG r1(5), r2(5);
    const Face a = facetrain::AsLook(f, (facetrain::Look)look, synthetic.shape, r1);
    const Face b = facetrain::AsLook(f, (facetrain::Look)look, synthetic.shape, r2);
    EXPECT_EQ(a.grey.size(), f.grey.size());
    EXPECT_EQ(cv::norm(a.grey, b.grey, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(changed(f, a)), 0);
    const bool pitched = look == facetrain::kHeadDown || look == facetrain::kHeadUp;
    EXPECT_EQ(cv::norm(a.shape - f.shape) > 0, pitched);
  }
}

}  // namespace
