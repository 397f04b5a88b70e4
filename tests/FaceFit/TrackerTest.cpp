#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "Cascades.h"
#include "FaceFit/Tracker.h"
#include "SmallModel.h"
#include "TestSupport.h"

using FACEFIT::Tracker;
using testsupport::Literal;
using testsupport::SmallModel;
using testsupport::Texture;

namespace {

// A locale that writes and reads reals with a decimal comma.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(TrackerLoad, MissingFileEndsTheProcess) {
  Tracker tracker;
  EXPECT_STDOUT_DEATH(
      tracker.Load("/nonexistent/face.model"),
      "^ERROR\\(.*IO\\.cpp,[0-9]+\\) : " + Literal("Failed opening file /nonexistent/face.model for reading\n"));
}

// The model is plain text in the classic locale, whatever the process's
// global locale is; after loading, the first frame goes to the detector.
TEST(TrackerLoad, ReadsInTheClassicLocaleAndStartsWithDetection) {
  SmallModel model(6, 2, 2);
  model.placement[0] = 0.0375;
  model.placement[1] = -0.125;
  testsupport::TempDir dir;
  const std::string path = dir.write("face.model", model.TrackerText());

  Tracker tracker;
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
  tracker.Load(path.c_str());
  std::locale::global(previous);

  for (int i = 0; i < 4; i++) EXPECT_EQ(tracker._placement[i], model.placement[i]) << i;
  EXPECT_EQ(tracker._frameCount, -1);
  EXPECT_EQ(tracker._templateBox, cv::Rect(0, 0, 0, 0));
  EXPECT_EQ(tracker._fittedShape.type(), CV_64F);
  EXPECT_EQ(tracker._fittedShape.size(), cv::Size(1, 12));
  EXPECT_EQ(testsupport::Elements<double>(tracker._fitModel.plocal), std::vector<double>(2, 0.0));
  EXPECT_EQ(testsupport::Elements<double>(tracker._fitModel.pglobl), (std::vector<double>{1, 0, 0, 0, 0, 0}));
}

TEST(TrackerRead, WrongTagEndsTheProcess) {
  const SmallModel model;
  std::istringstream s("4" + model.TrackerText().substr(1));
  Tracker tracker;
  EXPECT_DEATH(tracker.Read(s), "FaceFit/src/lib/Tracker\\.cpp:[0-9]+: .*Tracker::Read.*" +
                                    testsupport::AssertText("type == IO::TRACKER"));
  // A nested record's tag, read from a file: the file is named.
  testsupport::TempDir dir;
  const std::string text = model.TrackerText();
  const size_t pdm = text.find('\n', text.find('\n') + 1) + 1;  // the PDM record follows the CLM's view count
  const std::string path = dir.write("face.model", text.substr(0, pdm) + "7" + text.substr(pdm + 1));
  EXPECT_STDOUT_DEATH(tracker.Load(path.c_str()),
                      "ERROR\\(.*PDM\\.cpp,[0-9]+\\) : " + Literal(path + ": check `type == IO::PDM' failed"));
}

// The tracker checks view v with checker v through its own 2n x 1 shape, so a
// model that would make a check read outside its matrices is refused, and the
// message names the file.
TEST(TrackerLoad, RejectsAModelItsChecksCannotUse) {
  struct Case {
    const char* name;
    std::function<void(SmallModel&)> breakIt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short reference shape", [](SmallModel& m) { m.rshape = m.rshape.rowRange(0, 10).clone(); },
       "tracker reference shape is 10 x 1 double, expected 12 x 1 double"},
      {"float reference shape", [](SmallModel& m) { m.rshape.convertTo(m.rshape, CV_32F); },
       "tracker reference shape is 12 x 1 float"},
      {"fewer checkers than views", [](SmallModel& m) { m.checkers._fcheck.resize(2); },
       "2 failure checkers for 3 views"},
      {"a checker of five landmarks", [](SmallModel& m) { m.checkers._fcheck[1] = SmallModel(5).checkers._fcheck[0]; },
       "failure checker 1 warps 5 landmarks, the shape model has 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallModel model(6, 2, 3);
    c.breakIt(model);
    testsupport::TempDir dir;
    const std::string path = dir.write("face.model", model.TrackerText());
    Tracker tracker;
    EXPECT_STDOUT_DEATH(tracker.Load(path.c_str()), "ERROR\\(.*\\) : " + Literal(path + ": " + c.message));
  }
}

