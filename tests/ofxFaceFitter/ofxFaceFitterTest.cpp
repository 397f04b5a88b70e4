/*
 * Tests the ofxFaceFitter wrapper on the StillModel folder: setup reads and checks the model
 * files, update takes frames of several types and scales, and the getters turn the tracker's
 * fitted shape and pose into the kit's vectors, polylines and matrices in frame pixels. Probe
 * subclasses the wrapper to reach the tracker's pose vector and fitted shape, so a test can
 * compare each getter with the numbers it derives from. Most tests build a StillModel first, since
 * it writes the files and sets the data root that setup reads. Failure is forced by setting every
 * failure check's bias to -1e6, and success restored with 1e6.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "FaceFit/PDM.h"
#include "StillModel.h"
#include "TestSupport.h"
#include "ofLog.h"
#include "ofxFaceFitter.h"

using testsupport::Literal;
using wrappertest::StillModel;
using wrappertest::Texture;

namespace {

// The wrapper with short ways to its tracker's pose and shape.
class Probe : public ofxFaceFitter {
 public:
  // The pose vector holds the scale at 0, pitch, yaw and roll at 1 to 3 and the x, y position at 4
  // and 5, as FoundFaceInTheKitsTypes checks.
  cv::Mat& pose() { return tracker._fitModel.pglobl; }
  // The fitted shape is one column of all 66 x values followed by all 66 y values.
  double shapeX(int i) { return tracker._fittedShape.at<double>(i); }
  double shapeY(int i) { return tracker._fittedShape.at<double>(i + 66); }
};

// The three files setup reads; the setup tests remove or replace one at a time.
const char* const kModelFiles[] = {"face.model", "face.tri", "face.con"};

// The line setup writes to standard output before the file reader fails.
const std::string kMissing =
    "[ error ] Make sure you've placed the files face.model, face.tri and face.con in the data/model/ folder.";

// Inclusive at both ends: Range(17, 21) is the five indices 17 to 21.
std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; i++) v.push_back(i);
  return v;
}

std::vector<ofVec3f> Vertices(const ofPolyline& p) { return p.getVertices(); }

// Where a hand-made elementary rotation turns p.
ofVec3f Turn(const cv::Matx33d& R, const ofVec3f& p) {
  const cv::Vec3d q = R * cv::Vec3d(p.x, p.y, p.z);
  return ofVec3f((float)q[0], (float)q[1], (float)q[2]);
}

// Elementary right-handed rotations for column vectors, built by hand so they do not depend on the
// wrapper's code.
cv::Matx33d Rx(double a) { return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}; }
cv::Matx33d Ry(double a) { return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}; }
cv::Matx33d Rz(double a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}; }

void ExpectNear(const ofVec3f& a, const ofVec3f& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(ofxFaceFitterSetup, MissingFileIsNamedThenTheReaderEndsTheProcess) {
  // A fresh folder for each file, so exactly one is missing each time; the pattern allows any
  // output between the wrapper's message and the reader's.
  for (const char* missing : kModelFiles) {
    SCOPED_TRACE(missing);
    StillModel folder;
    const std::string path = folder.data + "model/" + missing;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    Probe fitter;
    EXPECT_STDOUT_DEATH(fitter.setup(),
                        Literal(kMissing) + "\n(.|\n)*" + Literal("Failed opening file " + path + " for reading"));
  }
}

// Start-up must not wait for a writer: the pipe is refused like any broken file.
TEST(ofxFaceFitterSetup, NamedPipeInAFilesPlaceEndsNamingIt) {
  for (const char* name : kModelFiles) {
    SCOPED_TRACE(name);
    StillModel folder;
    const std::string path = folder.data + "model/" + name;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    // The regular file is replaced by a named pipe of the same name, which setup must refuse by
    // name instead of opening it and waiting.
    ASSERT_EQ(mkfifo(path.c_str(), S_IRUSR | S_IWUSR), 0);
    Probe fitter;
    EXPECT_STDOUT_DEATH(
        {
          testsupport::EndIfHung();
          fitter.setup();
        },
        "^ERROR\\(.*IO\\.cpp,[0-9]+\\) : " + Literal(path + ": a named pipe, not a regular file\n"));
  }
}

TEST(ofxFaceFitterSetup, LoadsTheModelFolder) {
  StillModel folder;
  Probe fitter;
  // Values set before setup are overwritten: setup installs {7} for tracking and {11, 9, 7} for
  // recovery.
  fitter.trackingWindows = {1, 2};
  fitter.recoveryWindows = {3};
  testing::internal::CaptureStderr();
  fitter.setup();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fitter.trackingWindows, std::vector<int>{7});
  EXPECT_EQ(fitter.recoveryWindows, (std::vector<int>{11, 9, 7}));
  EXPECT_TRUE(testsupport::SameBits(fitter.tri, folder.model.triangles));
  EXPECT_TRUE(testsupport::SameBits(fitter.con, folder.model.connections));
  // -1 means no face is being tracked yet; after a detection it is 1, after one tracked frame 2.
  EXPECT_EQ(fitter.tracker._frameCount, -1);
  EXPECT_EQ(fitter.tracker._fitModel._shapeModel.nPoints(), 66);
}

// Meshes and lines are drawn through these indices: each must name a landmark.
TEST(ofxFaceFitterSetup, RefusesIndicesOutsideTheModel) {
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  // Each case writes one file whose indices reach past the 66 landmarks, on either side; setup
  // must end the process naming the file, the entry and the landmark.
  const Case cases[] = {
      {"face.tri", "n_tri: 2 { 0 1 2  3 66 4 }", "triangle 1 names landmark 66, outside the model's 0 to 65"},
      {"face.tri", "n_tri: 1 { -1 1 2 }", "triangle 0 names landmark -1, outside the model's 0 to 65"},
      {"face.con", "n_connections: 3 { 0 1  1 2  70 3 }",
       "connection 2 names landmark 70, outside the model's 0 to 65"},
      {"face.con", "n_connections: 1 { 5 -3 }", "connection 0 names landmark -3, outside the model's 0 to 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StillModel folder;
    const std::string path = folder.dir.write(std::string("data/model/") + c.file, c.text);
    Probe fitter;
    EXPECT_STDOUT_DEATH(fitter.setup(), "ERROR\\(.*ofxFaceFitter\\.cpp,[0-9]+\\) : .*" +
                                            Literal(std::string("model/") + c.file + ": " + c.message));
  }
  // The last landmark is a landmark.
  StillModel folder;
  // 65 is the highest valid index and must be accepted in both files.
  folder.dir.write("data/model/face.tri", "n_tri: 1 { 0 64 65 }");
  folder.dir.write("data/model/face.con", "n_connections: 1 { 65 0 }");
  Probe fitter;
  fitter.setup();
  EXPECT_EQ(fitter.tri.at<int>(0, 2), 65);
  EXPECT_EQ(fitter.con.at<int>(0, 0), 65);
}

TEST(ofxFaceFitterLost, AnswersZerosAndEmptyFeatures) {
  // Before setup nothing is allocated, so every point list is empty.
  Probe fresh;
  EXPECT_FALSE(fresh.getFound());
  EXPECT_TRUE(fresh.getImagePoints().empty());
  EXPECT_TRUE(fresh.getObjectPoints().empty());
  EXPECT_TRUE(fresh.getMeanObjectPoints().empty());

  StillModel folder;
  Probe fitter;
  fitter.setup();
  const cv::Mat& M = folder.model.clm._shapeModel._M;
  EXPECT_FALSE(fitter.getFound());
  // After setup but before a found face there are 66 zeroed points, while the mean object points
  // already come from the model, x at i, y at i + 66 and z at i + 132.
  EXPECT_EQ(fitter.getImagePoints(), std::vector<ofVec2f>(66, ofVec2f(0, 0)));
  EXPECT_EQ(fitter.getObjectPoints(), std::vector<ofVec3f>(66, ofVec3f(0, 0, 0)));
  const std::vector<ofVec3f> mean = fitter.getMeanObjectPoints();
  ASSERT_EQ(mean.size(), 66u);
  for (int i = 0; i < 66; i++) {
    const ofVec3f m((float)M.at<double>(i), (float)M.at<double>(i + 66), (float)M.at<double>(i + 132));
    EXPECT_EQ(fitter.getMeanObjectPoint(i), m) << i;
    EXPECT_EQ(mean[i], m) << i;
    EXPECT_FALSE(fitter.getVisibility(i)) << i;
  }
  for (int f = 0; f <= 12; f++) {
    const ofPolyline line = fitter.getImageFeature(ofxFaceFitter::Feature(f));
    EXPECT_EQ(line.size(), 0u) << f;
    EXPECT_FALSE(line.isClosed()) << f;
  }

  // No face in a flat frame.
  EXPECT_FALSE(fitter.update(cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90))));
  EXPECT_EQ(fitter.getImagePoint(3), ofVec2f(0, 0));
}

TEST(ofxFaceFitterFeatures, IndicesOfEveryFeature) {
  // The outline runs along the brows from 17 to 26 and back along the jaw from 16 down to 0: 10 +
  // 17 = 27 indices.
  std::vector<int> outline = Range(17, 26);
  for (int i = 16; i >= 0; i--) outline.push_back(i);
  const std::vector<std::vector<int>> expected = {Range(17, 21), Range(22, 26), Range(36, 41),
                                                  Range(42, 47), Range(0, 8),   Range(8, 16),
                                                  Range(0, 16),  Range(48, 59), {48, 60, 61, 62, 54, 63, 64, 65},
                                                  Range(27, 30), Range(31, 35), outline,
                                                  Range(0, 65)};
  for (int f = 0; f <= 12; f++)
    EXPECT_EQ(ofxFaceFitter::getFeatureIndices(ofxFaceFitter::Feature(f)), expected[f]) << f;
  // Feature numbers outside 0 to 12 give no indices.
  EXPECT_TRUE(ofxFaceFitter::getFeatureIndices(ofxFaceFitter::Feature(13)).empty());
  EXPECT_TRUE(ofxFaceFitter::getFeatureIndices(ofxFaceFitter::Feature(-1)).empty());
}

TEST(ofxFaceFitterFeatures, PolylinesOfAFoundFace) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  ASSERT_TRUE(fitter.update(wrappertest::Rgb(Texture(480, 640))));
  const std::vector<ofVec2f> points = fitter.getImagePoints();
  for (int f = 0; f <= 13; f++) {
    SCOPED_TRACE(f);
    const ofxFaceFitter::Feature feature = ofxFaceFitter::Feature(f);
    const ofPolyline line = fitter.getImageFeature(feature);
    std::vector<ofVec3f> expected;
    for (int k : ofxFaceFitter::getFeatureIndices(feature)) expected.push_back(ofVec3f(points[k].x, points[k].y, 0));
    EXPECT_EQ(Vertices(line), expected);
    // Only the two eyes, the two mouth features and the outline are closed; feature 13 gives an
    // empty open line.
    EXPECT_EQ(line.isClosed(), f == 2 || f == 3 || f == 7 || f == 8 || f == 11);
  }
  EXPECT_EQ(fitter.getImageFeature(ofxFaceFitter::OUTLINE).size(), 27u);
  EXPECT_EQ(fitter.getImageFeature(ofxFaceFitter::ALL_POINTS).size(), 66u);

  // A landmark the view hides is left out only when invisible ones are not wanted.
  fitter.tracker._fitModel._visibility[fitter.viewIndex].at<int>(54) = 0;
  EXPECT_FALSE(fitter.getVisibility(54));
  EXPECT_TRUE(fitter.getVisibility(53));
  // With invisible landmarks wanted, the hidden one stays in the inner mouth's 8 points.
  EXPECT_EQ(fitter.getImageFeature(ofxFaceFitter::MOUTH_INNER).size(), 8u);
  fitter.setUseInvisible(false);
  const ofPolyline inner = fitter.getImageFeature(ofxFaceFitter::MOUTH_INNER);
  std::vector<ofVec3f> expected;
  for (int k : {48, 60, 61, 62, 63, 64, 65}) expected.push_back(ofVec3f(points[k].x, points[k].y, 0));
  EXPECT_EQ(Vertices(inner), expected);
  EXPECT_TRUE(inner.isClosed());
  // The outer mouth drops from 12 to 11 points, while the jawline, which has no 54, keeps 17.
  EXPECT_EQ(fitter.getImageFeature(ofxFaceFitter::MOUTH_OUTER).size(), 11u);
  EXPECT_EQ(fitter.getImageFeature(ofxFaceFitter::JAWLINE).size(), 17u);
}

TEST(ofxFaceFitterUpdate, FoundFaceInTheKitsTypes) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  ASSERT_TRUE(fitter.update(Texture(480, 640)));
  EXPECT_TRUE(fitter.getFound());
  for (int i = 0; i < 66; i++) {
    // Image points are the fitted shape's x and y narrowed to float, with no rescale at the
    // default of 1.
    EXPECT_EQ(fitter.getImagePoint(i), ofVec2f((float)fitter.shapeX(i), (float)fitter.shapeY(i))) << i;
    EXPECT_TRUE(fitter.getVisibility(i));
  }
  // The fitted shape in model units: the mean moved by the local parameters, no pose.
  const FACEFIT::PDM& pdm = fitter.tracker._fitModel._shapeModel;
  const cv::Mat expected = pdm._M + pdm._V * fitter.tracker._fitModel.plocal;
  EXPECT_TRUE(testsupport::SameBits(fitter.getObjectPointsMat(), expected));
  for (int i : {0, 17, 65})
    EXPECT_EQ(fitter.getObjectPoint(i), ofVec3f((float)expected.at<double>(i), (float)expected.at<double>(i + 66),
                                                (float)expected.at<double>(i + 132)));
  const cv::Mat& p = fitter.pose();
  EXPECT_EQ(fitter.getPosition(), ofVec2f((float)p.at<double>(4), (float)p.at<double>(5)));
  EXPECT_EQ(fitter.getScale(), (float)p.at<double>(0));
  EXPECT_EQ(fitter.getOrientation(), ofVec3f((float)p.at<double>(1), (float)p.at<double>(2), (float)p.at<double>(3)));
  const cv::Rect box = fitter.tracker._detector._box;
  // The detector's box is passed on unchanged at rescale 1.
  EXPECT_EQ(fitter.getHaarRectangle(), ofRectangle(box.x, box.y, box.width, box.height));

  // A failed attempt hides the points, not the pose or the object points.
  for (auto& check : fitter.tracker._checkers._fcheck) check._bias = -1e6;
  const ofVec2f position = fitter.getPosition();
  EXPECT_FALSE(fitter.update(Texture(480, 640)));
  // The failed update restarts detection and zeroes the per-point answers, while the object point
  // matrix keeps the last fit.
  EXPECT_EQ(fitter.tracker._frameCount, -1);
  EXPECT_EQ(fitter.getImagePoint(5), ofVec2f(0, 0));
  EXPECT_EQ(fitter.getObjectPoint(5), ofVec3f(0, 0, 0));
  EXPECT_TRUE(testsupport::SameBits(fitter.getObjectPointsMat(), expected));
  // The still model's experts leave the pose where it was, so the position moves by under a pixel.
  EXPECT_NEAR(fitter.getPosition().x, position.x, 1.0);
  EXPECT_NEAR(fitter.getPosition().y, position.y, 1.0);
}

TEST(ofxFaceFitterUpdate, GreyFramesAreSharedColourFramesConvertedFromRgb) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  cv::Mat grey = Texture(480, 640);
  fitter.update(grey);
  // A grey frame at rescale 1 is used in place: both working frames share the caller's buffer.
  EXPECT_EQ(fitter.scaledFrame.data, grey.data);
  EXPECT_EQ(fitter.grayFrame.data, grey.data);

  // Red in RGB order; as BGR it would weigh 0.114 instead of 0.299.
  const cv::Mat greyBefore = grey.clone();
  cv::Mat red(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
  fitter.update(red);
  EXPECT_EQ(fitter.grayFrame.type(), CV_8UC1);
  // Pure red weighs 0.299 × 255 = 76.2, which gives 76; read as BGR it would give 29.
  EXPECT_EQ(fitter.grayFrame.at<uchar>(10, 10), 76);
  EXPECT_TRUE(testsupport::SameBits(grey, greyBefore)) << "the earlier caller's frame is not written";
}

// The kit's images and grabbers deliver RGBA.
TEST(ofxFaceFitterUpdate, RgbaFramesAreConverted) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  cv::Mat rgba;
  cv::cvtColor(Texture(480, 640), rgba, cv::COLOR_GRAY2RGBA);
  EXPECT_TRUE(fitter.update(rgba));
  // A black frame after the face is no face for the detector, which the
  // previous frame would not be.
  fitter.reset();
  EXPECT_FALSE(fitter.update(cv::Mat(480, 640, CV_8UC4, cv::Scalar(0, 0, 0, 255))));
  EXPECT_EQ(fitter.grayFrame.at<uchar>(10, 10), 0);
  // The alpha channel is ignored: red with alpha 0 still converts to 76.
  fitter.update(cv::Mat(480, 640, CV_8UC4, cv::Scalar(255, 0, 0, 0)));
  EXPECT_EQ(fitter.grayFrame.type(), CV_8UC1);
  EXPECT_EQ(fitter.grayFrame.at<uchar>(10, 10), 76) << "red, in RGBA order";
}

// Any other frame is refused with one log line for a run of them, and counts
// as no face: it never fits the previous frame again.
TEST(ofxFaceFitterUpdate, OtherFramesAreRefusedAsNoFace) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  const int sizes[] = {2, 480, 640};
  const struct {
    const char* name;
    cv::Mat frame;
    const char* logged;
  } cases[] = {
      {"float", cv::Mat(480, 640, CV_32F, cv::Scalar(0.5)), "refused a 2-D frame of type CV_32FC1"},
      {"16-bit", cv::Mat(480, 640, CV_16UC1, cv::Scalar(900)), "refused a 2-D frame of type CV_16UC1"},
      {"two channels", cv::Mat(480, 640, CV_8UC2, cv::Scalar(9, 9)), "refused a 2-D frame of type CV_8UC2"},
      {"three dimensions", cv::Mat(3, sizes, CV_8UC3, cv::Scalar(9, 9, 9)), "refused a 3-D frame of type CV_8UC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a found face, so the refusal has to clear the tracking state.
    ASSERT_TRUE(fitter.update(Texture(480, 640)));
    testing::internal::CaptureStderr();
    // Three refusals in a row leave exactly one log line, checked after the loop.
    for (int repeat = 0; repeat < 3; repeat++) {
      bool found = true;
      EXPECT_NO_THROW(found = fitter.update(c.frame));
      EXPECT_FALSE(found);
      EXPECT_TRUE(fitter.grayFrame.empty());
      EXPECT_EQ(fitter.tracker._frameCount, -1);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[ error ] ofxFaceFitter: update: " + std::string(c.logged) +
                       ": only 8-bit grey, RGB and RGBA images are tracked; it counts as no face\n");
  }
}

// Whatever frame and scale it gets, update does not throw: a frame scaled to
// nothing, or to too little to search, holds no face.
TEST(ofxFaceFitterUpdate, FramesTooSmallToTrackAreNoFace) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  const struct {
    double rescale;
    cv::Mat frame;
  } cases[] = {
      {0.001, Texture(480, 640)}, {0.005, Texture(480, 640)}, {0.004, Texture(480, 640)}, {0.5, Texture(1, 640)},
      {1.0, cv::Mat()},           {0.5, cv::Mat()},           {1.0, Texture(3, 640)},     {1.0, Texture(480, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.size() << " at " << c.rescale);
    // Reset to 1 so that the good frame before each case is found at full size.
    fitter.rescale = 1.0;
    ASSERT_TRUE(fitter.update(Texture(480, 640)));
    fitter.rescale = c.rescale;
    bool found = true;
    EXPECT_NO_THROW(found = fitter.update(c.frame));
    EXPECT_FALSE(found);
    EXPECT_EQ(fitter.tracker._frameCount, -1);
  }
}

TEST(ofxFaceFitterUpdate, RescaledFramesAnswerInFramePixels) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  fitter.setRescale(0.5f);
  cv::Mat frame = Texture(480, 640);
  ASSERT_TRUE(fitter.update(frame));
  EXPECT_EQ(fitter.grayFrame.size(), cv::Size(320, 240));
  for (int i : {0, 30, 65})
    EXPECT_EQ(fitter.getImagePoint(i), ofVec2f((float)fitter.shapeX(i) / 0.5f, (float)fitter.shapeY(i) / 0.5f));
  const cv::Mat& p = fitter.pose();
  EXPECT_EQ(fitter.getPosition(), ofVec2f((float)p.at<double>(4) / 0.5f, (float)p.at<double>(5) / 0.5f));
  EXPECT_EQ(fitter.getScale(), (float)(p.at<double>(0) / 0.5));
  // Angles are not scaled.
  EXPECT_EQ(fitter.getOrientation(), ofVec3f((float)p.at<double>(1), (float)p.at<double>(2), (float)p.at<double>(3)));
  const cv::Rect box = fitter.tracker._detector._box;
  // The detector box is divided by the rescale as well.
  EXPECT_EQ(fitter.getHaarRectangle(), ofRectangle(box.x / 0.5, box.y / 0.5, box.width / 0.5, box.height / 0.5));
  // The object points do not depend on the frame's scale.
  EXPECT_EQ(fitter.getObjectPoint(3), ofVec3f((float)fitter.getObjectPointsMat().at<double>(3),
                                              (float)fitter.getObjectPointsMat().at<double>(3 + 66),
                                              (float)fitter.getObjectPointsMat().at<double>(3 + 132)));

  // Sizes are truncated: 640 x 0.33 is 211.2, 480 x 0.33 is 158.4.
  fitter.setRescale(0.33f);
  // Reset sends the next update to the detector at the new size.
  fitter.reset();
  ASSERT_TRUE(fitter.update(frame));
  EXPECT_EQ(fitter.grayFrame.size(), cv::Size(211, 158));
  // Points and position divide in float, the scale in double; at 0.33 the
  // two differ in the last bit for many values, such as these.
  const float r = 0.33f;
  for (int i = 0; i < 66; i++)
    EXPECT_EQ(fitter.getImagePoint(i), ofVec2f((float)fitter.shapeX(i) / r, (float)fitter.shapeY(i) / r)) << i;
  fitter.pose().at<double>(0) = 10.2449;
  fitter.pose().at<double>(4) = 123.456789;
  fitter.pose().at<double>(5) = 250.123;
  EXPECT_EQ(fitter.getPosition(), ofVec2f((float)123.456789 / r, (float)250.123 / r));
  // The scale divides by the float rescale widened to double, so the result differs from a float
  // division by r.
  EXPECT_EQ(fitter.getScale(), (float)(10.2449 / (double)r));
}

TEST(ofxFaceFitterUpdate, AfterALossRecoveryWindowsAndDetection) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  fitter.trackingWindows = {5};
  fitter.recoveryWindows = {9};
  const cv::Mat frame = Texture(480, 640);
  // The rows of the first response map show the window size the last fit used.
  auto lastWindow = [&] { return fitter.tracker._fitModel.respMaps_[0].rows; };

  ASSERT_TRUE(fitter.update(frame));
  // The first frame after setup is a detection, fitted with the recovery window.
  EXPECT_EQ(lastWindow(), 9);
  ASSERT_TRUE(fitter.update(frame));
  // The second frame is tracked with the tracking window, and the count reaches 2.
  EXPECT_EQ(lastWindow(), 5);
  EXPECT_EQ(fitter.tracker._frameCount, 2);

  for (auto& check : fitter.tracker._checkers._fcheck) check._bias = -1e6;
  EXPECT_FALSE(fitter.update(frame));
  // The failed attempt still fitted with the tracking window before the check rejected it.
  EXPECT_EQ(lastWindow(), 5);
  for (auto& check : fitter.tracker._checkers._fcheck) check._bias = 1e6;
  ASSERT_TRUE(fitter.update(frame));
  EXPECT_EQ(lastWindow(), 9);
  // After a loss the next success is a detection, so the recovery window is used again and the
  // count restarts at 1.
  EXPECT_EQ(fitter.tracker._frameCount, 1) << "found by the detector";
}

TEST(ofxFaceFitterUpdate, AttemptsRetryWithDetection) {
  const cv::Mat frame = Texture(480, 640);
  for (int attempts : {1, 2}) {
    SCOPED_TRACE(attempts);
    StillModel folder;
    Probe fitter;
    fitter.setup();
    fitter.setAttempts(attempts);
    ASSERT_TRUE(fitter.update(frame));
    EXPECT_EQ(fitter.tracker._frameCount, 1) << "no attempt after a success";
    // Without a template the search fails; only a second attempt detects.
    fitter.tracker.faceTemplate_.release();
    // With one attempt the failed search ends the update; with two the retry detects the face.
    EXPECT_EQ(fitter.update(frame), attempts == 2);
    EXPECT_EQ(fitter.tracker._frameCount, attempts == 2 ? 1 : -1);
  }
}

TEST(ofxFaceFitterUpdate, ResetOnlyRestartsDetection) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  const cv::Mat frame = Texture(480, 640);
  ASSERT_TRUE(fitter.update(frame));
  ASSERT_TRUE(fitter.update(frame));
  fitter.reset();
  // Reset clears only the tracking count; the found flag and the last results stay until the next
  // update.
  EXPECT_EQ(fitter.tracker._frameCount, -1);
  EXPECT_TRUE(fitter.getFound());
  ASSERT_TRUE(fitter.update(frame));
  EXPECT_EQ(fitter.tracker._frameCount, 1);
}

// A fit the tracker was made to hold without update (a program fitting with
// the tracker itself) is answered as a found face: points, object points, pose.
TEST(ofxFaceFitterTakeFit, AnswersTheFitTheTrackerHolds) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  ASSERT_FALSE(fitter.getFound());
  FACEFIT::CLM& clm = fitter.tracker._fitModel;
  // All modes zero except the first, set to half its standard deviation, the square root of its
  // eigenvalue; the guard covers a model without modes.
  clm.plocal = cv::Mat::zeros(clm._shapeModel.nModes(), 1, CV_64F);
  if (clm.plocal.rows) clm.plocal.at<double>(0) = 0.5 * std::sqrt(clm._shapeModel._E.at<double>(0));
  // Scale 2.5, pitch 0.1, yaw -0.2, roll 0.3 and position 300, 220.
  clm.pglobl = (cv::Mat_<double>(6, 1) << 2.5, 0.1, -0.2, 0.3, 300, 220);
  clm._shapeModel.CalcShape2D(fitter.tracker._fittedShape, clm.plocal, clm.pglobl);
  // takeFit makes the wrapper answer the fit written straight into the tracker, without an update.
  fitter.takeFit();

  EXPECT_TRUE(fitter.getFound());
  const cv::Mat expected = clm._shapeModel._M + clm._shapeModel._V * clm.plocal;
  EXPECT_TRUE(testsupport::SameBits(fitter.getObjectPointsMat(), expected));
  for (int i : {0, 36, 65}) {
    EXPECT_EQ(fitter.getImagePoint(i), ofVec2f((float)fitter.shapeX(i), (float)fitter.shapeY(i))) << i;
    EXPECT_EQ(fitter.getObjectPoint(i), ofVec3f((float)expected.at<double>(i), (float)expected.at<double>(i + 66),
                                                (float)expected.at<double>(i + 132)))
        << i;
  }
  EXPECT_EQ(fitter.getPosition(), ofVec2f(300, 220));
  EXPECT_EQ(fitter.getScale(), 2.5f);
  EXPECT_EQ(fitter.getOrientation(), ofVec3f(0.1f, -0.2f, 0.3f));
}

TEST(ofxFaceFitterSettings, StoreTheirValueWidenedToDouble) {
  Probe fitter;
  EXPECT_EQ(fitter.tolerance, 0.01);
  EXPECT_EQ(fitter.clamp, 3.0);
  EXPECT_EQ(fitter.rescale, 1.0);
  EXPECT_EQ(fitter.iterations, 10);
  EXPECT_EQ(fitter.attempts, 1);
  EXPECT_TRUE(fitter.useInvisible);
  // Setters take float and store double: 0.01f widens to 0.009999999776482582 and 0.3f to
  // 0.30000001192092896.
  fitter.setTolerance(0.01f);
  fitter.setClamp(2.7f);
  fitter.setRescale(0.3f);
  fitter.setIterations(4);
  fitter.setAttempts(3);
  fitter.setUseInvisible(false);
  EXPECT_EQ(fitter.tolerance, 0.009999999776482582);
  EXPECT_EQ(fitter.clamp, (double)2.7f);
  EXPECT_EQ(fitter.rescale, 0.30000001192092896);
  EXPECT_EQ(fitter.iterations, 4);
  EXPECT_EQ(fitter.attempts, 3);
  EXPECT_FALSE(fitter.useInvisible);
}

// Rz(roll) * Ry(yaw) * Rx(pitch) for column vectors: about x first, then y, then z.
TEST(ofxFaceFitterRotation, TurnsAboutXThenYThenZ) {
  StillModel folder;
  Probe fitter;
  fitter.setup();
  const double quarter = M_PI / 2;
  // The quarter-turn case is chosen so the two rotation orders give different results, checked
  // after the loop.
  const cv::Vec3d orientations[] = {{quarter, 0, quarter}, {0.3, -0.5, 0.8}, {-1.2, 0.4, 0.1}, {0, 0, 0}};
  const ofVec3f probes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, -2, 3}};
  for (const cv::Vec3d& o : orientations) {
    SCOPED_TRACE(cv::Mat(o).t());
    for (int k = 0; k < 3; k++) fitter.pose().at<double>(1 + k) = o[k];
    const ofMatrix4x4 m = fitter.getRotationMatrix();
    const cv::Matx33d R = Rz(o[2]) * Ry(o[1]) * Rx(o[0]);
    // Each probe turned by the wrapper's matrix must match the hand-built product to within float
    // rounding.
    for (const ofVec3f& p : probes) ExpectNear(m * p, Turn(R, p), 2e-6f);
    for (int k = 0; k < 3; k++) {
      // No translation: the last row and column are zero apart from the 1 in the corner.
      EXPECT_EQ(m(k, 3), 0.0f);
      EXPECT_EQ(m(3, k), 0.0f);
    }
    EXPECT_EQ(m(3, 3), 1.0f);
  }

  // Pitch and roll a quarter turn: x goes to y, where the tracker's own
  // Rx * Ry * Rz takes it to z.
  for (int k = 0; k < 3; k++) fitter.pose().at<double>(1 + k) = orientations[0][k];
  // Rx(π/2) leaves (1, 0, 0) alone and Rz(π/2) then takes it to (0, 1, 0).
  ExpectNear(fitter.getRotationMatrix() * ofVec3f(1, 0, 0), ofVec3f(0, 1, 0), 1e-6f);
  cv::Mat own(3, 3, CV_64F);
  Euler2Rot(own, quarter, 0, quarter);
  // Rz acts first in the tracker's order, giving (0, 1, 0), which Rx(π/2) then takes to (0, 0, 1).
  ExpectNear(Turn(cv::Matx33d(own), ofVec3f(1, 0, 0)), ofVec3f(0, 0, 1), 1e-6f);
}
