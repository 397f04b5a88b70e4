/*
 * Gathers small helpers for tests. There is a hang guard that ends a stuck death-test child
 * through SIGALRM, regex escaping, and shape and image helpers. There is also a one-bit black PNG
 * writer that compresses rows with zlib as they are made, and a temporary directory that removes
 * itself on destruction.
 */
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

namespace testsupport {

namespace {

// Far beyond what any reader takes on a test's small files, however slow the build.
const unsigned kHangSeconds = 60;

// This runs as a signal handler, so it calls only write and _exit, which are allowed there; the
// line is written without its terminating NUL.
void sayHung(int) {
  static const char kLine[] = "hang guard: still running a minute later, waiting for ever\n";
  const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;  // ending either way
  _exit(EXIT_FAILURE);
}

}  // namespace

void EndIfHung() {
  signal(SIGALRM, sayHung);
  // A later call replaces the pending alarm rather than adding a second one.
  alarm(kHangSeconds);
}

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Every POSIX extended-regex metacharacter gets a backslash, so "a.b" becomes "a\.b".
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The whole phrase is escaped, so symbols in the condition, such as parentheses or "*", match
// literally.
std::string AssertText(const std::string& cond) { return Literal("Assertion `" + cond + "' failed"); }

cv::Mat Moved(const cv::Mat& shape, double dx, double dy) {
  cv::Mat s = shape.clone();
  // Rows 0 to n - 1 hold x and rows n to 2n - 1 hold y; with an odd row count, the last row is
  // left unchanged.
  const int n = s.rows / 2;
  s.rowRange(0, n) += dx;
  s.rowRange(n, 2 * n) += dy;
  return s;
}

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat m(rows, cols, CV_8U);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  // A blur with sigma 2 smooths the noise, with the kernel size derived from sigma. Normalising
  // afterwards stretches the narrower blurred range back over 0 to 255.
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  // Comparing row by row covers only element bytes, so views with padding between rows still
  // compare; a zero-width matrix compares equal.
  const size_t rowBytes = a.cols * a.elemSize();
  for (int i = 0; i < a.rows; i++)
    if (rowBytes && memcmp(a.ptr(i), b.ptr(i), rowBytes) != 0) return false;
  return true;
}

namespace {

// Most significant byte first, as PNG stores lengths, sizes and CRCs.
std::string BigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG chunk: length, type, data, and the CRC of type and data.
std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  // The CRC covers the chunk type and data, but not the length.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return BigEndian(static_cast<uint32_t>(data.size())) + typed + BigEndian(static_cast<uint32_t>(crc));
}

// Feeds `input` to the stream with `flush`, appending all that comes out to `out`.
void Deflate(z_stream& stream, const std::string& input, int flush, std::string& out) {
  constexpr std::size_t block = 1 << 16;
  char buffer[block];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  // Loops while deflate fills the whole buffer, since more output may still be pending; a partly
  // filled buffer means all output for this call is out.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = block;
    deflate(&stream, flush);
    out.append(buffer, block - stream.avail_out);
  } while (stream.avail_out == 0);
}

}  // namespace

bool WriteBlackPng(const std::string& path, int width, int height) {
  constexpr char signature[] = "\x89PNG\r\n\x1a\n";
  constexpr char greyOneBit[] = {1, 0, 0, 0, 0};  // depth, colour type, compression, filter, interlace
  constexpr int pixelsPerByte = 8;

  // Each row: filter type 0 (none), then its pixels, all 0.
  const std::string row(1 + (width + pixelsPerByte - 1) / pixelsPerByte, '\0');
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) return false;
  std::string compressed;
  // Each row is fed as it is made, so memory stays at one row plus zlib's state for any height.
  for (int y = 0; y < height; y++) Deflate(stream, row, Z_NO_FLUSH, compressed);
  // Z_FINISH with no input flushes what remains and ends the zlib stream.
  Deflate(stream, "", Z_FINISH, compressed);
  deflateEnd(&stream);

  // The IHDR data is width, height, depth 1, colour type 0 and three zero method bytes: 13 bytes,
  // or 25 with length, type and CRC, as PngHeaderBytes counts.
  const std::string header = BigEndian(width) + BigEndian(height) + std::string(greyOneBit, sizeof greyOneBit);
  std::ofstream file(path, std::ios::binary);
  file << std::string(signature, sizeof signature - 1) << PngChunk("IHDR", header) << PngChunk("IDAT", compressed)
       << PngChunk("IEND", "");
  // Flushing reports a failed open or write through the stream's state.
  return static_cast<bool>(file.flush());
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so on success the pattern holds the created path.
  std::string pattern = (std::filesystem::temp_directory_path() / "facefit-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  // On failure path_ stays empty: the test fails without stopping, and the destructor removes
  // nothing.
  EXPECT_FALSE(path_.empty()) << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = file(name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace testsupport
