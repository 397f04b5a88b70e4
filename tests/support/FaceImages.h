// Photographs with faces, and frames without one, for the detector tests.
#pragma once

#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

namespace faceimages {

struct Image {
  std::string name;
  cv::Mat grey;  // 8-bit, one channel
};

// The project's folder in the user's cache, where scripts/install-deps.sh and
// tools/facetrain/fetch-material.sh put what they take from the packages:
// ${XDG_CACHE_HOME:-$HOME/.cache}/face-installation.
std::string CacheFolder();

// Grace Hopper, official US Navy photograph (public domain), 512 x 600;
// shipped as grace_hopper.jpg by Debian's python-matplotlib-data.
// Astronaut Eileen Collins, NASA photograph (public domain: "no known
// copyright restrictions"), 512 x 512; astronaut.png of python3-skimage,
// which scripts/install-deps.sh extracts into the user's cache folder.
// A missing file fails the calling test.
std::vector<Image> Faces();

// Seeded uniform noise, a flat grey frame, and a background region of the
// astronaut photograph (the wall and the shuttle model).
std::vector<Image> NoFaces();

}  // namespace faceimages