TEST(TrackerLoad, ExtraCheckersAreKept) {
  SmallModel model(6, 2, 2);
  model.checkers._fcheck.push_back(model.checkers._fcheck[0]);
  std::istringstream s(model.TrackerText());
  Tracker tracker;
  tracker.Read(s);
  EXPECT_EQ(tracker._checkers._fcheck.size(), 3u);
  EXPECT_EQ(tracker._fitModel.nViews(), 2);
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A 2D shape (all x, then all y) of the given points.
cv::Mat Shape(const std::vector<cv::Point2d>& points) {
  const int n = (int)points.size();
  cv::Mat s(2 * n, 1, CV_64F);
  for (int i = 0; i < n; i++) {
    s.at<double>(i) = points[i].x;
    s.at<double>(i + n) = points[i].y;
  }
  return s;
}

cv::Mat Shrunk(const cv::Mat& im) {
  cv::Mat small;
  cv::resize(im, small, cv::Size((int)(im.cols * 0.3), (int)(im.rows * 0.3)), 0, 0, cv::INTER_LINEAR);
  return small;
}

// The small model, loaded through the file reader, with a detector that takes
// every window with contrast (so it finds a box in any textured frame and none
// in a flat one) and with the face shape placed at a third of the box.
std::unique_ptr<Tracker> LoadedTracker() {
  SmallModel model(6, 2, 1);
  model.detector = testsupport::AcceptAllDetector();
  model.placement[0] = 0.01;
  model.placement[3] = 0.0;

  testsupport::TempDir dir;
  const std::string path = dir.write("face.model", model.TrackerText());
  auto tracker = std::make_unique<Tracker>();
  tracker->Load(path.c_str());
  return tracker;
}

void AcceptAll(Tracker& t, bool accept) {
  for (FACEFIT::FCheck& c : t._checkers._fcheck) c._bias = accept ? 1e6 : -1e6;
}

// No search windows: the fit leaves the pose where detection or template put it.
std::vector<int> kNoWindows;

int TrackOnce(Tracker& t, const cv::Mat& frame, int redetectInterval = -1) {
  return t.Track(frame, kNoWindows, redetectInterval, 10, 3.0, 0.01, true);
}

}  // namespace

TEST(TrackerInitShape, PlacesTheReferenceShapeInTheBox) {
  struct Case {
    cv::Rect box;
    double placement[4];
    double a, b, tx, ty;  // the similarity the placement gives
  };
  const Case cases[] = {
      // 201 / 2 is 100; the 1.0 goes to a only.
      {{100, 50, 201, 180}, {0.03, 0, 0, 0}, 201 * 0.03 + 1.0, 0, 200, 140},
      {{10, 20, 101, 77},
       {0.02, 0.5, 0.1, -0.2},
       101 * std::cos(0.5) * 0.02 + 1.0,
       101 * std::sin(0.5) * 0.02,
       60 + 10.1,
       58 - 15.4},
  };
  Tracker tracker;
  const SmallModel model;
  std::istringstream text(model.TrackerText());
  tracker.Read(text);
  const int n = model.n;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    for (int k = 0; k < 4; k++) tracker._placement[k] = c.placement[k];
    cv::Rect box = c.box;
    cv::Mat shape(2 * n, 1, CV_64F, cv::Scalar(-1));
    tracker.InitShape(box, shape);
    for (int i = 0; i < n; i++) {
      const double X = model.rshape.at<double>(i), Y = model.rshape.at<double>(i + n);
      EXPECT_NEAR(shape.at<double>(i), c.a * X - c.b * Y + c.tx, 1e-12) << i;
      EXPECT_NEAR(shape.at<double>(i + n), c.b * X + c.a * Y + c.ty, 1e-12) << i;
    }
  }
}

