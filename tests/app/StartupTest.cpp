/*
 * Runs the application's setup in a child process started by EXPECT_EXIT, on a private X screen,
 * with a pattern camera source and a temporary data folder, then checks what setup left behind.
 * runSetup writes the window size, panel positions and sizes, font states and the wiring of
 * tracker, analyzers and letter drawer to a result file; checkPlacement reads those values back in
 * the same order and compares them with a Placement for one screen size. The last test compares
 * only the standard output lines printed for a list of camera devices.
 */
#include "AppTestSupport.h"
#include "KitGL.h"
#include "TestSupport.h"
#include "testApp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

using testsupport::TempDir;

namespace {

// Linked into the data folder as Batang.ttf; every test here skips when this file cannot be read.
const char* const systemFont = "/usr/share/fonts/truetype/baekmuk/batang.ttf";

// Runs testApp::setup on a private screen of that size in a child process,
// from a working folder whose data folder holds the system's Batang, the
// build's model files and one sentence of one image; writes what setup left
// behind to `dir`/result and its standard output to `dir`/stdout.
void runSetup(const XvfbServer& x, const TempDir& dir, const std::vector<ofVideoDevice>& devices) {
  // Pointing DISPLAY at the private server makes ofSetupOpenGL open its full-screen window there,
  // so the window size equals the server's screen size.
  setenv("DISPLAY", x.name().c_str(), 1);
  mkdir(dir.file("data").c_str(), 0755);
  mkdir(dir.file("data/sentence").c_str(), 0755);
  mkdir(dir.file("data/sentence/s").c_str(), 0755);
  // A failed link or chdir ends the child with status 2, which fails the parent's
  // ExitedWithCode(0) check rather than letting setup run without its data.
  if (symlink(systemFont, dir.file("data/Batang.ttf").c_str()) != 0 ||
      symlink(FACE_DATA_DIR "model", dir.file("data/model").c_str()) != 0 ||
      symlink(FACE_DATA_DIR "sentence/i-see-you/00_I.png", dir.file("data/sentence/s/a.png").c_str()) != 0)
    _exit(2);
  if (chdir(dir.path().c_str()) != 0) _exit(2);
  // Only standard output goes to the file; the tests compare it with the sentence folder listing
  // followed by one line per camera device.
  int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);

  // Set before setup so that the camera setup opens comes from this pattern source; an empty
  // device list prints no device lines.
  ofSetDefaultVideoFrameSource(std::make_shared<PatternSource>(devices));
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  testApp* app = new testApp();
  app->setup();
  fflush(stdout);

  // Nine digits keep values such as 1366 / 12.0 = 113.833336 exact enough for EXPECT_FLOAT_EQ on
  // the parent side.
  std::ofstream r(dir.file("result"));
  r.precision(9);
  r << ofGetWidth() << " " << ofGetHeight() << "\n"
    << app->camViewPos.x << " " << app->camViewPos.y << "\n"
    << app->debugFboPos.x << " " << app->debugFboPos.y << "\n"
    << app->debugFboDrawSize.x << " " << app->debugFboDrawSize.y << "\n"
    << app->debugFbo.getWidth() << " " << app->debugFbo.getHeight() << "\n"
    << app->meterPanelPos.x << " " << app->meterPanelPos.y << "\n"
    << app->meterPanelSize.x << " " << app->meterPanelSize.y << "\n"
    << app->bigFont->isLoaded() << " " << app->bigFont->getSize() << "\n"
    << app->smallFont->isLoaded() << " " << app->smallFont->getSize() << "\n"
    << ofGetBackgroundAuto() << " " << ofToDataPath("model/face.model") << "\n"
    << (app->camera != nullptr && app->camera->isInitialized()) << "\n";
  // The tracker, marked lost, its worker started; the analyzers and the letter drawer wired to it.
  r << (app->tracker != nullptr) << " " << app->tracker->isThreadRunning() << " " << app->tracker->getFound() << "\n";
  for (const kvFacePartsAnalyzer& a : app->analyzers)
    r << a.partType << " " << a.cornerA << " " << a.cornerB << " " << a.patchWidth << " "
      << a.patchHeight << " " << (a.camera == app->camera) << " " << (a.tracker == app->tracker) << " "
      << a.calibCount << "\n";
  const kvLetterDrawer& d = app->letterDrawer;
  r << (d.tracker == app->tracker) << " " << (d.imageManager == app->imageManager) << " " << d.origin.x << " "
    << d.origin.y << " " << d.mouthState << " " << app->imageManager->imageCount(0) << "\n";
  r.close();
  // _exit skips the child's destructors and exit handlers, so the parent sees status 0 and the
  // files already written.
  _exit(0);
}

// Expected values for one screen: panel corners, the debug panel's drawn side and the two font
// sizes.
struct Placement {
  int screenW, screenH;
  float camX, camY, debugX, debugY, debugSide, meterX, meterY;
  int bigSize, smallSize;
};

