#include "testApp.h"

#include <gtest/gtest.h>

namespace {

// The panels as setup leaves them on a 1366 x 768 screen, where the debug
// panel's drawn size (450 * 1366 / 1920) differs from its 450 x 450 buffer.
class PanelDragTest : public testing::Test {
 protected:
  testApp app;
  void SetUp() override {
    app.camViewPos.set(363, 100);
    app.debugFboPos.set(1366 / 12.0f, 768 / 15.0f);
    app.debugFboDrawSize.set(320.15625f, 320.15625f);
    app.meterPanelPos.set(916, 518);
    app.meterPanelSize.set(400, 200);
  }
  bool grabbed(bool cam, bool debug, bool meter) const {
    return app.camViewDragging == cam && app.debugFboDragging == debug && app.meterPanelDragging == meter;
  }
};

}  // namespace

TEST_F(PanelDragTest, PressOnTheBorderDoesNotGrab) {
  struct Case {
    int x, y;
    bool cam;
  };
  // Camera view: x 363..1003, y 100..580, strict on every edge.
  const Case cases[] = {
      {363, 300, false}, {364, 300, true}, {1003, 300, false}, {1002, 300, true},
      {700, 100, false}, {700, 101, true}, {700, 580, false},  {700, 579, true},
  };
  for (const Case& c : cases) {
    app.mousePressed(c.x, c.y, 0);
    EXPECT_EQ(app.camViewDragging, c.cam) << c.x << ", " << c.y;
    if (c.cam) {
      EXPECT_EQ(app.camViewDragLast, ofVec2f(c.x, c.y));
    }
  }
  app.mousePressed(916, 600, 0);  // the meter panel's left edge
  EXPECT_FALSE(app.meterPanelDragging);
  app.mousePressed(917, 600, 0);
  EXPECT_TRUE(app.meterPanelDragging);
}

TEST_F(PanelDragTest, DebugPanelIsGrabbedWithinItsDrawnSize) {
  // Right edge at 113.83 + 320.16 = 433.99: inside 450 x 450, outside the drawn square.
  app.mousePressed(440, 200, 0);
  EXPECT_FALSE(app.debugFboDragging);
  app.mousePressed(433, 200, 0);
  EXPECT_TRUE(app.debugFboDragging);
  app.mousePressed(200, 371, 0);  // bottom edge at 51.2 + 320.16 = 371.36
  EXPECT_TRUE(app.debugFboDragging);
  app.mousePressed(200, 372, 0);
  EXPECT_FALSE(app.debugFboDragging);
}

TEST_F(PanelDragTest, OverlappingPanelsMoveTogetherUntilAnyRelease) {
  app.mousePressed(400, 200, 0);  // inside the camera view and the debug panel
  EXPECT_TRUE(grabbed(true, true, false));
  app.mouseDragged(410, 195, 0);
  app.mouseDragged(450, 260, 0);
  EXPECT_EQ(app.camViewPos, ofVec2f(413, 160));
  EXPECT_FLOAT_EQ(app.debugFboPos.x, 1366 / 12.0f + 50);
  EXPECT_FLOAT_EQ(app.debugFboPos.y, 768 / 15.0f + 60);
  EXPECT_EQ(app.meterPanelPos, ofVec2f(916, 518));

  app.mouseReleased(0, 0, 2);  // any button, anywhere
  EXPECT_TRUE(grabbed(false, false, false));
  app.mouseDragged(600, 600, 0);
  EXPECT_EQ(app.camViewPos, ofVec2f(413, 160));
}

TEST_F(PanelDragTest, PressOutsideClearsAGrabAndDragsAreNotClamped) {
  app.mousePressed(1000, 600, 0);  // meter panel only
  EXPECT_TRUE(grabbed(false, false, true));
  app.mousePressed(5, 5, 0);  // a second press outside every panel, without a release
  EXPECT_TRUE(grabbed(false, false, false));
  app.mouseDragged(100, 100, 0);
  EXPECT_EQ(app.meterPanelPos, ofVec2f(916, 518));

  app.mousePressed(1000, 600, 0);
  app.mouseDragged(-2000, 5000, 0);  // the mouse position is used as given
  EXPECT_EQ(app.meterPanelPos, ofVec2f(916 - 3000, 518 + 4400));
  EXPECT_EQ(app.meterPanelDragLast, ofVec2f(-2000, 5000));
}

TEST(AppKeysTest, UpPrintsTheNewCounterDownPrintsNothing) {
  testApp app;
  const int start = mainPoint;
  testing::internal::CaptureStdout();
  app.keyPressed(OF_KEY_UP);
  app.keyPressed(OF_KEY_UP);
  app.keyPressed(OF_KEY_DOWN);
  app.keyPressed('a');
  app.keyPressed(OF_KEY_ESC);
  app.keyPressed(OF_KEY_UP);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::to_string(start + 1) + "\n" + std::to_string(start + 2) + "\n" + std::to_string(start + 2) + "\n");
  EXPECT_EQ(mainPoint, start + 2);
}

TEST(AppStartTest, ConstructedZeroFilledWithIdentityRotation) {
  testApp* app = new testApp();
  EXPECT_EQ(app->camera, nullptr);
  EXPECT_EQ(app->bigFont, nullptr);
  EXPECT_EQ(app->camViewPos, ofVec2f(0, 0));
  EXPECT_EQ(app->meterPanelSize, ofVec2f(0, 0));
  EXPECT_FALSE(app->camViewDragging || app->debugFboDragging || app->meterPanelDragging || app->faceFound);
  EXPECT_FALSE(app->debugFbo.isAllocated());
  EXPECT_EQ(app->faceScale, 0.0f);
  EXPECT_TRUE(app->faceRotation.isIdentity());
  EXPECT_EQ(app->mouseX, 0);
  delete app;
}