TEST(TrackerInitShapeDeath, ShapeOfTheWrongSizeOrType) {
  Tracker tracker;
  std::istringstream text(SmallModel().TrackerText());
  tracker.Read(text);
  cv::Rect box(0, 0, 50, 50);
  const std::string report =
      "FaceFit/src/lib/Tracker\\.cpp:[0-9]+: .*InitShape.*" +
      testsupport::AssertText(
          "(shape.rows == _rshape.rows) && (shape.cols == _rshape.cols) && (shape.type() == CV_64F)");
  cv::Mat shortShape(10, 1, CV_64F), floatShape(12, 1, CV_32F), row(1, 12, CV_64F);
  EXPECT_DEATH(tracker.InitShape(box, shortShape), report);
  EXPECT_DEATH(tracker.InitShape(box, floatShape), report);
  EXPECT_DEATH(tracker.InitShape(box, row), report);
}

TEST(TrackerUpdateTemplate, CutsTheShrunkBoundingBox) {
  const cv::Mat frame = Texture(480, 640);
  // Bounds x 100.5 to 300.2 and y 80.0 to 290.9; landmark 0 is inside them.
  cv::Mat s = Shape({{200, 150}, {100.5, 100}, {300.2, 290.9}, {150, 80.0}});
  struct Case {
    cv::Size previous;  // cols x rows of the template before; empty for none
    cv::Rect small, returned;
  };
  const Case cases[] = {{{0, 0}, {30, 24, 60, 64}, {100, 80, 200, 213}},
                        {{50, 70}, {30, 24, 50, 64}, {100, 80, 166, 213}},
                        {{80, 30}, {30, 24, 60, 30}, {100, 80, 200, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    Tracker tracker;
    if (!c.previous.empty()) tracker.faceTemplate_ = cv::Mat(c.previous, CV_8U, cv::Scalar(9));
    cv::Mat im = frame;
    EXPECT_EQ(tracker.UpdateTemplate(im, s, true), c.returned);
    EXPECT_EQ(tracker.smallFrame_.size(), cv::Size(192, 144));
    EXPECT_TRUE(testsupport::SameBits(tracker.faceTemplate_, Shrunk(frame)(c.small)));
    EXPECT_NE(tracker.faceTemplate_.data, tracker.smallFrame_.data + c.small.y * 192 + c.small.x)
        << "the template is a copy";
  }
}

// Without the detector the frame was shrunk by the template search of the same
// call: the template comes from that shrunk frame.
TEST(TrackerUpdateTemplate, AfterTheTemplateSearchReusesItsShrunkFrame) {
  Tracker tracker;
  tracker.smallFrame_ = Shrunk(Texture(480, 640, 5));
  const cv::Mat before = tracker.smallFrame_.clone();
  cv::Mat im = Texture(480, 640, 6);
  cv::Mat s = Shape({{100.5, 80}, {300.2, 290.9}});
  EXPECT_EQ(tracker.UpdateTemplate(im, s, false), cv::Rect(100, 80, 200, 213));
  EXPECT_TRUE(testsupport::SameBits(tracker.smallFrame_, before));
  EXPECT_TRUE(testsupport::SameBits(tracker.faceTemplate_, before(cv::Rect(30, 24, 60, 64))));
}

TEST(TrackerUpdateTemplate, ShapeOutsideTheFrameOrNotFiniteGivesNoTemplate) {
  struct Case {
    const char* name;
    int landmark;  // of the four below, the one moved to `at`
    cv::Point2d at;
    bool placed;
  };
  const Case cases[] = {
      {"x at width - 1", 2, {639, 200}, true},
      {"x at width", 2, {640, 200}, false},
      {"y at height - 1", 2, {300, 479}, true},
      {"y at height", 2, {300, 480}, false},
      {"negative x", 1, {-0.01, 100}, false},
      {"negative y", 1, {100, -0.01}, false},
      {"not a number at landmark 0", 0, {kNaN, 150}, false},
      {"not a number after landmark 0 never becomes a bound", 3, {kNaN, kNaN}, true},
      {"infinite", 3, {kInf, 150}, false},
      {"minus infinity", 3, {150, -kInf}, false},
  };
  const cv::Mat frame = Texture(480, 640);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Point2d> points = {{200, 150}, {100.5, 80}, {300.2, 290.9}, {150, 100}};
    points[c.landmark] = c.at;
    cv::Mat s = Shape(points);
    Tracker tracker;
    tracker.faceTemplate_ = cv::Mat(100, 100, CV_8U, cv::Scalar(7));
    tracker.smallFrame_ = cv::Mat(10, 10, CV_8U, cv::Scalar(8));
    const cv::Mat oldTemplate = tracker.faceTemplate_.clone(), oldSmall = tracker.smallFrame_.clone();
    cv::Mat im = frame;
    const cv::Rect box = tracker.UpdateTemplate(im, s, true);
    if (c.placed) {
      EXPECT_FALSE(box.empty()) << box;
      EXPECT_FALSE(tracker.faceTemplate_.empty());
    } else {
      EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
      EXPECT_TRUE(testsupport::SameBits(tracker.faceTemplate_, oldTemplate));
      EXPECT_TRUE(testsupport::SameBits(tracker.smallFrame_, oldSmall));
    }
  }
}

// Where 0.3 of the frame is not a whole number, the box of a shape touching
// the far edges reaches past the shrunk frame (102 x 0.3 = 30.6 gives 30
// pixels; 101 x 0.3 rounds up to 31): it is cut back to the frame.
TEST(TrackerUpdateTemplate, BoxStaysInsideTheShrunkFrame) {
  for (const cv::Size frameSize : {cv::Size(102, 102), cv::Size(102, 50), cv::Size(50, 102), cv::Size(105, 77)}) {
    SCOPED_TRACE(frameSize);
    cv::Mat im = Texture(frameSize.height, frameSize.width);
    cv::Mat s = Shape({{0.2, 0.2}, {frameSize.width - 1.0, frameSize.height - 1.0}});
    Tracker tracker;
    const cv::Rect box = tracker.UpdateTemplate(im, s, true);
    const cv::Size small = tracker.smallFrame_.size();
    EXPECT_EQ(tracker.faceTemplate_.size(), small);
    EXPECT_TRUE(testsupport::SameBits(tracker.faceTemplate_, tracker.smallFrame_));
    EXPECT_EQ(box, cv::Rect(0, 0, (int)(small.width * 3.3333333333333335), (int)(small.height * 3.3333333333333335)));
  }
  // A landmark at the last column can start the box on the pixel past the shrunk frame.
  Tracker tracker;
  cv::Mat im = Texture(102, 102);
  cv::Mat s = Shape({{101, 20}, {101, 60}});
  EXPECT_TRUE(tracker.UpdateTemplate(im, s, true).empty());
  EXPECT_TRUE(tracker.faceTemplate_.empty());
}

TEST(TrackerUpdateTemplate, EqualScaledBoundsEmptyTheTemplate) {
  Tracker tracker;
  cv::Mat im = Texture(480, 640);
  cv::Mat wide = Shape({{100.5, 80}, {300.2, 290.9}});
  ASSERT_FALSE(tracker.UpdateTemplate(im, wide, true).empty());

  cv::Mat flat = Shape({{100, 80}, {300, 80}, {200, 80}});  // every y equal
  const cv::Rect box = tracker.UpdateTemplate(im, flat, true);
  EXPECT_EQ(box.height, 0);
  EXPECT_TRUE(box.empty());
  EXPECT_TRUE(tracker.faceTemplate_.empty());

  // The next template has no predecessor to be limited by.
  cv::Mat large = Shape({{10.5, 10}, {600.2, 470.9}});
  EXPECT_EQ(tracker.UpdateTemplate(im, large, true), cv::Rect(10, 10, 590, 463));
}

TEST(TrackerReDetect, FindsTheTemplateAndScalesItsPlaceUp) {
  const cv::Mat base = Texture(600, 800);
  const cv::Rect view(50, 50, 640, 480);
  // The template's box at 0.3 is (30, 12, 60, 64).
  cv::Mat s = Shape({{100.5, 40.5}, {300.2, 251.5}});
  Tracker tracker;
  cv::Mat first = base(view).clone();
  ASSERT_EQ(tracker.UpdateTemplate(first, s, true), cv::Rect(100, 40, 200, 213));
  ASSERT_EQ(tracker.faceTemplate_.size(), cv::Size(60, 64));

  EXPECT_EQ(tracker.ReDetect(first), cv::Rect(100, 40, 200, 213));
  EXPECT_EQ(tracker.matchMap_.size(), cv::Size(192 - 60 + 1, 144 - 64 + 1));
  EXPECT_EQ(tracker.matchMap_.type(), CV_32F);
  // The scene moved by 30 pixels right and 20 down: 9 and 6 shrunk pixels.
  cv::Mat moved = base(view - cv::Point(30, 20)).clone();
  EXPECT_EQ(tracker.ReDetect(moved), cv::Rect(130, 60, 200, 213));
}

TEST(TrackerReDetect, OfEqualMaximaTheFirstWins) {
  // A template without variation correlates equally everywhere.
  Tracker tracker;
  tracker.faceTemplate_ = cv::Mat(64, 60, CV_8U, cv::Scalar(90));
  cv::Mat im = Texture(480, 640);
  EXPECT_EQ(tracker.ReDetect(im), cv::Rect(0, 0, 200, 213));
  double lowest, highest;
  cv::minMaxLoc(tracker.matchMap_, &lowest, &highest);
  ASSERT_EQ(lowest, highest);
}

TEST(TrackerReDetect, WithoutAUsableTemplateFindsNothing) {
  Tracker tracker;
  cv::Mat im = Texture(480, 640);
  EXPECT_EQ(tracker.ReDetect(im), cv::Rect(0, 0, 0, 0));
  EXPECT_TRUE(tracker.matchMap_.empty());

  // Cut from a 640 x 480 frame, searched for in a 100 x 100 one (30 x 30 shrunk).
  tracker.faceTemplate_ = Shrunk(im)(cv::Rect(30, 24, 60, 64)).clone();
  cv::Mat small = Texture(100, 100);
  EXPECT_EQ(tracker.ReDetect(small), cv::Rect(0, 0, 0, 0));
  cv::Mat narrow = Texture(300, 100);
  EXPECT_EQ(tracker.ReDetect(narrow), cv::Rect(0, 0, 0, 0));
  // As large as the shrunk frame: one position.
  tracker.faceTemplate_ = cv::Mat(30, 30, CV_8U, cv::Scalar(1));
  EXPECT_EQ(tracker.ReDetect(small), cv::Rect(0, 0, 100, 100));
}

TEST(TrackerTrack, FirstCallDetectsAndALostFaceStaysLost) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat flat(240, 320, CV_8U, cv::Scalar(120));
  EXPECT_EQ(TrackOnce(*t, flat), -1);
  EXPECT_EQ(t->_frameCount, -1);
  EXPECT_EQ(t->_templateBox, cv::Rect(0, 0, 0, 0));
  EXPECT_EQ(TrackOnce(*t, flat), -1);
  EXPECT_EQ(t->_frameCount, -1);
}

