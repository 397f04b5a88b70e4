/*
 * Tests the model-file reader. ReadMat parses a header of rows, columns and a type code, then the
 * elements row by row. The checked scalar readers and CheckMat end the process with one stdout
 * line that names the current source and the fault. LoadTri and LoadCon parse counted index files,
 * and the model loaders refuse files that are not regular or are too large. Death tests match that
 * line through failLine, with "model stream" as the source unless an IO::Source is alive. A fatal
 * handler can turn the ending into a throw; the test that installs one clears it again with
 * nullptr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale>
#include <sstream>

#include "FaceFit/IO.h"
#include "FaceFit/Tracker.h"
#include "ModelWriter.h"
#include "TestSupport.h"

using FACEFIT::IO;
using testsupport::Elements;
using testsupport::Literal;

namespace {

// Wraps the text in a string stream and reads one matrix, so a case can be a single literal;
// anything left after the matrix is dropped with the stream.
cv::Mat readMat(const std::string& text) {
  std::istringstream s(text);
  cv::Mat M;
  IO::ReadMat(s, M);
  return M;
}

// The line a reader prints for a broken file: the file named, then what is wrong.
std::string failLine(const std::string& source, const std::string& what) {
  // The prefix is a regular expression that accepts any path ending in IO.cpp and any line number.
  // Literal escapes the source and the message so dots, quotes and parentheses in them match only
  // themselves.
  return "ERROR\\(.*IO\\.cpp,[0-9]+\\) : " + Literal(source) + ": " + Literal(what);
}

}  // namespace

// Type code 0 reads each element as one non-blank character, so "1011" and "1 0 1 1" both give the
// codes of '1', '0', '1', '1' (49, 48, 49, 49); white space between elements is skipped either
// way.
TEST(ReadMat, EightBitElementsAreCharacterCodes) {
  for (const char* text : {"1 4 0 1 0 1 1", "1 4 0 1011"}) {
    std::istringstream s(text);
    cv::Mat M;
    IO::ReadMat(s, M);
    ASSERT_EQ(M.type(), CV_8U);
    EXPECT_EQ(testsupport::Elements<uchar>(M), (std::vector<uchar>{49, 48, 49, 49})) << text;
  }
  // Any character that is not white space is a value, even a digit-free one.
  EXPECT_EQ(Elements<uchar>(readMat("2 2 0 {\x01\n\xff-")), (std::vector<uchar>{'{', 1, 255, '-'}));
}

// Only the low bits of the code choose the element type: 4102 = 4096 + 6 reads as double and 4096
// as 8-bit. The float case lists float literals so that its values round exactly as the reader's
// do.
TEST(ReadMat, TypeCodeSelectsElementTypeFromItsLowBits) {
  struct Case {
    const char* text;
    int type;
    std::vector<double> values;
  } cases[] = {
      {"2 2 4\n1 -2\n3 2147483647", CV_32S, {1, -2, 3, 2147483647}},
      {"1 3 5 0.5 -1e-3 3", CV_32F, {0.5f, -1e-3f, 3}},
      {"3 1 6 0.1 -2.5e300 7", CV_64F, {0.1, -2.5e300, 7}},
      {"1 2 4102 0.25 8", CV_64F, {0.25, 8}},  // 4096 + 6: one-channel double
      {"1 2 4096 ab", CV_8U, {'a', 'b'}},
  };
  for (const Case& c : cases) {
    const cv::Mat M = readMat(c.text);
    ASSERT_EQ(M.type(), c.type) << c.text;
    cv::Mat asDouble;
    // Converting to double and flattening with reshape(1, 1) lets every element type be compared
    // as one vector of doubles in row-major order.
    M.convertTo(asDouble, CV_64F);
    EXPECT_EQ(Elements<double>(asDouble.reshape(1, 1)), c.values) << c.text;
  }
  // Row by row: element (0, 1) is the second number.
  EXPECT_EQ(readMat("2 2 4 1 2 3 4").at<int>(0, 1), 2);
}

// With zero rows no element is read, so the next integer in the stream, 7, is still there; "0 5 6"
// gives a 0 x 5 double matrix.
TEST(ReadMat, EmptyMatrixConsumesOnlyItsHeader) {
  std::istringstream s("0 5 6 7");
  cv::Mat M;
  IO::ReadMat(s, M);
  EXPECT_EQ(M.rows, 0);
  EXPECT_EQ(M.cols, 5);
  EXPECT_EQ(M.type(), CV_64F);
  EXPECT_EQ(IO::ReadInt(s, "next"), 7);
}

TEST(ReadMat, ReplacesTheDestinationInsteadOfWritingIntoIt) {
  cv::Mat shared = cv::Mat::ones(2, 2, CV_64F);
  // M starts as a second header on shared's data. The reader must give M new data, or shared would
  // turn into fives as well.
  cv::Mat M = shared;
  std::istringstream s("2 2 6 5 5 5 5");
  IO::ReadMat(s, M);
  EXPECT_EQ(Elements<double>(M), (std::vector<double>{5, 5, 5, 5}));
  EXPECT_EQ(Elements<double>(shared), (std::vector<double>{1, 1, 1, 1}));
}

// The reader must not take the decimal point from the stream's locale; here that locale uses a
// comma, yet "2.5" still reads as two and a half.
TEST(ReadMat, NumbersUseThePointWhateverTheStreamLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::istringstream s("1 2 6 2.5 -1.25e-3");
  // The locale takes over the facet made with new and deletes it when the last locale using it
  // goes away.
  s.imbue(std::locale(std::locale::classic(), new CommaDecimal));
  cv::Mat M;
  IO::ReadMat(s, M);
  EXPECT_EQ(Elements<double>(M), (std::vector<double>{2.5, -1.25e-3}));
}

// With 4110 = 4096 + 14, the message still names 14, and while an IO::Source is alive the line
// names its path instead of "model stream". In the last case rows -1 and two million columns would
// each be errors, yet the type message is the one printed.
TEST(ReadMatDeathTest, UnsupportedTypeNamesItsLowBitsAndTheFile) {
  EXPECT_STDOUT_DEATH(readMat("1 1 14 0"), failLine("model stream", "Unsupported Matrix type 14!"));
  EXPECT_STDOUT_DEATH(
      {
        IO::Source source("model/face.model");
        readMat("1 1 4110 0");
      },
      failLine("model/face.model", "Unsupported Matrix type 14!"));
  // The type is judged before the size it would have.
  EXPECT_STDOUT_DEATH(readMat("-1 2000000 14"), "Unsupported Matrix type 14!");
}

// Each case breaks the stream at one place, and the line names the header field or element that
// failed. "1 3 0 ab" has two character elements where three are needed. 99999999999 overflows an
// int. Rows and columns are each bounded by 1048576, and their product is checked on its own, so
// 100000 x 100000 fails although each side passes. The 1000 x 1000 case is reported by its element
// count, while the small 2 x 2 case fails at the missing element.
TEST(ReadMatDeathTest, BrokenMatrixEndsWithOneLineSayingWhatIsWrong) {
  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {"", "file ends before matrix rows"},
      {"2", "file ends before matrix columns"},
      {"2 2", "file ends before matrix type"},
      {"2 2 6 1 2 3", "file ends before a matrix element"},
      {"1 3 0 ab", "file ends before a matrix element"},
      {"x 2 6", "matrix rows is not an int"},
      {"2 2.5 6", "matrix type is not an int"},  // "2" columns, then ".5"
      {"1 2 4 1 x", "a matrix element is not an int"},
      {"1 2 6 1 nan?", "a matrix element is not a number"},
      {"99999999999 1 6", "matrix rows is not an int"},
      {"-1 2 6", "matrix rows -1 is outside 0 to 1048576"},
      {"2 -3 6", "matrix columns -3 is outside 0 to 1048576"},
      {"2000000 1 6", "matrix rows 2000000 is outside 0 to 1048576"},
      {"100000 100000 6", "a 100000 x 100000 matrix is too large"},
      {"1000 1000 6 1 2 3", "file ends before the 1000000 elements of a matrix"},
  };
  for (const Case& c : cases) EXPECT_STDOUT_DEATH(readMat(c.text), failLine("model stream", c.what)) << c.text;
}

// Both ends of 0 to the bound are accepted; the same stream serves both reads, in order.
TEST(ReadCount, AcceptsZeroToItsBound) {
  std::istringstream s("0 10");
  EXPECT_EQ(IO::ReadCount(s, "views", 10), 0);
  EXPECT_EQ(IO::ReadCount(s, "views", 10), 10);
}

// The field name passed to each reader appears in its message. In the second block ReadDouble
// takes 0.5, then ReadFloat meets "x".
TEST(ReadCheckedDeathTest, ErrorsNameTheModelFileAndTheField) {
  EXPECT_STDOUT_DEATH(
      {
        IO::Source source("model/face.model");
        std::istringstream s("11");
        IO::ReadCount(s, "views", 10);
      },
      failLine("model/face.model", "views 11 is outside 0 to 10"));
  EXPECT_STDOUT_DEATH(
      {
        std::istringstream s("0.5 x");
        IO::ReadDouble(s, "bias");
        IO::ReadFloat(s, "threshold");
      },
      failLine("model stream", "threshold is not a number"));
}

// -1 for rows, columns or type means "any"; the message prints "any" where the expected rows were
// -1. A type the message cannot name, such as three-channel 8-bit, prints as "another type".
TEST(CheckMatDeathTest, WrongShapeOrTypeEnds) {
  const cv::Mat M(3, 1, CV_64F);
  IO::CheckMat(M, 3, 1, CV_64F, "weights");
  IO::CheckMat(M, -1, 1, CV_64F, "weights");
  IO::CheckMat(M, 3, -1, -1, "weights");
  EXPECT_STDOUT_DEATH(IO::CheckMat(M, 4, 1, CV_64F, "weights"),
                      failLine("model stream", "weights is 3 x 1 double, expected 4 x 1 double"));
  EXPECT_STDOUT_DEATH(IO::CheckMat(M, -1, 1, CV_32F, "template"),
                      failLine("model stream", "template is 3 x 1 double, expected any x 1 float"));
  EXPECT_STDOUT_DEATH(IO::CheckMat(cv::Mat(2, 2, CV_8UC3), 2, 2, CV_8U, "mask"),
                      failLine("model stream", "mask is 2 x 2 another type, expected 2 x 2 8-bit"));
}

// A failed FACEFIT_CHECK reports like assert: file, line, function and expression. Inside a Source
// its output starts with an ERROR line that names the file and the failed expression, followed by
// the assertion text.
TEST(CheckDeathTest, FailedConditionIsReportedLikeAnAssertion) {
  const int type = 3;
  EXPECT_DEATH(FACEFIT_CHECK(type == IO::PDM),
               "IOTest\\.cpp:[0-9]+: .*TestBody.*: " + testsupport::AssertText("type == IO::PDM") + "\\.");
  // Like every reader error it names the file first.
  EXPECT_STDOUT_DEATH(
      {
        IO::Source source("model/face.model");
        FACEFIT_CHECK(type == IO::PDM);
      },
      "^ERROR\\(.*IOTest\\.cpp,[0-9]+\\) : " + Literal("model/face.model: check `type == IO::PDM' failed\n") + ".*" +
          testsupport::AssertText("type == IO::PDM"));
}

namespace {
struct Rejected {};
// The handler never returns: it throws Rejected so the test can catch the error where the reader
// would otherwise end the process.
[[noreturn]] void throwRejected() { throw Rejected(); }
}  // namespace

TEST(FatalHandler, ThrowingHandlerUnwindsOutOfTheReader) {
  IO::SetFatalHandler(throwRejected);
  // Stdout is captured because the reader still prints its error line before it calls the handler.
  testing::internal::CaptureStdout();
  {
    IO::Source source("broken.model");
    // "2 2 6 1" needs four elements but holds one; the throw must unwind through the reader and
    // through the Source's scope.
    EXPECT_THROW(readMat("2 2 6 1"), Rejected);
  }
  // The Source has left scope by now, so this line must name "model stream" again.
  EXPECT_THROW(readMat("1 1 14 0"), Rejected);
  const int type = 3;
  testing::internal::CaptureStderr();
  EXPECT_THROW(FACEFIT_CHECK(type == IO::PDM), Rejected);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion `type == IO::PDM' failed."), std::string::npos);
  const std::string out = testing::internal::GetCapturedStdout();
  // Clearing the handler here restores the usual ending for the death tests that follow in this
  // process.
  IO::SetFatalHandler(nullptr);
  EXPECT_NE(out.find(": broken.model: file ends before the 4 elements of a matrix\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": model stream: Unsupported Matrix type 14!\n"), std::string::npos) << out;
  EXPECT_STREQ(IO::SourceName(), "model stream");
}

// Each helper writes the text to a file in the temporary directory and loads it through the real
// file path.
class CountedFile : public testing::Test {
 protected:
  cv::Mat tri(const std::string& text) { return IO::LoadTri(dir.write("face.tri", text).c_str()); }
  cv::Mat con(const std::string& text) { return IO::LoadCon(dir.write("face.con", text).c_str()); }
  testsupport::TempDir dir;
};

// The reader scans token by token for the marker, skipping anything before it, including a
// 255-character token, and ignores anything after "}". A token that only starts with the marker,
// such as "n_tri:3" or "n_tri::", is skipped whole, so the count is the token after it.
TEST_F(CountedFile, TrianglesAreRowsOfThreeIndices) {
  struct Case {
    std::string text;
    std::vector<int> values;
  } cases[] = {
      {"n_tri: 2\n{\n0 1 2\n3 4 5\n}\n", {0, 1, 2, 3, 4, 5}},
      {"# header\nversion 1\nn_tri:\t1 triangles: {0 1 2} trailing text", {0, 1, 2}},
      {"n_tri:3 1 { 7 8 9 }", {7, 8, 9}},  // the glued count is skipped with its marker
      {"n_tri:: 1 {7 8 9}", {7, 8, 9}},    // only the first six characters are compared
      {std::string(255, 'x') + " n_tri: 1 { 7 8 9 }", {7, 8, 9}},
      {"n_tri: 0 { }", {}},
  };
  for (const Case& c : cases) {
    const cv::Mat M = tri(c.text);
    EXPECT_EQ(M.type(), CV_32S) << c.text;
    EXPECT_EQ(M.cols, 3) << c.text;
    EXPECT_EQ(M.rows, (int)c.values.size() / 3) << c.text;
    EXPECT_EQ(Elements<int>(M), c.values) << c.text;
  }
}

// Each pair in the file becomes a column, so (3, 4) and (7, 9) give row 0 = 3, 7 and row 1 = 4, 9.
// Zero connections give a matrix of 2 rows and 0 columns (cv::Size takes width first).
TEST_F(CountedFile, ConnectionsAreColumnsOfTwoIndices) {
  const cv::Mat M = con("n_connections: 2 {\n3 4\n7 9\n}");
  ASSERT_EQ(M.type(), CV_32S);
  ASSERT_EQ(M.size(), cv::Size(2, 2));
  EXPECT_EQ(Elements<int>(M.row(0)), (std::vector<int>{3, 7}));
  EXPECT_EQ(Elements<int>(M.row(1)), (std::vector<int>{4, 9}));
  EXPECT_EQ(con("n_connections: 0 {").size(), cv::Size(0, 2));
}

TEST_F(CountedFile, WrittenFilesReadBack) {
  const cv::Mat triangles = (cv::Mat_<int>(2, 3) << 0, 1, 2, 2, 1, 3);
  // This is three connections stored as the columns of a 2 x 3 matrix.
  const cv::Mat connections = (cv::Mat_<int>(2, 3) << 0, 1, 2, 1, 2, 3);
  EXPECT_TRUE(testsupport::SameBits(tri(modelwriter::TriFile(triangles)), triangles));
  EXPECT_TRUE(testsupport::SameBits(con(modelwriter::ConFile(connections)), connections));
}

using CountedFileDeathTest = CountedFile;

// An open failure is reported as "Failed opening file <path> for reading", with no source prefix.
TEST_F(CountedFileDeathTest, MissingFileEndsNamingThePath) {
  const std::string path = dir.file("missing.tri");
  const std::string line = "ERROR\\(.*IO\\.cpp,[0-9]+\\) : " + Literal("Failed opening file " + path + " for reading");
  EXPECT_STDOUT_DEATH(IO::LoadTri(path.c_str()), line);
  EXPECT_STDOUT_DEATH(IO::LoadCon(path.c_str()), line);
}

// In "n_tri:3 { 0 1 2 }" the glued 3 is skipped with the marker, so "{" is read as the count and
// is not an int. In "n_tri: 2 { 0 1 2 3 4 }" the sixth index read meets "}". A count of 1000000
// triangles means 3000000 indices, and that count is what the message reports.
TEST_F(CountedFileDeathTest, BrokenFileEndsWithOneLineSayingWhatIsWrong) {
  struct Case {
    bool triangles;
    std::string text;
    const char* what;
  } cases[] = {
      {true, "", "no \"n_tri:\" marker"},
      {true, "1 { 0 1 2 }", "no \"n_tri:\" marker"},
      {true, "n_tri 1 { 0 1 2 }", "no \"n_tri:\" marker"},
      {false, "n_tri: 1 { 0 1 }", "no \"n_connections:\" marker"},
      {false, "n_connection: 1 { 0 1 }", "no \"n_connections:\" marker"},
      {true, "n_tri: 1 0 1 2", "no \"{\" after the count"},
      {true, "n_tri: 0", "no \"{\" after the count"},
      {false, "n_connections: 1 ( 0 1 )", "no \"{\" after the count"},
      {true, std::string(256, 'x') + " n_tri: 0 {", "a token before \"n_tri:\" is longer than 255 characters"},
      {true, "n_tri:", "file ends before the count"},
      {true, "n_tri:3 { 0 1 2 }", "the count is not an int"},
      {true, "n_tri: -1 { }", "the count -1 is outside 0 to 1048576"},
      {false, "n_connections: 99999999999 { }", "the count is not an int"},
      {true, "n_tri: 1000000 { 0 1 2 }", "file ends before the 3000000 elements of the triangles"},
      {false, "n_connections: 100 { 0 1 }", "file ends before the 200 elements of the connections"},
      {true, "n_tri: 2 { 0 1 2 3 4", "file ends before a triangle index"},
      {true, "n_tri: 2 { 0 1 2 3 4 }", "a triangle index is not an int"},
      {true, "n_tri: 1 { 0 one 2 }", "a triangle index is not an int"},
      {false, "n_connections: 2 { 3 4 7", "file ends before a connection index"},
      {false, "n_connections: 2 { 3 4 7 x9 }", "a connection index is not an int"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write(c.triangles ? "face.tri" : "face.con", c.text);
    EXPECT_STDOUT_DEATH(c.triangles ? IO::LoadTri(path.c_str()) : IO::LoadCon(path.c_str()), failLine(path, c.what))
        << c.text;
  }
}

namespace {

// The three model files, each through the reader that opens it.
struct ModelFile {
  const char* name;
  // A plain function pointer; each entry below is a captureless lambda, which converts to one.
  void (*load)(const char* path);
};
const ModelFile kModelFiles[] = {
    {"face.model",
     [](const char* path) {
       // A Tracker is built only so its Load can run on the path.
       FACEFIT::Tracker tracker;
       tracker.Load(path);
     }},
    {"face.tri", [](const char* path) { IO::LoadTri(path); }},
    {"face.con", [](const char* path) { IO::LoadCon(path); }},
};

}  // namespace

// A named pipe in a model file's place would make a blocking open wait for a
// writer for ever; a folder or a device is no model either.
TEST(ModelFileDeathTest, AnythingButARegularFileEndsNamingIt) {
  // Each model file gets its own directory holding a pipe under the file's name, a folder and a
  // link to the pipe.
  for (const ModelFile& m : kModelFiles) {
    SCOPED_TRACE(m.name);
    testsupport::TempDir dir;
    const std::string pipe = dir.file(m.name), folder = dir.file("folder"), link = dir.file("link");
    ASSERT_EQ(mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);
    ASSERT_EQ(mkdir(folder.c_str(), S_IRWXU), 0);
    // The link leads to the pipe, so the expected message must come from what the link points to.
    ASSERT_EQ(symlink(pipe.c_str(), link.c_str()), 0);
    const struct {
      std::string path;
      const char* kind;
    } cases[] = {
        {pipe, "a named pipe"},
        {link, "a named pipe"},  // judged by what the link leads to
        {folder, "a folder"},
        {"/dev/null", "a device"},
    };
    for (const auto& c : cases) {
      // The "^" anchor requires the refusal to be the first thing printed.
      EXPECT_STDOUT_DEATH(
          {
            testsupport::EndIfHung();
            m.load(c.path.c_str());
          },
          "^" + failLine(c.path, std::string(c.kind) + ", not a regular file\n"))
          << c.path;
    }
  }
}

// The loaders must refuse a file one byte over IO::kMaxFileBytes by its size, before any of its
// content is read.
TEST(ModelFileDeathTest, FileLargerThanTheBoundEndsBeforeItIsRead) {
  testsupport::TempDir dir;
  for (const ModelFile& m : kModelFiles) {
    // Sparse: it takes no room on the disk.
    const std::string path = dir.write(m.name, "");
    // truncate extends the empty file to one byte over the bound.
    ASSERT_EQ(truncate(path.c_str(), IO::kMaxFileBytes + 1), 0);
    EXPECT_STDOUT_DEATH(m.load(path.c_str()),
                        failLine(path, std::to_string(IO::kMaxFileBytes + 1) + " bytes, more than the " +
                                           std::to_string(IO::kMaxFileBytes) + " a model file may have"))
        << m.name;
  }
}

TEST(ReadFile, ReadsTheWholeFileThroughALink) {
  testsupport::TempDir dir;
  // 1 << 20 = 1048576 trailing spaces push the file past 1 MiB, so the content comparison covers a
  // large file read through a link.
  const std::string text = "n_tri: 1\n{ 0 1 2 }\n" + std::string(1 << 20, ' ');
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(dir.write("face.tri", text).c_str(), link.c_str()), 0);
  // The stream starts with old text and failbit set; ReadFile must replace the text and leave the
  // stream good.
  std::istringstream s("left over");
  s.setstate(std::ios::failbit);
  IO::ReadFile(link.c_str(), s);
  EXPECT_EQ(s.str(), text);
  EXPECT_TRUE(s.good());
  // One triangle gives a 1-row, 3-column matrix; cv::Size lists the width first.
  EXPECT_EQ(IO::LoadTri(link.c_str()).size(), cv::Size(3, 1));
}
