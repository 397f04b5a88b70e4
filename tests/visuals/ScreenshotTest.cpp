#include "KitGL.h"
#include "VisualsTestSupport.h"
#include "kvLetterDrawer.h"

namespace {

class ScreenshotTest : public visuals::VisualsTest {
 protected:
  ScreenshotTest() : VisualsTest(1280, 800) {}
};

// Wide eyes throughout; the mouth closed (for long: letters drip from the
// nostrils onto the lip), then open for the last 50 frames (sprites fly out).
// Drawn frame by frame as the application does, with the sentence images the
// installation ships.
TEST_F(ScreenshotTest, LettersAndSpritesOverTheFace) {
  const std::string savedRoot = ofGetDataPathRoot();
  ofSetDataPathRoot(SOURCE_DATA_DIR);
  kvImageManager images;
  testing::internal::CaptureStdout();
  images.setup();
  testing::internal::GetCapturedStdout();
  ofSetDataPathRoot(savedRoot);
  ASSERT_GE(images.imageCount(0), 1) << "the sentence images are missing";

  ofSeedRandom(7);
  ofSetRandomSource(nullptr);
  ofEnableAlphaBlending();
  const ofVec2f origin(320, 100);
  const std::vector<ofVec2f> face = visuals::FaceLandmarks(340);
  visuals::ShowFace(face);
  kvLetterDrawer drawer;
  drawer.tracker = visuals::Tracker();
  drawer.setup(&images, origin);
  for (int frame = 0; frame < 200; ++frame) {
    millis += frame == 10 ? 3000 : 33;
    const bool open = frame >= 150;
    drawer.update(40, 40, open ? 70 : 0, ofVec2f(215, 240), ofVec2f(285, 240), ofVec2f(250, 345));
    ofClear(30, 30, 40, 255);
    drawer.draw();
    ofGetWindowPtr()->display();
  }
  EXPECT_FALSE(drawer.eyeBoxes.circles.empty());
  EXPECT_FALSE(drawer.nostrilBoxes.circles.empty());
  EXPECT_FALSE(drawer.textures.sprites.empty());

  ofClear(30, 30, 40, 255);
  // The camera view's place and the upper lip, for whoever looks at the picture.
  ofNoFill();
  ofSetColor(90, 90, 120);
  ofRect(origin.x, origin.y, 640, 480);
  ofSetColor(200, 60, 60);
  for (int i : {48, 49, 50, 53})
    ofLine(face[i].x + origin.x, face[i].y + origin.y, face[i + (i == 50 ? 3 : 1)].x + origin.x,
           face[i + (i == 50 ? 3 : 1)].y + origin.y);
  ofFill();
  drawer.draw();
  const ofPixels shot = kitgl::ReadBack();
  kitgl::SavePng(shot, "visuals-letters-and-sprites");

  // A letter on the lip (the nostril letters are 3 to 10 pixels wide), and
  // the sprites on their own over the screen.
  const auto bright = [](const ofPixels& pixels, float x0, float y0, float x1, float y1) {
    int count = 0;
    for (int y = int(y0); y < int(y1); ++y)
      for (int x = int(x0); x < int(x1); ++x) {
        const ofColor c = kitgl::At(pixels, x, y);
        count += c.r > 200 && c.g > 200 && c.b > 200;
      }
    return count;
  };
  const ofVec2f lipLeft = face[48] + origin, lipRight = face[54] + origin;
  EXPECT_GT(bright(shot, lipLeft.x, lipLeft.y - 12, lipRight.x, lipLeft.y), 0) << "a letter on the lip";
  ofClear(30, 30, 40, 255);
  drawer.textures.draw();
  EXPECT_GT(bright(kitgl::ReadBack(), 0, 0, 1280, 800), 500) << "the sprites";
}

}  // namespace