TEST(TrackerTrack, DetectionPlacesTheShapeAndCutsATemplate) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat frame = Texture(240, 320);
  ASSERT_EQ(TrackOnce(*t, frame), 0);
  EXPECT_EQ(t->_frameCount, 1);
  EXPECT_EQ(t->workFrame_.data, frame.data) << "the frame is not copied";

  cv::Rect box = t->_detector._box;
  ASSERT_FALSE(box.empty());
  cv::Mat placed(t->_fittedShape.size(), CV_64F);
  t->InitShape(box, placed);
  EXPECT_LT(cv::norm(t->_fittedShape, placed, cv::NORM_INF), 1e-6);

  Tracker reference;
  cv::Mat im = frame;
  EXPECT_EQ(t->_templateBox, reference.UpdateTemplate(im, placed, true));
  EXPECT_TRUE(testsupport::SameBits(t->faceTemplate_, reference.faceTemplate_));
}

TEST(TrackerTrack, TemplateSearchMovesThePoseWithTheFace) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat base = Texture(400, 480);
  const cv::Rect view(80, 80, 320, 240);
  ASSERT_EQ(TrackOnce(*t, base(view).clone()), 0);
  const cv::Mat shape = t->_fittedShape.clone(), pose = t->_fitModel.pglobl.clone();
  const cv::Mat plocal = t->_fitModel.plocal.clone();
  const cv::Rect oldBox = t->_templateBox;

  ASSERT_EQ(TrackOnce(*t, base(view - cv::Point(30, 20)).clone()), 0);
  EXPECT_EQ(t->_frameCount, 2);
  const cv::Rect found = t->ReDetect(t->workFrame_);
  const int dx = found.x - oldBox.x, dy = found.y - oldBox.y;
  EXPECT_NEAR(dx, 30, 1);
  EXPECT_NEAR(dy, 20, 1);
  const std::vector<double> p = testsupport::Elements<double>(t->_fitModel.pglobl);
  const std::vector<double> p0 = testsupport::Elements<double>(pose);
  for (int k = 0; k < 4; k++) EXPECT_EQ(p[k], p0[k]) << k;
  EXPECT_EQ(p[4], p0[4] + dx);
  EXPECT_EQ(p[5], p0[5] + dy);
  EXPECT_TRUE(testsupport::SameBits(t->_fitModel.plocal, plocal));
  EXPECT_LT(cv::norm(t->_fittedShape, testsupport::Moved(shape, dx, dy), cv::NORM_INF), 1e-9);
}

