#include "FaceFit/IO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Model numbers are always read in the classic locale, whatever the caller's
// stream or the global locale would use for a decimal point.
void useClassicLocale(std::istream& s) {
  if (s.getloc() != std::locale::classic()) s.imbue(std::locale::classic());
}

// The caller has made sure of the classic locale.
template <typename T>
T readNumber(std::istream& s, const char* what, const char* kind) {
  T v;
  if (!(s >> v)) {
    if (s.eof()) IO::Fail(__FILE__, __LINE__, "file ends before %s", what);
    IO::Fail(__FILE__, __LINE__, "%s is not %s", what, kind);
  }
  return v;
}

// Every element takes at least one character, so a stream that can tell its
// length proves a matrix too large before it is allocated.
void checkRoom(std::istream& s, long elements, const char* what) {
  if (elements == 0 || !s.good()) return;
  const std::streampos here = s.tellg();
  if (here == std::streampos(-1)) return;
  s.seekg(0, std::ios::end);
  const std::streampos end = s.tellg();
  s.seekg(here);
  if (end != std::streampos(-1) && end - here < elements)
    IO::Fail(__FILE__, __LINE__, "file ends before the %ld elements of %s", elements, what);
}

template <typename T>
void readElements(std::istream& s, cv::Mat& M, const char* what, const char* kind) {
  for (int i = 0; i < M.rows; i++) {
    T* row = M.ptr<T>(i);
    for (int j = 0; j < M.cols; j++) row[j] = readNumber<T>(s, what, kind);
  }
}

const char* typeName(int type) {
  switch (type) {
    case -1: return "any type";
    case CV_8U: return "8-bit";
    case CV_32S: return "int";
    case CV_32F: return "float";
    case CV_64F: return "double";
    default: return "another type";
  }
}

void checkCount(int n, const char* what, int max) {
  if (n < 0 || n > max) IO::Fail(__FILE__, __LINE__, "%s %d is outside 0 to %d", what, n, max);
}

std::string dimension(int n) { return n < 0 ? "any" : std::to_string(n); }

// Closes the file however its reading ends: a fatal handler may unwind out of the reader.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a file that is not a regular one is, for the line that refuses it.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// Reads a triangulation or connection file and positions the stream after the
// count that follows `marker`; returns the count.
int openCounted(std::istringstream& s, const char* fname, const char* marker) {
  IO::ReadFile(fname, s);
  const size_t markerLength = strlen(marker);
  std::string token;
  for (;;) {
    // One character more than a token may have, to see an over-long one.
    s.width(256);
    if (!(s >> token)) IO::Fail(__FILE__, __LINE__, "no \"%s\" marker", marker);
    if (token.size() > 255) IO::Fail(__FILE__, __LINE__, "a token before \"%s\" is longer than 255 characters", marker);
    // A count glued to the marker goes with the token.
    if (token.compare(0, markerLength, marker) == 0) break;
  }
  return IO::ReadCount(s, "the count", IO::kMaxDim);
}

void skipToBrace(std::istream& s) {
  char c;
  do {
    if (!(s >> c)) IO::Fail(__FILE__, __LINE__, "no \"{\" after the count");
  } while (c != '{');
}

}  // namespace

