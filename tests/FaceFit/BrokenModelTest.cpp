// A broken model file ends the load with one line naming the file and what is
// wrong, at whatever depth of the nested records the fault lies.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "FaceFit/Tracker.h"
#include "SmallModel.h"
#include "TestSupport.h"

using testsupport::Literal;
using testsupport::SmallModel;

namespace {

// Parses a whole tracker from the text. A broken model is expected to end the process with the
// error printed to stdout.
void readTracker(const std::string& text) {
  std::istringstream s(text);
  FACEFIT::Tracker tracker;
  tracker.Read(s, true);
}

// The pattern wants ERROR with a parenthesised part, then " : model stream: ", any text, and
// finally the given message passed through Literal.
std::string failLine(const std::string& what) { return "ERROR\\(.*\\) : model stream: .*" + Literal(what); }

// Offset just after the first white space at or beyond `fraction` of `text`.
size_t tokenBoundary(const std::string& text, double fraction) {
  // Searches from fraction * size. The cut keeps the white space it found, so the kept text always
  // ends after a complete token. Without such a space the whole text is returned.
  const size_t at = text.find_first_of(" \n", (size_t)(fraction * text.size()));
  return at == std::string::npos ? text.size() : at + 1;
}

// The text with its `index`-th white-space separated token replaced.
std::string replaceToken(const std::string& text, int index, const std::string& by) {
  size_t begin = text.find_first_not_of(" \n");
  // Each pass jumps to the end of the current token and then to the start of the next. Index 2
  // lands on the third token.
  for (int i = 0; i < index; i++) begin = text.find_first_not_of(" \n", text.find_first_of(" \n", begin));
  const size_t end = text.find_first_of(" \n", begin);
  return text.substr(0, begin) + by + text.substr(end);
}

}  // namespace

// Each fraction cuts the model at a different record depth, and every cut must fail at the first
// value the reader cannot get.
TEST(BrokenModelDeathTest, TruncatedAnywhereEndsAtTheMissingValue) {
  const std::string text = SmallModel(5, 2, 2, 2).TrackerText();
  for (double fraction : {0.0, 0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95}) {
    const std::string cut = text.substr(0, tokenBoundary(text, fraction));
    EXPECT_STDOUT_DEATH(readTracker(cut), failLine("file ends before")) << fraction;
  }
  // Without the last placement value.
  const std::string head = text.substr(0, text.find_last_not_of(" \n"));
  EXPECT_STDOUT_DEATH(readTracker(head.substr(0, head.find_last_of(' '))), failLine("file ends before"));
}

TEST(BrokenModelDeathTest, BadTokenOrCountEnds) {
  const std::string text = SmallModel().TrackerText();
  // Tokens: 8 (tracker), 4 (CLM), V, 0 (PDM), then the basis rows, columns, type.
  struct Case {
    int token;
    const char* by;
    const char* what;
  } cases[] = {
      {2, "-1", "-1 is outside 0 to"},
      {2, "x", "is not an int"},
      {2, "99999999999", "is not an int"},
      {4, "-18", "matrix rows -18 is outside 0 to 1048576"},
      {5, "2000000", "matrix columns 2000000 is outside 0 to 1048576"},
      {7, "0.5x", "is not a number"},  // "0.5" is read, "x" is not a number
  };
  // Each case rewrites one token of the full model text, leaving everything else as written.
  for (const Case& c : cases)
    EXPECT_STDOUT_DEATH(readTracker(replaceToken(text, c.token, c.by)), failLine(c.what)) << c.token << " " << c.by;
  // An absurd count deep inside: the patch count of the first expert.
  SmallModel model;
  // The first expert's header line is what to look for in the tracker text.
  const std::string expert = modelwriter::Text(model.clm._experts[0][0]);
  const std::string header = expert.substr(0, expert.find('\n'));  // "3 w h k"
  const size_t at = text.find("\n" + header + "\n");
  ASSERT_NE(at, std::string::npos);
  // at points at the newline before the header, so header.size() + 2 skips both newlines. The
  // replacement restores them, with 70000 as the last field.
  const std::string broken = text.substr(0, at) + "\n3 5 5 70000\n" + text.substr(at + header.size() + 2);
  EXPECT_STDOUT_DEATH(readTracker(broken), failLine("70000 is outside 0 to 65536"));
}

// Each case damages one matrix of an otherwise good model. The reader must name the size and type
// it found and the ones the record requires.
TEST(BrokenModelDeathTest, MatrixThatDoesNotFitItsRecordEnds) {
  struct Case {
    const char* name;
    std::function<void(SmallModel&)> breakIt;
    std::string what;
  } cases[] = {
      {"eigenvalues", [](SmallModel& m) { m.clm._shapeModel._E = cv::Mat::ones(1, 3, CV_64F); },
       "is 1 x 3 double, expected 1 x 2 double"},
      {"mean shape", [](SmallModel& m) { m.clm._shapeModel._M = cv::Mat::ones(3, 1, CV_32F); },
       "is 3 x 1 float, expected 18 x 1 double"},
      {"reference shape", [](SmallModel& m) { m.clm._refShape = m.clm._refShape.rowRange(0, 10).clone(); },
       "is 10 x 1 double, expected 12 x 1 double"},
      {"visibility", [](SmallModel& m) { m.clm._visibility[0].convertTo(m.clm._visibility[0], CV_64F); },
       "is 6 x 1 double, expected 6 x 1 int"},
      {"view centre", [](SmallModel& m) { m.clm._viewCentres[0] = cv::Mat::zeros(1, 3, CV_64F); },
       "is 1 x 3 double, expected 3 x 1 double"},
      {"patch template", [](SmallModel& m) { m.clm._experts[0][3]._patches[0]._W = cv::Mat::ones(4, 5, CV_32F); },
       "is 4 x 5 float, expected 5 x 5 float"},
      {"checker weights",
       [](SmallModel& m) {
         // Dropping the last row leaves the weights one row short. Only "weights for" is checked
         // for this case.
         cv::Mat& w = m.checkers._fcheck[0]._weights;
         w = w.rowRange(0, w.rows - 1).clone();
       },
       "weights for"},
      {"warp triangles", [](SmallModel& m) { m.checkers._fcheck[0]._paw._triangles = cv::Mat::zeros(4, 2, CV_32S); },
       "is 4 x 2 int, expected any x 3 int"},
      {"warp mask", [](SmallModel& m) { m.checkers._fcheck[0]._paw._regionMask = cv::Mat::zeros(2, 2, CV_8U); },
       "is 2 x 2 8-bit, expected 25 x 19 8-bit"},
      {"barycentric planes",
       [](SmallModel& m) { m.checkers._fcheck[0]._paw._baryPlane2 = cv::Mat::zeros(3, 3, CV_64F); },
       "is 3 x 3 double, expected 4 x 3 double"},
      {"tracker reference shape", [](SmallModel& m) { m.rshape = cv::Mat::zeros(14, 1, CV_64F); },
       "is 14 x 1 double, expected 12 x 1 double"},
  };
  // A fresh model per case keeps one break from carrying into the next.
  for (const Case& c : cases) {
    SmallModel model;
    c.breakIt(model);
    EXPECT_STDOUT_DEATH(readTracker(model.TrackerText()), failLine(c.what)) << c.name;
  }
}
