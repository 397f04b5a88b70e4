// Helpers of the application tests: a test camera and files read back.
#pragma once

#include "ofVideoGrabber.h"

#include <string>
#include <vector>

// A camera that delivers the same test picture on every update: four coloured
// quadrants (red, green, blue, white) on a 640 x 480 frame.
class PatternSource : public ofVideoFrameSource {
 public:
  explicit PatternSource(std::vector<ofVideoDevice> devices = {}) : devices(std::move(devices)) {}
  bool nextFrame(ofPixels& frame) override;
  std::vector<ofVideoDevice> listDevices() const override { return devices; }

  // The pattern's colour at camera pixel (x, y).
  static void colourAt(int x, int y, unsigned char rgb[3]);

 private:
  std::vector<ofVideoDevice> devices;
};

// The file's whole text.
std::string readFile(const std::string& path);

// A path in the folder of the test executable (the build tree).
std::string testTreePath(const std::string& name);
// Where kitgl::SavePng puts the screenshot of that name when the kit has made
// the folder of the test executable the working directory.
std::string screenshotPath(const std::string& name);
