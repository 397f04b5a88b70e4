#include "FaceFit/IO.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <string>

using namespace FACEFIT;

namespace {

thread_local const char* currentSource = nullptr;
IO::FatalHandler fatalHandler = nullptr;

[[noreturn]] void endProcess() {
  fflush(stdout);
  fflush(stderr);
  if (fatalHandler) fatalHandler();
  abort();
}

template <typename T>
T readNumber(std::istream& s, const char* what, const char* kind) {
  T v;
  if (!(s >> v)) {
    if (s.eof()) IO::Fail(__FILE__, __LINE__, "file ends before %s", what);
    IO::Fail(__FILE__, __LINE__, "%s is not %s", what, kind);
  }
  return v;
}

template <typename T>
void readElements(std::istream& s, cv::Mat& M) {
  for (int i = 0; i < M.rows; i++) {
    T* row = M.ptr<T>(i);
    for (int j = 0; j < M.cols; j++) row[j] = readNumber<T>(s, "a matrix element", "a number");
  }
}

// Opens a triangulation or connection file and positions the stream after the
// count that follows `marker`; returns the count.
int openCounted(std::ifstream& s, const char* fname, const char* marker) {
  s.open(fname);
  if (!s.is_open()) IO::Abort("ERROR(%s,%d) : Failed opening file %s for reading\n", __FILE__, __LINE__, fname);
  s.imbue(std::locale::classic());
  const size_t markerLength = strlen(marker);
  std::string token;
  for (;;) {
    s.width(256);
    if (!(s >> token)) IO::Fail(__FILE__, __LINE__, "no \"%s\" marker", marker);
    if (token.size() > 255)
      IO::Fail(__FILE__, __LINE__, "token longer than 255 characters before \"%s\"", marker);
    if (token.compare(0, markerLength, marker) == 0) break;
  }
  const int count = IO::ReadCount(s, "the count", IO::kMaxDim);
  return count;
}

void skipToBrace(std::istream& s) {
  char c;
  do {
    if (!(s >> c)) IO::Fail(__FILE__, __LINE__, "no \"{\" after the count");
  } while (c != '{');
}

}  // namespace

IO::Source::Source(const char* name) : previous_(currentSource) { currentSource = name; }
IO::Source::~Source() { currentSource = previous_; }
const char* IO::SourceName() { return currentSource ? currentSource : "model stream"; }

void IO::SetFatalHandler(FatalHandler handler) { fatalHandler = handler; }

void IO::Fail(const char* file, int line, const char* fmt, ...) {
  printf("ERROR(%s,%d) : %s: ", file, line, SourceName());
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  printf("\n");
  endProcess();
}

void IO::Abort(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  endProcess();
}

void IO::AssertFail(const char* cond, const char* file, int line, const char* func) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
  endProcess();
}

int IO::ReadInt(std::istream& s, const char* what) { return readNumber<int>(s, what, "an integer"); }

int IO::ReadCount(std::istream& s, const char* what, int max) {
  const int n = ReadInt(s, what);
  if (n < 0 || n > max) Fail(__FILE__, __LINE__, "%s %d is outside 0 to %d", what, n, max);
  return n;
}

double IO::ReadDouble(std::istream& s, const char* what) { return readNumber<double>(s, what, "a number"); }

float IO::ReadFloat(std::istream& s, const char* what) { return readNumber<float>(s, what, "a number"); }

void IO::CheckMat(const cv::Mat& M, int rows, int cols, int type, const char* what) {
  if (M.type() != type || (rows >= 0 && M.rows != rows) || (cols >= 0 && M.cols != cols)) {
    Fail(__FILE__, __LINE__, "%s is %d x %d of type %d, expected %d x %d of type %d", what, M.rows, M.cols,
         M.type(), rows, cols, type);
  }
}

void IO::ReadMat(std::istream& s, cv::Mat& M) {
  const int r = ReadCount(s, "matrix rows", kMaxDim);
  const int c = ReadCount(s, "matrix columns", kMaxDim);
  const int t = ReadInt(s, "matrix type") & 0xfff;
  if ((long)r * c > kMaxElements) Fail(__FILE__, __LINE__, "a %d x %d matrix is too large", r, c);
  if (t != CV_8U && t != CV_32S && t != CV_32F && t != CV_64F)
    Abort("ERROR(%s,%d) : Unsupported Matrix type %d!\n", __FILE__, __LINE__, t);
  M = cv::Mat(r, c, t);
  switch (t) {
    case CV_8U:
      for (int i = 0; i < r; i++) {
        uchar* row = M.ptr<uchar>(i);
        for (int j = 0; j < c; j++) {
          char ch;
          if (!(s >> ch)) Fail(__FILE__, __LINE__, "file ends before a matrix element");
          row[j] = (uchar)ch;
        }
      }
      break;
    case CV_32S: readElements<int>(s, M); break;
    case CV_32F: readElements<float>(s, M); break;
    default: readElements<double>(s, M); break;
  }
}

cv::Mat IO::LoadTri(const char* fname) {
  std::ifstream s;
  Source source(fname);
  const int n = openCounted(s, fname, "n_tri:");
  cv::Mat tri(n, 3, CV_32S);
  skipToBrace(s);
  readElements<int>(s, tri);
  return tri;
}

cv::Mat IO::LoadCon(const char* fname) {
  std::ifstream s;
  Source source(fname);
  const int n = openCounted(s, fname, "n_connections:");
  cv::Mat con(2, n, CV_32S);
  skipToBrace(s);
  for (int i = 0; i < n; i++) {
    con.at<int>(0, i) = ReadInt(s, "a connection index");
    con.at<int>(1, i) = ReadInt(s, "a connection index");
  }
  return con;
}
