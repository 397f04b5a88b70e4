// The generated files read back through the tracker's own readers, and their
// triangulation and connections describe the 66-point face.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "FaceFit/IO.h"
#include "FaceFixture.h"
#include "TestSupport.h"

namespace {

using facegen::SyntheticFace;
constexpr int n = SyntheticFace::n;

TEST(ModelFiles, ReadBackThroughTheTrackersReaders) {
  const SyntheticFace face;
  testsupport::TempDir dir;
  face.WriteModelFiles(dir.path());
  FACEFIT::Tracker tracker;
  tracker.Load(dir.file("face.model").c_str());

  const FACEFIT::CLM& clm = tracker._fitModel;
  EXPECT_EQ(clm._shapeModel.nPoints(), n);
  EXPECT_EQ(clm._shapeModel.nModes(), (int)SyntheticFace::MODES);
  EXPECT_TRUE(testsupport::SameBits(clm._shapeModel._V, face.shape._V));
  EXPECT_TRUE(testsupport::SameBits(clm._shapeModel._M, face.shape._M));
  ASSERT_EQ(clm.nViews(), 1);
  for (const FACEFIT::MPatch& expert : clm._experts[0]) {
    EXPECT_EQ(expert._w, SyntheticFace::support);
    EXPECT_EQ(expert._h, SyntheticFace::support);
    ASSERT_EQ(expert._patches.size(), 2u);
    EXPECT_EQ(expert._patches[0]._type, 0);
    EXPECT_EQ(expert._patches[1]._type, 1);
    // High correlation must give a high response.
    EXPECT_LT(expert._patches[0]._slope, 0);
  }
  EXPECT_EQ(tracker._detector._scale, face.detector.scale);
  EXPECT_EQ(tracker._detector._minsize, face.detector.minsize);
  ASSERT_EQ(tracker._checkers._fcheck.size(), 1u);
  EXPECT_GT(tracker._checkers._fcheck[0]._paw._pixelCount, 5000);
  EXPECT_TRUE(testsupport::SameBits(tracker._rshape, face.rshape));
  for (int i = 0; i < 4; i++) EXPECT_EQ(tracker._placement[i], face.placement[i]);
  EXPECT_EQ(tracker._frameCount, -1);

  const cv::Mat tri = FACEFIT::IO::LoadTri(dir.file("face.tri").c_str());
  const cv::Mat con = FACEFIT::IO::LoadCon(dir.file("face.con").c_str());
  EXPECT_TRUE(testsupport::SameBits(tri, face.triangles));
  EXPECT_TRUE(testsupport::SameBits(con, face.connections));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The other tests load the files the build made instead of learning the model.
// The build learnt them in a process of its own: one instance learnt here is
// a second instance, and the comparison covers both (learning twice here
// would double the cost, the largest of any test under the sanitizers).
TEST(ModelFiles, AreTheSameFromEveryInstanceAndTheBuild) {
  const SyntheticFace one;
  EXPECT_EQ(fileText(FACE_DATA_DIR "model/face.model"), one.TrackerText());
  EXPECT_EQ(fileText(FACE_DATA_DIR "model/face.tri"), one.TriText());
  EXPECT_EQ(fileText(FACE_DATA_DIR "model/face.con"), one.ConText());
}

double area(const cv::Mat& s, int i, int j, int k) {
  const double xi = s.at<double>(i), yi = s.at<double>(i + n);
  return 0.5 *
         ((s.at<double>(j) - xi) * (s.at<double>(k + n) - yi) - (s.at<double>(k) - xi) * (s.at<double>(j + n) - yi));
}

TEST(Triangulation, CoversTheMeanShapeWithoutOverlapOrDegenerateTriangles) {
  const SyntheticFace& face = facetest::Face();
  const cv::Mat& tri = face.triangles;
  ASSERT_EQ(tri.cols, 3);
  ASSERT_EQ(tri.type(), CV_32S);
  std::set<int> used;
  double total = 0;
  for (int t = 0; t < tri.rows; t++) {
    const int i = tri.at<int>(t, 0), j = tri.at<int>(t, 1), k = tri.at<int>(t, 2);
    for (int v : {i, j, k}) {
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
      used.insert(v);
    }
    const double a = std::fabs(area(face.rshape, i, j, k));
    EXPECT_GT(a, 0.05) << "triangle " << t << " (" << i << ", " << j << ", " << k << ")";
    total += a;
  }
  EXPECT_EQ(used.size(), (size_t)n);

  // Triangles inside the hull whose areas add up to the hull's can neither
  // overlap nor leave a gap.
  std::vector<cv::Point2f> pts;
  for (int i = 0; i < n; i++) pts.emplace_back((float)face.rshape.at<double>(i), (float)face.rshape.at<double>(i + n));
  std::vector<cv::Point2f> hull;
  cv::convexHull(pts, hull);
  EXPECT_NEAR(total, cv::contourArea(hull), 1e-3 * total);
}

TEST(Connections, FollowTheFeatureOutlines) {
  // Each outline, in order; the closed ones join their ends.
  const struct {
    std::vector<int> points;
    bool closed;
  } outlines[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false},
      {{17, 18, 19, 20, 21}, false},
      {{22, 23, 24, 25, 26}, false},
      {{27, 28, 29, 30}, false},
      {{31, 32, 33, 34, 35}, false},
      {{36, 37, 38, 39, 40, 41}, true},
      {{42, 43, 44, 45, 46, 47}, true},
      {{48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}, true},
      {{48, 60, 61, 62, 54, 63, 64, 65}, true},
  };
  std::set<std::pair<int, int>> expected;
  for (const auto& o : outlines) {
    const size_t k = o.points.size();
    for (size_t i = 0; i + 1 < k + (o.closed ? 1 : 0); i++) {
      const int a = o.points[i], b = o.points[(i + 1) % k];
      expected.insert({std::min(a, b), std::max(a, b)});
    }
  }
  const cv::Mat& con = facetest::Face().connections;
  ASSERT_EQ(con.rows, 2);
  std::set<std::pair<int, int>> found;
  for (int k = 0; k < con.cols; k++) {
    const int a = con.at<int>(0, k), b = con.at<int>(1, k);
    found.insert({std::min(a, b), std::max(a, b)});
  }
  EXPECT_EQ((size_t)con.cols, found.size()) << "a connection is listed twice";
  EXPECT_EQ(found, expected);
}

}  // namespace
