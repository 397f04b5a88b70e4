#include <cstdlib>

#include "ofMain.h"
#include "ofRecordedFrameSource.h"
#include "testApp.h"

int main() {
  // Recorded input in place of the camera, for running without one.
  if (const char* frames = std::getenv("FACE_INSTALLATION_FRAMES")) {
    std::shared_ptr<ofRecordedFrameSource> source = ofRecordedFrameSource::open(frames);
    if (!source) return 1;
    ofSetDefaultVideoFrameSource(source);
  }
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  // "new testApp()" value-initialises: the object starts zero-filled.
  ofRunApp(new testApp());
  return 0;
}
