/*
 * Supplies the test camera's fixed four-quadrant frame and helpers that read files and build paths
 * beside the running test executable.
 */
#include "AppTestSupport.h"

#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The quadrant index adds 2 for the lower half (y >= 240) and 1 for the right half (x >= 320):
// (400, 100) gives 1, green; (100, 300) gives 2, blue.
void PatternSource::colourAt(int x, int y, unsigned char rgb[3]) {
  static const unsigned char quadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const unsigned char* q = quadrant[(y >= 240 ? 2 : 0) + (x >= 320 ? 1 : 0)];
  for (int k = 0; k < 3; k++) rgb[k] = q[k];
}

bool PatternSource::nextFrame(ofPixels& frame) {
  // Reallocation happens only when the buffer is not 640 x 480 RGB, so a reused frame is
  // overwritten in place.
  if (!frame.isAllocated() || frame.getWidth() != 640 || frame.getHeight() != 480 || frame.getNumChannels() != 3)
    frame.allocate(640, 480, 3);
  unsigned char* p = frame.getPixels();
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++, p += 3) colourAt(x, y, p);
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string testTreePath(const std::string& name) {
  char exe[PATH_MAX];
  // readlink writes no terminator, so only its returned length is used; when it fails, "./x" makes
  // the result a path in the working directory.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(exe, size_t(n)) : "./x";
  return folder.substr(0, folder.find_last_of('/') + 1) + name;
}

std::string screenshotPath(const std::string& name) { return testTreePath("kitgl-png/" + name + ".png"); }
