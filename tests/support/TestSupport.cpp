#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>

namespace testsupport {

namespace {

// Far beyond what any reader takes on a test's small files, however slow the build.
const unsigned kHangSeconds = 60;

void sayHung(int) {
  static const char kLine[] = "hang guard: still running a minute later, waiting for ever\n";
  const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;  // ending either way
  _exit(EXIT_FAILURE);
}

}  // namespace

void EndIfHung() {
  signal(SIGALRM, sayHung);
  alarm(kHangSeconds);
}

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string AssertText(const std::string& cond) { return Literal("Assertion `" + cond + "' failed"); }

cv::Mat Moved(const cv::Mat& shape, double dx, double dy) {
  cv::Mat s = shape.clone();
  const int n = s.rows / 2;
  s.rowRange(0, n) += dx;
  s.rowRange(n, 2 * n) += dy;
  return s;
}

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat m(rows, cols, CV_8U);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t rowBytes = a.cols * a.elemSize();
  for (int i = 0; i < a.rows; i++)
    if (rowBytes && memcmp(a.ptr(i), b.ptr(i), rowBytes) != 0) return false;
  return true;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "facefit-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  EXPECT_FALSE(path_.empty()) << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = file(name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace testsupport