TEST(TrackerTrack, RedetectionInterval) {
  struct Case {
    int interval;
    std::vector<int> counts;  // _frameCount after each call; 1 follows a detection
  };
  const Case cases[] = {
      {-1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {0, {1, 1, 1, 1}},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2}},
  };
  const cv::Mat frame = Texture(240, 320);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    std::unique_ptr<Tracker> t = LoadedTracker();
    AcceptAll(*t, true);
    std::vector<int> counts;
    for (size_t k = 0; k < c.counts.size(); k++) {
      ASSERT_EQ(TrackOnce(*t, frame, c.interval), 0) << k;
      counts.push_back((int)t->_frameCount);
    }
    EXPECT_EQ(counts, c.counts);
  }

  // The count is compared in full: 2^32 + 1 is past an interval of 10,
  // though its low 32 bits are not.
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  ASSERT_EQ(TrackOnce(*t, frame, 10), 0);
  t->_frameCount = (int64_t(1) << 32) + 1;
  ASSERT_EQ(TrackOnce(*t, frame, 10), 0);
  EXPECT_EQ(t->_frameCount, 1) << "found by the detector";
}

TEST(TrackerTrack, RejectedFitKeepsCountAndTemplate) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat frame = Texture(240, 320);
  ASSERT_EQ(TrackOnce(*t, frame), 0);
  const cv::Rect box = t->_templateBox;
  const cv::Mat faceTemplate = t->faceTemplate_.clone();
  const uchar* templatePixels = t->faceTemplate_.data;

  AcceptAll(*t, false);
  t->_fitModel.pglobl.at<double>(0) *= 1.5;  // the fit the check sees
  cv::Mat rejected = t->_fitModel.pglobl.clone();
  EXPECT_EQ(TrackOnce(*t, frame), -1);
  EXPECT_EQ(t->_frameCount, 2);
  EXPECT_EQ(t->_templateBox, box);
  EXPECT_EQ(t->faceTemplate_.data, templatePixels);
  EXPECT_TRUE(testsupport::SameBits(t->faceTemplate_, faceTemplate));
  EXPECT_TRUE(testsupport::SameBits(t->_fitModel.pglobl, rejected));
  cv::Mat expected(t->_fittedShape.size(), CV_64F);
  t->_fitModel._shapeModel.CalcShape2D(expected, t->_fitModel.plocal, rejected);
  EXPECT_TRUE(testsupport::SameBits(t->_fittedShape, expected));

  // The wrapper's reset: the next call detects again.
  t->_frameCount = -1;
  AcceptAll(*t, true);
  EXPECT_EQ(TrackOnce(*t, frame), 0);
  EXPECT_EQ(t->_frameCount, 1);
  EXPECT_LT(std::abs(t->_fitModel.pglobl.at<double>(0) - rejected.at<double>(0) / 1.5), 1e-6);
}

