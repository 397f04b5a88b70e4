/*
 * Tests of ofFbo inside the fixture's window. Each test draws between begin() and end(), then
 * reads the result with readToPixels, or with ReadBack for what draw() put on the screen. At picks
 * out one pixel's colour. The tests cover the row order and channel count of readback, that end()
 * restores the screen's transform and viewport, texture sampling into a buffer, and that an
 * unusable size leaves the buffer unallocated.
 */
#include "KitGL.h"

using kitgl::At;
using kitgl::ReadBack;

namespace {

class FboTest : public kitgl::WindowTest {};

TEST_F(FboTest, ReadToPixelsHasRowZeroAtTheTopInTheBuffersFormat) {
  const struct { int format, channels; } cases[] = {{GL_RGB, 3}, {GL_RGBA, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    ofFbo fbo;
    fbo.allocate(64, 48, c.format);
    ASSERT_TRUE(fbo.isAllocated());
    EXPECT_EQ(fbo.getWidth(), 64);
    EXPECT_EQ(fbo.getHeight(), 48);
    ofPixels pixels;
    fbo.readToPixels(pixels);
    // An RGB buffer has no alpha channel, so it reads back as opaque.
    EXPECT_COLOR(At(pixels, 0, 0), ofColor(0, 0, 0, c.channels == 4 ? 0 : 255));  // starts cleared

    fbo.begin();
    ofClear(0, 0, 0, 0);
    // Blending is off, so alpha 190 is written as is, and only the RGBA buffer keeps it.
    ofSetColor(255, 0, 0, 190);
    // This strip is read back at y 0, which means readback is not flipped bottom-up.
    ofRect(0, 0, 64, 1);
    ofSetColor(0, 255, 0);
    ofRect(0, 47, 64, 1);
    ofSetColor(0, 0, 255);
    ofRect(63, 10, 1, 1);
    fbo.end();
    fbo.readToPixels(pixels);
    ASSERT_EQ(pixels.getNumChannels(), c.channels);
    ASSERT_EQ(pixels.getWidth(), 64);
    const int alpha = c.channels == 4 ? 190 : 255;
    EXPECT_COLOR(At(pixels, 5, 0), ofColor(255, 0, 0, alpha));
    EXPECT_COLOR(At(pixels, 5, 47), ofColor(0, 255, 0, 255));
    EXPECT_COLOR(At(pixels, 63, 10), ofColor(0, 0, 255, 255));
    EXPECT_COLOR(At(pixels, 5, 20), ofColor(0, 0, 0, c.channels == 4 ? 0 : 255));
  }
}

TEST_F(FboTest, DrawShowsTheBufferUprightAndEndRestoresTheScreen) {
  ofTranslate(7, 7);  // the buffer's screen starts from its own identity
  ofFbo fbo;
  fbo.allocate(40, 30, GL_RGBA);
  fbo.begin();
  ofClear(0, 0, 0, 255);
  ofSetColor(255, 0, 0);
  ofRect(0, 0, 40, 2);  // top rows
  ofSetColor(0, 0, 255);
  ofRect(0, 28, 40, 2);  // bottom rows
  fbo.end();

  // Back on the screen, with the translation of before the buffer.
  ofSetColor(255);
  // Under the 7, 7 translation this square covers (7, 7) to (8, 8), so (6, 6) stays black.
  ofRect(0, 0, 2, 2);
  // The translation is added, so the buffer's top-left lands at 57, 27: red starts at y 27 and
  // blue occupies 27 + 28 and 27 + 29.
  fbo.draw(50, 20);
  // Drawn at twice the size, so the red rows cover y 27 to 30 and the blue rows 27 + 56 to 27 +
  // 59.
  fbo.draw(100, 20, 80, 60);
  const ofPixels frame = ReadBack();
  kitgl::SavePng(frame, "fbo");
  EXPECT_COLOR(At(frame, 7, 7), ofColor(255, 255, 255, 255));
  EXPECT_COLOR(At(frame, 6, 6), ofColor(0, 0, 0, 255));
  EXPECT_COLOR(At(frame, 57 + 20, 27), ofColor(255, 0, 0, 255));
  EXPECT_COLOR(At(frame, 57 + 20, 27 + 29), ofColor(0, 0, 255, 255));
  EXPECT_COLOR(At(frame, 57 + 20, 27 + 15), ofColor(0, 0, 0, 255));
  EXPECT_COLOR(At(frame, 107 + 40, 27 + 1), ofColor(255, 0, 0, 255));
  EXPECT_COLOR(At(frame, 107 + 40, 27 + 58), ofColor(0, 0, 255, 255));
  // After end(), the viewport must be the window's again, not the buffer's 40 x 30.
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kitgl::kWidth);
  EXPECT_EQ(viewport[3], kitgl::kHeight);
}

TEST_F(FboTest, ATextureResampledThroughAFanIntoTheBuffer) {
  // A 64 x 48 "camera" whose left half is dark and right half bright; a
  // quad over its middle rendered into a 32 x 16 patch.
  ofPixels camera;
  camera.allocate(64, 48, 3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) camera.getPixels()[camera.getPixelIndex(x, y)] = x < 32 ? 20 : 220;
  ofTexture texture;
  texture.loadData(camera);
  ofFbo patch;
  patch.allocate(32, 16, GL_RGB);
  ofMesh fan;
  fan.setMode(OF_PRIMITIVE_TRIANGLE_FAN);
  fan.addVertices({ofVec3f(0, 0), ofVec3f(32, 0), ofVec3f(32, 16), ofVec3f(0, 16)});
  // Texture coordinates are in pixels here. The quad samples x 16..48, so patch x 3 maps to camera
  // x 19 (dark) and patch x 28 maps to x 44 (bright).
  fan.addTexCoords({ofVec2f(16, 16), ofVec2f(48, 16), ofVec2f(48, 32), ofVec2f(16, 32)});
  patch.begin();
  ofClear(0, 0, 0, 0);
  ofSetColor(255);
  texture.bind();
  fan.draw();
  texture.unbind();
  patch.end();
  ofPixels pixels;
  patch.readToPixels(pixels);
  EXPECT_EQ(pixels[pixels.getPixelIndex(3, 8)], 20);
  EXPECT_EQ(pixels[pixels.getPixelIndex(28, 8)], 220);
  // The bright side holds in the top, middle and bottom rows, so the fan's two triangles are both
  // sampled.
  EXPECT_EQ(pixels[pixels.getPixelIndex(28, 0)], 220);
  EXPECT_EQ(pixels[pixels.getPixelIndex(28, 15)], 220);
}

TEST_F(FboTest, UnusableSizesLeaveItUnallocated) {
  ofFbo fbo;
  testing::internal::CaptureStderr();
  fbo.allocate(0, 10, GL_RGB);
  // The failed allocation is logged to stderr under the class name.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ofFbo"), std::string::npos);
  EXPECT_FALSE(fbo.isAllocated());
  // begin() and end() on an unallocated buffer still return, and readback then leaves the pixels
  // unallocated.
  fbo.begin();
  fbo.end();
  ofPixels pixels;
  fbo.readToPixels(pixels);
  EXPECT_FALSE(pixels.isAllocated());
}

}  // namespace
