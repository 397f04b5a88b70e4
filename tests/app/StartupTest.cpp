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

const char* const systemFont = "/usr/share/fonts/truetype/baekmuk/batang.ttf";

// Runs testApp::setup on a private screen of that size in a child process,
// from a working folder whose data/Batang.ttf is the system's Batang; writes
// what setup left behind to `dir`/result and its standard output to `dir`/stdout.
void runSetup(const XvfbServer& x, const TempDir& dir, const std::vector<ofVideoDevice>& devices) {
  setenv("DISPLAY", x.name().c_str(), 1);
  mkdir(dir.file("data").c_str(), 0755);
  if (symlink(systemFont, dir.file("data/Batang.ttf").c_str()) != 0) _exit(2);
  if (chdir(dir.path().c_str()) != 0) _exit(2);
  int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);

  ofSetDefaultVideoFrameSource(std::make_shared<PatternSource>(devices));
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  testApp* app = new testApp();
  app->setup();
  fflush(stdout);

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
  r.close();
  _exit(0);
}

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
  EXPECT_EQ(readFile(dir.file("stdout")), "");  // no device, no line
}

}  // namespace

TEST(AppStartTest, PanelsAndFontsOnA1920By1200Screen) {
  if (access(systemFont, R_OK) != 0) GTEST_SKIP() << "fonts-baekmuk is not installed";
  checkPlacement({1920, 1200, 640, 100, 160, 80, 450, 1470, 950, 192, 32});
}

TEST(AppStartTest, PanelsAndFontsOnA1366By768Screen) {
  if (access(systemFont, R_OK) != 0) GTEST_SKIP() << "fonts-baekmuk is not installed";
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
  EXPECT_EXIT(runSetup(x, dir, devices), testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(dir.file("stdout")), "0: Integrated Camera\n2: USB Cam - unavailable \n5: \n");
}