TEST(TrackerTrack, ShapeLeavingTheFrameEmptiesTheTemplateBox) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat frame = Texture(240, 320);
  ASSERT_EQ(TrackOnce(*t, frame), 0);
  const cv::Mat faceTemplate = t->faceTemplate_.clone();

  t->_fitModel.pglobl.at<double>(4) += 400;
  EXPECT_EQ(TrackOnce(*t, frame), -1);
  EXPECT_EQ(t->_templateBox, cv::Rect(0, 0, 0, 0));
  EXPECT_EQ(t->_frameCount, 2) << "not reset by the tracker";
  EXPECT_TRUE(testsupport::SameBits(t->faceTemplate_, faceTemplate));
}

// A caller that does not reset the count after a loss searches with the
// template; when the last one was empty there is nothing to search with.
TEST(TrackerTrack, TemplateSearchWithoutTemplateIsALoss) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat frame = Texture(240, 320);
  ASSERT_EQ(TrackOnce(*t, frame), 0);

  t->_fitModel.pglobl.at<double>(0) = 0;  // every landmark on one point
  EXPECT_EQ(TrackOnce(*t, frame), -1);
  EXPECT_TRUE(t->faceTemplate_.empty());
  EXPECT_EQ(t->_frameCount, 2);

  EXPECT_EQ(TrackOnce(*t, frame), -1);
  EXPECT_EQ(t->_frameCount, -1);
  EXPECT_EQ(TrackOnce(*t, frame), 0) << "and the next call detects";
  EXPECT_EQ(t->_frameCount, 1);
}