void checkPlacement(const Placement& p) {
  SCOPED_TRACE(testing::Message() << p.screenW << " x " << p.screenH);
  XvfbServer x(p.screenW, p.screenH);
  ASSERT_TRUE(x.running());
  TempDir dir;
  EXPECT_EXIT(runSetup(x, dir, {}), testing::ExitedWithCode(0), "");
  std::istringstream r(readFile(dir.file("result")));
  int w = 0, h = 0;
  float camX, camY, debugX, debugY, sideX, sideY, fboW, fboH, meterX, meterY, meterW, meterH;
  bool bigLoaded, smallLoaded, autoClear, cameraOpen;
  int bigSize, smallSize;
  std::string dataPath;
  // The read order must match the write order in runSetup; a short or malformed file sets fail()
  // and stops the checks.
  r >> w >> h >> camX >> camY >> debugX >> debugY >> sideX >> sideY >> fboW >> fboH >> meterX >> meterY >> meterW >>
      meterH >> bigLoaded >> bigSize >> smallLoaded >> smallSize >> autoClear >> dataPath >> cameraOpen;
  ASSERT_FALSE(r.fail()) << readFile(dir.file("result"));
  EXPECT_EQ(w, p.screenW);  // full screen
  EXPECT_EQ(h, p.screenH);
  EXPECT_FLOAT_EQ(camX, p.camX);
  EXPECT_FLOAT_EQ(camY, p.camY);
  EXPECT_FLOAT_EQ(debugX, p.debugX);
  EXPECT_FLOAT_EQ(debugY, p.debugY);
  EXPECT_FLOAT_EQ(sideX, p.debugSide);
  EXPECT_FLOAT_EQ(sideY, p.debugSide);
  EXPECT_EQ(fboW, 450);
  EXPECT_EQ(fboH, 450);
  EXPECT_FLOAT_EQ(meterX, p.meterX);
  EXPECT_FLOAT_EQ(meterY, p.meterY);
  EXPECT_EQ(meterW, 400);
  EXPECT_EQ(meterH, 200);
  EXPECT_TRUE(bigLoaded);
  EXPECT_TRUE(smallLoaded);
  EXPECT_EQ(bigSize, p.bigSize);
  EXPECT_EQ(smallSize, p.smallSize);
  EXPECT_FALSE(autoClear);  // the see-through window clears each frame itself
  EXPECT_EQ(dataPath, "./data/model/face.model");
  EXPECT_TRUE(cameraOpen);

  int trackerMade, running, found;
  r >> trackerMade >> running >> found;
  // Expected: a tracker exists, its worker thread runs, and it starts with no face found.
  EXPECT_EQ(std::vector<int>({trackerMade, running, found}), std::vector<int>({1, 1, 0}));
  // partType, cornerA, cornerB, patch size, camera and tracker wired, calibration idle
  const std::vector<int> analyzers[3] = {{0, 36, 39, 64, 48, 1, 1, 101}, {1, 45, 42, 64, 48, 1, 1, 101},
                                         {2, 48, 54, 128, 48, 1, 1, 101}};
  // Each analyzer line holds eight integers, in the order runSetup writes them.
  for (const std::vector<int>& expected : analyzers) {
    std::vector<int> got(expected.size());
    for (int& v : got) r >> v;
    EXPECT_EQ(got, expected);
  }
  int drawerTracker, drawerImages, mouthState, images;
  float originX, originY;
  r >> drawerTracker >> drawerImages >> originX >> originY >> mouthState >> images;
  ASSERT_FALSE(r.fail()) << readFile(dir.file("result"));
  EXPECT_EQ(drawerTracker, 1);
  EXPECT_EQ(drawerImages, 1);
  // The letter drawer's origin equals the camera view's corner.
  EXPECT_FLOAT_EQ(originX, p.camX);
  EXPECT_FLOAT_EQ(originY, p.camY);
  EXPECT_EQ(mouthState, 2);
  EXPECT_EQ(images, 1);
  // The sentence folders, then (no device) no line.
  EXPECT_EQ(readFile(dir.file("stdout")), "sentence/s\n1\nsentence/s/a.png\n");
}

}  // namespace

TEST(AppStartTest, PanelsAndFontsOnA1920By1200Screen) {
  if (access(systemFont, R_OK) != 0) GTEST_SKIP() << "fonts-baekmuk is not installed";
  // On 1920 x 1200 the debug panel is drawn at its full 450 side, the same as its buffer.
  checkPlacement({1920, 1200, 640, 100, 160, 80, 450, 1470, 950, 192, 32});
}

TEST(AppStartTest, PanelsAndFontsOnA1366By768Screen) {
  if (access(systemFont, R_OK) != 0) GTEST_SKIP() << "fonts-baekmuk is not installed";
  // On 1366 x 768 the debug panel sits at 1366 / 12 and 768 / 15 and is drawn at 1366 * 450 / 1920
  // = 320.15625, smaller than its 450 x 450 buffer.
  checkPlacement(
      {1366, 768, 363, 100, float(1366 / 12.0), float(768 / 15.0), 1366 * 450.0f / 1920.0f, 916, 518, 136, 22});
}

TEST(AppStartTest, OneLinePerCameraDevice) {
  if (access(systemFont, R_OK) != 0) GTEST_SKIP() << "fonts-baekmuk is not installed";
  XvfbServer x(800, 600);
  ASSERT_TRUE(x.running());
  TempDir dir;
  std::vector<ofVideoDevice> devices(3);
  devices[0].id = 0;
  devices[0].deviceName = "Integrated Camera";
  devices[0].bAvailable = true;
  devices[1].id = 2;
  devices[1].deviceName = "USB Cam";
  devices[1].bAvailable = false;
  devices[2].id = 5;
  devices[2].deviceName = "";
  devices[2].bAvailable = true;
  // Each device prints "id: name"; an unavailable one gets " - unavailable " appended, and an
  // empty name leaves "5: ".
  EXPECT_EXIT(runSetup(x, dir, devices), testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(dir.file("stdout")),
            "sentence/s\n1\nsentence/s/a.png\n0: Integrated Camera\n2: USB Cam - unavailable \n5: \n");
}
