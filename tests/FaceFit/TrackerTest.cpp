#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "FaceFit/Tracker.h"
#include "SmallModel.h"
#include "TestSupport.h"

using FACEFIT::Tracker;
using testsupport::Literal;
using testsupport::SmallModel;

namespace {

// A locale that writes and reads reals with a decimal comma.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(TrackerLoad, MissingFileEndsTheProcess) {
  Tracker tracker;
  EXPECT_DEATH(tracker.Load("/nonexistent/face.model"),
               "FaceFit/src/lib/Tracker.*Tracker::Load.*" + Literal("`s.is_open()' failed"));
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
  EXPECT_DEATH(tracker.Read(s),
               "FaceFit/src/lib/Tracker\\.cpp:[0-9]+: .*Tracker::Read.*" + testsupport::AssertText("type == IO::TRACKER"));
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
      {"fewer checkers than views", [](SmallModel& m) { m.checkers._fcheck.resize(2); }, "2 failure checkers for 3 views"},
      {"a checker of five landmarks",
       [](SmallModel& m) { m.checkers._fcheck[1] = SmallModel(5).checkers._fcheck[0]; },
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
