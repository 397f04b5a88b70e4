// The face model the installation ships, learnt from real faces: it loads
// through the wrapper and tracks real photographs it was not trained on.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>
#include <opencv2/core.hpp>

#include "FaceImages.h"
#include "ofFileUtils.h"
#include "ofxFaceFitter.h"

namespace {

class ShippedModel : public testing::Test {
 protected:
  void SetUp() override {
    previousRoot = ofGetDataPathRoot();
    ofSetDataPathRoot(SHIPPED_DATA_DIR);
    fitter.setup();
  }
  void TearDown() override { ofSetDataPathRoot(previousRoot); }

  static ofVec2f mean(const ofxFaceFitter& f, int from, int to) {
    ofVec2f c(0, 0);
    for (int i = from; i <= to; i++) c += f.getImagePoint(i);
    return c / (float)(to - from + 1);
  }

  std::string previousRoot;
  ofxFaceFitter fitter;
};

// Where dlib's 68-point predictor puts the eye centres and mouth corners of
// the two test photographs (faceimages::Faces, in that order): Grace Hopper
// (512 x 600, outer eye corners 110 px apart) and the astronaut (512 x 512,
// 60 px). Eyes must be found within 5 %, mouth corners within 10 % of that
// distance.
struct Landmarks {
  ofVec2f leftEye, rightEye, leftMouth, rightMouth;
  float eyeDistance;
};
const Landmarks kPhotos[] = {{{224.3f, 193.3f}, {306.1f, 188.4f}, {234.0f, 282.0f}, {301.0f, 277.5f}, 110},
                             {{203.7f, 101.8f}, {246.8f, 104.0f}, {200.0f, 139.0f}, {246.0f, 141.0f}, 60}};

TEST_F(ShippedModel, LoadsTheSixtySixPointModelAndItsTopology) {
  EXPECT_EQ(fitter.tracker._fitModel._shapeModel.nPoints(), 66);
  EXPECT_GT(fitter.tri.rows, 60);
  EXPECT_EQ(fitter.tri.cols, 3);
  EXPECT_EQ(fitter.con.rows, 2);
  EXPECT_GT(fitter.con.cols, 60);
}

TEST_F(ShippedModel, TracksRealPhotographsFromDetectionAndThenFromTheLastFit) {
  const std::vector<faceimages::Image> faces = faceimages::Faces();
  ASSERT_EQ(faces.size(), std::size(kPhotos));
  for (size_t p = 0; p < faces.size(); p++) {
    SCOPED_TRACE(faces[p].name);
    ASSERT_FALSE(faces[p].grey.empty());
    const Landmarks& truth = kPhotos[p];
    const float eyes = 0.05f * truth.eyeDistance, mouth = 0.1f * truth.eyeDistance;
    fitter.reset();
    // The fit alone: the failure check is tested on its own below.
    fitter.checkFailure = false;
    // The first update searches with the detector; the next ones track.
    for (int frame = 0; frame < 3; frame++) {
      SCOPED_TRACE(frame);
      ASSERT_TRUE(fitter.update(faces[p].grey));
      EXPECT_LT(mean(fitter, 36, 41).distance(truth.leftEye), eyes);
      EXPECT_LT(mean(fitter, 42, 47).distance(truth.rightEye), eyes);
      EXPECT_LT(fitter.getImagePoint(48).distance(truth.leftMouth), mouth);
      EXPECT_LT(fitter.getImagePoint(54).distance(truth.rightMouth), mouth);
    }
  }
}

// The check passes both photographs' fits, from detection and when tracking.
TEST_F(ShippedModel, TheFailureCheckPassesTheFitsOfRealFaces) {
  for (const faceimages::Image& im : faceimages::Faces()) {
    SCOPED_TRACE(im.name);
    ASSERT_FALSE(im.grey.empty());
    fitter.reset();
    for (int frame = 0; frame < 3; frame++) EXPECT_TRUE(fitter.update(im.grey)) << frame;
  }
}

// The detector's search and the landmarks' responses in the first window after
// a detection are shared out over OpenCV's pool: a detection and two tracked
// frames of each photograph give the same points, to the last bit, on one
// thread and on the pool's (each run with a fitter of its own: a fit after a
// reset still depends on the frames before it).
TEST_F(ShippedModel, TheFitDoesNotDependOnTheThreadCount) {
  const int threads = cv::getNumThreads();
  std::vector<std::vector<ofVec2f>> runs;
  for (int t : {1, threads}) {
    cv::setNumThreads(t);
    ofxFaceFitter own;
    own.setup();
    runs.emplace_back();
    for (const faceimages::Image& im : faceimages::Faces()) {
      own.reset();
      for (int frame = 0; frame < 3; frame++) {
        ASSERT_TRUE(own.update(im.grey)) << im.name << " " << frame;
        for (int i = 0; i < 66; i++) runs.back().push_back(own.getImagePoint(i));
      }
    }
  }
  cv::setNumThreads(threads);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(ShippedModel, FindsNoFaceWhereThereIsNone) {
  for (const faceimages::Image& im : faceimages::NoFaces()) {
    SCOPED_TRACE(im.name);
    fitter.reset();
    EXPECT_FALSE(fitter.update(im.grey));
    EXPECT_FALSE(fitter.getFound());
  }
}

}  // namespace