void IO::ReadFile(const char* fname, std::istringstream& s) {
  // Opened without waiting and then judged by what was opened: a look at the
  // path before opening it could be overtaken, and a named pipe's open waits.
  Descriptor file(open(fname, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) Abort("ERROR(%s,%d) : Failed opening file %s for reading\n", __FILE__, __LINE__, fname);
  Source source(fname);
  struct stat info;
  if (fstat(file.get(), &info) != 0) Fail(__FILE__, __LINE__, "cannot tell its kind: %s", strerror(errno));
  if (!S_ISREG(info.st_mode)) Fail(__FILE__, __LINE__, "%s, not a regular file", kindOf(info.st_mode));
  if (info.st_size > kMaxFileBytes)
    Fail(__FILE__, __LINE__, "%lld bytes, more than the %ld a model file may have", (long long)info.st_size,
         kMaxFileBytes);
  // The file as it was when it was looked at: a regular file ignores O_NONBLOCK,
  // and one that shrinks meanwhile ends early, one that grows is cut there.
  std::string text(info.st_size, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(file.get(), &text[got], text.size() - got);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) Fail(__FILE__, __LINE__, "reading failed: %s", strerror(errno));
    if (n > 0) got += n;
  }
  text.resize(got);
  s.str(text);
  s.clear();
  s.imbue(std::locale::classic());
}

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
  // The file first, as in every reader error; then the report of a failed assert().
  printf("ERROR(%s,%d) : %s: check `%s' failed\n", file, line, SourceName(), cond);
  fflush(stdout);
  fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, func, cond);
  endProcess();
}

int IO::ReadInt(std::istream& s, const char* what) {
  useClassicLocale(s);
  return readNumber<int>(s, what, "an int");
}

int IO::ReadCount(std::istream& s, const char* what, int max) {
  const int n = ReadInt(s, what);
  checkCount(n, what, max);
  return n;
}

double IO::ReadDouble(std::istream& s, const char* what) {
  useClassicLocale(s);
  return readNumber<double>(s, what, "a number");
}

float IO::ReadFloat(std::istream& s, const char* what) {
  useClassicLocale(s);
  return readNumber<float>(s, what, "a number");
}

void IO::CheckMat(const cv::Mat& M, int rows, int cols, int type, const char* what) {
  if ((type >= 0 && M.type() != type) || (rows >= 0 && M.rows != rows) || (cols >= 0 && M.cols != cols)) {
    Fail(__FILE__, __LINE__, "%s is %d x %d %s, expected %s x %s %s", what, M.rows, M.cols, typeName(M.type()),
         dimension(rows).c_str(), dimension(cols).c_str(), typeName(type));
  }
}

void IO::ReadMat(std::istream& s, cv::Mat& M) {
  useClassicLocale(s);
  const int r = ReadInt(s, "matrix rows");
  const int c = ReadInt(s, "matrix columns");
  const int t = ReadInt(s, "matrix type") & 0xfff;
  if (t != CV_8U && t != CV_32S && t != CV_32F && t != CV_64F) Fail(__FILE__, __LINE__, "Unsupported Matrix type %d!", t);
  checkCount(r, "matrix rows", kMaxDim);
  checkCount(c, "matrix columns", kMaxDim);
  const long elements = (long)r * c;
  if (elements > kMaxElements) Fail(__FILE__, __LINE__, "a %d x %d matrix is too large", r, c);
  checkRoom(s, elements, "a matrix");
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
    case CV_32S: readElements<int>(s, M, "a matrix element", "an int"); break;
    case CV_32F: readElements<float>(s, M, "a matrix element", "a number"); break;
    default: readElements<double>(s, M, "a matrix element", "a number"); break;
  }
}

cv::Mat IO::LoadTri(const char* fname) {
  std::istringstream s;
  Source source(fname);
  const int n = openCounted(s, fname, "n_tri:");
  checkRoom(s, 3L * n, "the triangles");
  cv::Mat tri(n, 3, CV_32S);
  skipToBrace(s);
  readElements<int>(s, tri, "a triangle index", "an int");
  return tri;
}

cv::Mat IO::LoadCon(const char* fname) {
  std::istringstream s;
  Source source(fname);
  const int n = openCounted(s, fname, "n_connections:");
  checkRoom(s, 2L * n, "the connections");
  cv::Mat con(2, n, CV_32S);
  skipToBrace(s);
  for (int i = 0; i < n; i++) {
    con.at<int>(0, i) = ReadInt(s, "a connection index");
    con.at<int>(1, i) = ReadInt(s, "a connection index");
  }
  return con;
}
