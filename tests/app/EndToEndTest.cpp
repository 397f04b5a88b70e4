#include "AppTestSupport.h"
#include "KitGL.h"
#include "testApp.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <iostream>
#include <memory>

namespace {

// How a run ends: Escape after the screenshots and the drag, SIGTERM or a
// failed assertion after a few frames.
enum class End { Escape, Terminate, Assertion };

// The installation's application, saying when the kit releases it.
struct ReleasedApp : testApp {
  ~ReleasedApp() override { std::cerr << "application released" << std::endl; }
};

// Listens after the application (priority 200): takes screenshots of chosen
// frames, then grabs the camera view with the mouse, then presses Escape; or
// ends the run early the other ways.
class Probe {
 public:
  Probe(testApp* app, End end) : app(app), end(end) {}

  void draw(ofEventArgs&) {
    frame++;
    if (end == End::Terminate) {
      if (frame == 3) kill(getpid(), SIGTERM);
    } else if (end == End::Assertion) {
      assert(frame < 3);
    } else if (frame == 6) {
      kitgl::SavePng(kitgl::ReadBack(), "app_no_face");
      app->faceFound = true;  // what the frame cycle sets for a tracked face
    } else if (frame == 9) {
      kitgl::SavePng(kitgl::ReadBack(), "app_face");
      ofNotifyMousePressed(700, 200, 0);
      ofNotifyMouseDragged(730, 230, 0);
      ofNotifyMouseDragged(760, 260, 0);
      ofNotifyMouseReleased(760, 260, 0);
    } else if (frame == 12) {
      kitgl::SavePng(kitgl::ReadBack(), "app_dragged");
      kitgl::SendKey(XK_Escape, true);
    } else if (frame > 200) {
      std::cerr << "Escape never arrived" << std::endl;
      _exit(3);
    }
  }

  void keyPressed(ofKeyEventArgs& key) { std::cerr << "key " << key.key << " after the application" << std::endl; }

 private:
  testApp* app;
  End end;
  int frame = 0;
};

void runInstallation(const XvfbServer& x, End end) {
  setenv("DISPLAY", x.name().c_str(), 1);
  std::vector<ofVideoDevice> devices(1);
  devices[0].id = 0;
  devices[0].deviceName = "Test Pattern";
  devices[0].bAvailable = true;
  ofSetDefaultVideoFrameSource(std::make_shared<PatternSource>(devices));
  dup2(2, 1);  // the device lines, where the death test looks
  ofSetupOpenGL(1920, 1200, OF_WINDOW);
  testApp* app = new ReleasedApp();
  Probe* probe = new Probe(app, end);
  ofAddListener(ofEvents().draw, probe, &Probe::draw, OF_EVENT_ORDER_AFTER_APP);
  ofAddListener(ofEvents().keyPressed, probe, &Probe::keyPressed, OF_EVENT_ORDER_AFTER_APP);
  ofRunApp(app);
}

// Camera pixel (x, y) of the pattern, as drawn with the tint grey (0..255).
void expectCameraPixel(const cv::Mat& shot, int left, int top, int x, int y, int tint) {
  unsigned char rgb[3];
  PatternSource::colourAt(x, y, rgb);
  cv::Vec4b p = shot.at<cv::Vec4b>(top + y, left + x);  // BGRA
  for (int k = 0; k < 3; k++) EXPECT_NEAR(p[2 - k], rgb[k] * tint / 255.0, 1.5) << "camera pixel " << x << ", " << y;
  EXPECT_EQ(p[3], 255) << "camera pixel " << x << ", " << y;
}

void expectVeil(const cv::Mat& shot, int x, int y) {
  cv::Vec4b p = shot.at<cv::Vec4b>(y, x);
  EXPECT_EQ(p, cv::Vec4b(0, 0, 0, 51)) << "window pixel " << x << ", " << y;
}

const int samples[][2] = {{10, 10}, {600, 20}, {5, 470}, {630, 470}, {319, 239}, {320, 240}, {160, 360}, {480, 120}};

}  // namespace

TEST(AppEndToEndTest, CameraViewTintedByTheFaceDraggedAndEscapeEnds) {
  XvfbServer x(1920, 1200);
  ASSERT_TRUE(x.running());
  EXPECT_EXIT(runInstallation(x, End::Escape), testing::ExitedWithCode(0),
              "0: Test Pattern\n(.|\n)*key 27 after the application\n(.|\n)*application released\n");

  cv::Mat noFace = cv::imread(screenshotPath("app_no_face"), cv::IMREAD_UNCHANGED);
  cv::Mat face = cv::imread(screenshotPath("app_face"), cv::IMREAD_UNCHANGED);
  cv::Mat dragged = cv::imread(screenshotPath("app_dragged"), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(noFace.empty());
  ASSERT_FALSE(face.empty());
  ASSERT_FALSE(dragged.empty());
  ASSERT_EQ(noFace.size(), cv::Size(1920, 1200));  // the window fills the screen
  ASSERT_EQ(noFace.type(), CV_8UC4);

  // Grey (100) at (640, 100) without a face, white with one, white at (700, 160)
  // after the drag by (60, 60).
  for (const auto& s : samples) {
    expectCameraPixel(noFace, 640, 100, s[0], s[1], 100);
    expectCameraPixel(face, 640, 100, s[0], s[1], 255);
    expectCameraPixel(dragged, 700, 160, s[0], s[1], 255);
  }
  // Around the camera view: the cleared frame, black with the 20 % veil.
  const int around[][2] = {{639, 300}, {1280, 300}, {900, 99}, {900, 580}, {5, 5}, {1915, 1195}};
  for (const auto& p : around) {
    expectVeil(noFace, p[0], p[1]);
    expectVeil(face, p[0], p[1]);
  }
  expectVeil(dragged, 680, 140);  // where the view was before the drag
  expectVeil(dragged, 1340, 300);
}

TEST(AppEndToEndTest, TerminationSignalEndsWithStatusZeroAndAnAbortDoesNot) {
  XvfbServer x(1024, 768);
  ASSERT_TRUE(x.running());
  EXPECT_EXIT(runInstallation(x, End::Terminate), testing::ExitedWithCode(0),
              "0: Test Pattern\n(.|\n)*application released\n");
  // A crash is not reported as success to whatever started the installation.
  EXPECT_EXIT(runInstallation(x, End::Assertion), testing::KilledBySignal(SIGABRT),
              "0: Test Pattern\n(.|\n)*Assertion `frame < 3' failed");
}
