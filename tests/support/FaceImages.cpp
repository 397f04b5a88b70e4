/*
 * Loads the face photographs from fixed paths as 8-bit grey images, and builds face-free frames
 * from seeded noise, a flat grey frame and a crop of the astronaut photograph. A missing
 * photograph records a non-fatal test failure and yields an empty matrix, so the test continues.
 */
#include "FaceImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace faceimages {

std::string CacheFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  // An unset or empty XDG_CACHE_HOME falls back to $HOME/.cache; if HOME is also unset, the base
  // is just "/.cache".
  const std::string base = cache && *cache ? cache : std::string(home ? home : "") + "/.cache";
  return base + "/face-installation";
}

namespace {

std::string astronautPath() { return CacheFolder() + "/test-images/astronaut.png"; }

cv::Mat loadGrey(const std::string& path) {
  cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
  cv::Mat grey;
  if (colour.empty())
    ADD_FAILURE() << path << " is missing: run scripts/install-deps.sh";
  else
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

std::vector<Image> Faces() {
  return {{"grace_hopper", loadGrey("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg")},
          {"astronaut", loadGrey(astronautPath())}};
}

std::vector<Image> NoFaces() {
  cv::Mat noise(480, 640, CV_8U);
  cv::RNG rng(12345);
  // The fixed seed gives the same noise on every run; the bound 256 is exclusive, so the values
  // cover 0 to 255.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  std::vector<Image> out = {{"noise", noise}, {"flat", cv::Mat(480, 640, CV_8U, cv::Scalar(128))}};
  const cv::Mat astronaut = loadGrey(astronautPath());
  // The crop is skipped when the photograph is missing; clone() detaches it from the full image.
  if (!astronaut.empty()) out.push_back({"background", astronaut(cv::Rect(330, 0, 182, 300)).clone()});
  return out;
}

}  // namespace faceimages
