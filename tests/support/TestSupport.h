// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

namespace testsupport {

// The elements of M, row by row.
template <typename T>
std::vector<T> Elements(const cv::Mat& M) {
  std::vector<T> v;
  for (int i = 0; i < M.rows; i++)
    for (int j = 0; j < M.cols; j++) v.push_back(M.at<T>(i, j));
  return v;
}

// A 2D shape (2n x 1 double: all x, then all y) with every point moved by (dx, dy).
cv::Mat Moved(const cv::Mat& shape, double dx, double dy);

// Smooth seeded noise, 8-bit grey, stretched over 0 to 255: every template cut
// from it matches at one place only, and a detector that wants contrast finds
// it everywhere.
cv::Mat Texture(int rows, int cols, uint64_t seed = 3);

// True when both matrices have the same size, type and element bits.
bool SameBits(const cv::Mat& a, const cv::Mat& b);

// `text` as a POSIX extended regular expression that matches it literally.
std::string Literal(const std::string& text);
// A regular expression for the report of the failed condition `cond`.
std::string AssertText(const std::string& cond);

// For a death test's child that might wait for ever (a reader opening a named
// pipe): after a minute it ends with a line saying so, which fails the death
// test instead of stopping the run.
void EndIfHung();

// Writes a black PNG of width x height pixels, one bit deep, to `path`: the
// rows are compressed as they are made, so that an image of any size costs a
// few kilobytes of memory and file. False when the file cannot be written.
bool WriteBlackPng(const std::string& path, int width, int height);
// A PNG's bytes up to the pixel data: signature (8), header chunk (25), and
// the next chunk's length and type (8). A file cut there gives its size to a
// reader of the header alone and fails any decoder.
constexpr std::uintmax_t PngHeaderBytes = 8 + 25 + 8;

// A fresh directory under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testsupport

// A death test of a message the process prints on standard output: the child
// sends standard output to standard error, where the death test looks.
#define EXPECT_STDOUT_DEATH(statement, regex) \
  EXPECT_DEATH(                               \
      {                                       \
        dup2(2, 1);                           \
        statement;                            \
      },                                      \
      regex)
