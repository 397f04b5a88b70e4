// Readers of the tracking model files.
#pragma once

#include <istream>
#include <sstream>
#include <opencv2/core/core.hpp>

namespace FACEFIT {

class IO {
 public:
  // Record tags: the first integer of every record of the model file.
  enum { PDM = 0, PAW, PATCH, MPATCH, CLM, FDET, FCHECK, MFCHECK, TRACKER, DUMMY };

  // Bounds on what a model file may make the readers allocate.
  static constexpr int kMaxDim = 1 << 20;            // rows or columns of one matrix
  static constexpr long kMaxElements = 1L << 24;     // elements of one matrix
  static constexpr int kMaxCount = 1 << 16;          // entries of any list in a record
  static constexpr long kMaxFileBytes = 1L << 30;    // one model file, which is read whole

  // Replaces the content of s by the whole of the regular file fname (a link to one included), to be read from
  // its start in the classic locale. A file that cannot be opened, that is not regular (a named pipe, whose open
  // would wait for a writer; a folder; a device) or that is larger than kMaxFileBytes ends the process with a line
  // naming it.
  static void ReadFile(const char* fname, std::istringstream& s);

  // Replaces M by the next matrix of the stream. A matrix that is broken, or
  // larger than the rest of a seekable stream could hold, ends the process.
  static void ReadMat(std::istream& s, cv::Mat& M);
  static cv::Mat LoadTri(const char* fname);
  static cv::Mat LoadCon(const char* fname);

  // Checked extraction, always in the classic locale: a truncated stream, a
  // token that is not a number, or a value out of range ends the process with a
  // line naming the file and `what`.
  static int ReadInt(std::istream& s, const char* what);
  static int ReadCount(std::istream& s, const char* what, int max = kMaxCount);
  static double ReadDouble(std::istream& s, const char* what);
  static float ReadFloat(std::istream& s, const char* what);

  // Ends the process unless M has the given element type and size (-1: any).
  static void CheckMat(const cv::Mat& M, int rows, int cols, int type, const char* what);

  // Prints "ERROR(file,line) : <model file>: <formatted message>" on standard
  // output and ends the process.
  [[noreturn]] static void Fail(const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
  // Prints the line exactly as formatted, then ends the process.
  [[noreturn]] static void Abort(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // A failed condition of the readers, reported like a failed assert().
  [[noreturn]] static void AssertFail(const char* cond, const char* file, int line, const char* func);

  // Names the model file in the readers' messages while it is in scope.
  class Source {
   public:
    explicit Source(const char* name);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

   private:
    const char* previous_;
  };
  static const char* SourceName();

  // Called after a fatal message, before the process ends; a harness that must
  // survive a broken model (the fuzzer) installs one that does not return.
  using FatalHandler = void (*)();
  static void SetFatalHandler(FatalHandler handler);
};

}  // namespace FACEFIT

// The readers' condition checks: the report of a failed assert(), in every build.
#define FACEFIT_CHECK(cond) \
  ((cond) ? (void)0 : FACEFIT::IO::AssertFail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// Reads a record's tag and checks that it is `tag`.
#define FACEFIT_READ_TAG(s, tag)                                 \
  do {                                                           \
    const int type = FACEFIT::IO::ReadInt(s, "record tag");     \
    FACEFIT_CHECK(type == tag);                                  \
  } while (0)
