// Linked into every program of the ThreadSanitizer build: OpenCV's own worker
// threads are not instrumented, so its parallel loops run on the calling thread.
#include <opencv2/core/utility.hpp>

namespace {
[[maybe_unused]] const bool serialOpenCV = [] {
  cv::setNumThreads(0);
  return true;
}();
}  // namespace
