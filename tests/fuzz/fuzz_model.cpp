// Feeds arbitrary bytes to the model readers. A clean rejection (an error line
// and the end of the process, turned into an exception here) is not a finding;
// a crash, a leak, a hang, an out-of-memory or an exception escaping a reader is.
//
// An input starting with 'T' is a triangulation file, one starting with 'C' a
// connection file (the first byte removed); anything else is a model file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <opencv2/core/core.hpp>

#include "FaceFit/IO.h"
#include "FaceFit/Tracker.h"

namespace {

struct Rejected {};
[[noreturn]] void reject() { throw Rejected(); }

// The file readers take a path: an in-memory file under /proc/self/fd.
int memoryFile = -1;
std::string memoryPath;

void writeMemoryFile(const uint8_t* data, size_t size) {
  if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != (ssize_t)size) {
    perror("in-memory file");
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FACEFIT::IO::SetFatalHandler(reject);
  memoryFile = memfd_create("fuzz_model", 0);
  if (memoryFile < 0) {
    perror("memfd_create");
    abort();
  }
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (size > 0 && (data[0] == 'T' || data[0] == 'C')) {
      const bool triangles = data[0] == 'T';
      writeMemoryFile(data + 1, size - 1);
      const cv::Mat M = triangles ? FACEFIT::IO::LoadTri(memoryPath.c_str()) : FACEFIT::IO::LoadCon(memoryPath.c_str());
      // What a reader returns has the shape its callers index.
      if (M.type() != CV_32S || (triangles ? M.cols != 3 : M.rows != 2)) abort();
    } else {
      std::istringstream s(std::string((const char*)data, size));
      FACEFIT::Tracker tracker;
      tracker.Read(s, true);
    }
  } catch (const Rejected&) {
  }
  return 0;
}