// A frame too small to search holds no face, whichever search it meets: the
// template search shrinks it to 0.3, the detector by its own factor.
TEST(TrackerTrack, FrameTooSmallToSearchIsALoss) {
  struct Case {
    cv::Size size;
    double detectorScale;
  };
  const Case cases[] = {
      {{0, 0}, 1}, {{1, 1}, 1}, {{3, 3}, 1},   {{3, 240}, 1},  {{320, 3}, 1},
      {{4, 4}, 1}, {{4, 4}, 8}, {{320, 4}, 8}, {{7, 240}, 16},
  };
  for (bool tracked : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.size << " at detector scale " << c.detectorScale
                                      << (tracked ? ", tracked" : ", lost"));
      std::unique_ptr<Tracker> t = LoadedTracker();
      AcceptAll(*t, true);
      if (tracked) {
        ASSERT_EQ(TrackOnce(*t, Texture(240, 320)), 0);
      }
      t->_detector._scale = c.detectorScale;
      const cv::Mat frame = c.size.empty() ? cv::Mat() : Texture(c.size.height, c.size.width);
      for (int redetectInterval : {-1, 0}) {
        int result = 0;
        EXPECT_NO_THROW(result = TrackOnce(*t, frame, redetectInterval));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(t->_frameCount, -1);
      }
      t->_detector._scale = 1;
      EXPECT_EQ(TrackOnce(*t, Texture(240, 320)), 0) << "and a frame of the usual size is tracked again";
    }
}

// However a detection ends, the tracker stays lost until it has found the face.
TEST(TrackerTrack, DetectionThatThrowsLeavesTheTrackerLost) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  AcceptAll(*t, true);
  const cv::Mat frame = Texture(240, 320);
  ASSERT_EQ(TrackOnce(*t, frame), 0);
  ASSERT_EQ(TrackOnce(*t, frame), 0);
  CvMemStorage* storage = t->_detector.store_;
  t->_detector.store_ = nullptr;  // the storage OpenCV refuses
  EXPECT_THROW(TrackOnce(*t, frame, 0), cv::Exception);
  t->_detector.store_ = storage;
  EXPECT_EQ(t->_frameCount, -1);
  EXPECT_EQ(TrackOnce(*t, frame), 0);
  EXPECT_EQ(t->_frameCount, 1) << "found by the detector";
}

TEST(TrackerTrackDeath, FrameThatIsNotGrey) {
  std::unique_ptr<Tracker> t = LoadedTracker();
  const cv::Mat colour(240, 320, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat wide(240, 320, CV_16U, cv::Scalar(1));
  const std::string report =
      "FaceFit/src/lib/Tracker\\.cpp:[0-9]+: .*Track\\(.*" + testsupport::AssertText("im.type() == CV_8U");
  EXPECT_DEATH(TrackOnce(*t, colour), report);
  EXPECT_DEATH(TrackOnce(*t, wide), report);
}
