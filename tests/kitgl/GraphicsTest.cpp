/*
 * Tests of the immediate-mode drawing calls in the fixture window. Each test draws, reads the
 * window with ReadBack, and checks either one pixel with At or the bounding box that Covered
 * finds. Covered counts any pixel other than opaque black as drawn, so each bounds check needs a
 * frame that was opaque black before drawing. The tests cover colour setters, alpha blending, rect
 * modes, outlines, circles, the matrix stack, clears and the window's alpha channel.
 */
#include <cmath>
#include <functional>

#include "KitGL.h"

using kitgl::At;
using kitgl::ReadBack;
using kitgl::SavePng;

namespace {

class GraphicsTest : public kitgl::WindowTest {};

// Bounds of the pixels that differ from the cleared black.
ofRectangle Covered(const ofPixels& pixels) {
  return kitgl::Bounds(pixels, [](const ofColor& c) { return c != ofColor(0, 0, 0, 255); });
}

void ExpectCovered(const ofRectangle& actual, float x, float y, float w, float h) {
  // Bounds are whole pixels, so they are compared exactly, with no tolerance.
  EXPECT_EQ(actual.x, x);
  EXPECT_EQ(actual.y, y);
  EXPECT_EQ(actual.width, w);
  EXPECT_EQ(actual.height, h);
}

TEST_F(GraphicsTest, ScreenPixelsAreWindowPixelsWithYDown) {
  const int points[][2] = {
      {0, 0}, {kitgl::kWidth - 1, 0}, {0, kitgl::kHeight - 1}, {kitgl::kWidth - 1, kitgl::kHeight - 1}, {57, 33}};
  for (const auto& p : points) {
    ofClear(0, 0, 0, 255);
    ofRect(p[0], p[1], 1, 1);
    SCOPED_TRACE(testing::Message() << "pixel " << p[0] << ", " << p[1]);
    ExpectCovered(Covered(ReadBack()), p[0], p[1], 1, 1);
  }
}

TEST_F(GraphicsTest, ColourSettersSetWhatIsDrawn) {
  const struct {
    const char* name;
    std::function<void()> set;
    ofColor drawn;
  } cases[] = {
      {"grey", [] { ofSetColor(100); }, ofColor(100, 100, 100, 255)},
      {"rgb", [] { ofSetColor(10, 20, 30); }, ofColor(10, 20, 30, 255)},
      {"rgba", [] { ofSetColor(10, 20, 30, 40); }, ofColor(10, 20, 30, 40)},
      {"ofColor", [] { ofSetColor(ofColor(1, 2, 3, 4)); }, ofColor(1, 2, 3, 4)},
      {"ofColor and alpha", [] { ofSetColor(ofColor::magenta, 77); }, ofColor(255, 0, 255, 77)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    ofRect(0, 0, 10, 10);
    EXPECT_COLOR(At(ReadBack(), 5, 5), c.drawn);
    // ofGetColor returns the colour just set, alpha included.
    EXPECT_COLOR(ofGetColor(), c.drawn);
  }
}

TEST_F(GraphicsTest, AlphaBlendingMixesColourAndAccumulatesCoverage) {
  // Without blending the colour replaces the frame, alpha included.
  ofClear(0, 0, 255, 0);
  ofSetColor(255, 0, 0, 128);
  ofRect(0, 0, 10, 10);
  EXPECT_COLOR(At(ReadBack(), 5, 5), ofColor(255, 0, 0, 128));

  ofEnableAlphaBlending();
  ofClear(0, 0, 255, 0);
  ofRect(0, 0, 10, 10);
  // Colour mixes as src * a + dst * (1 - a) with a = 128/255, giving red 128 and blue 127. Alpha
  // stays 128 because it adds as a + d * (1 - a) with d = 0.
  EXPECT_COLOR_NEAR(At(ReadBack(), 5, 5), ofColor(128, 0, 127, 128), 1);
  // Twice half-covered is three-quarters covered.
  ofRect(0, 0, 10, 10);
  // Second pass: red 255 * 128/255 + 128 * 127/255 gives 191, blue 127 * 127/255 gives 63, and
  // alpha 128 + 128 * 127/255 gives 191.
  EXPECT_COLOR_NEAR(At(ReadBack(), 5, 5), ofColor(191, 0, 63, 191), 1);

  ofDisableAlphaBlending();
  // With blending off again, the colour replaces the frame, alpha included.
  ofRect(20, 0, 10, 10);
  EXPECT_COLOR(At(ReadBack(), 25, 5), ofColor(255, 0, 0, 128));
}

TEST_F(GraphicsTest, RectModePlacesTheCornerOrTheCentre) {
  ofRect(50, 40, 20, 10);
  ExpectCovered(Covered(ReadBack()), 50, 40, 20, 10);

  ofClear(0, 0, 0, 255);
  ofSetRectMode(OF_RECTMODE_CENTER);
  ofRect(50, 40, 20, 10);
  // In centre mode the corner is x - w/2 = 40 and y - h/2 = 35.
  ExpectCovered(Covered(ReadBack()), 40, 35, 20, 10);

  // A negative width reaches to the left of x.
  ofClear(0, 0, 0, 255);
  ofSetRectMode(OF_RECTMODE_CORNER);
  ofRect(100, 20, -30, 10);
  // The corner moves to 100 - 30 = 70.
  ExpectCovered(Covered(ReadBack()), 70, 20, 30, 10);
}

TEST_F(GraphicsTest, OutlinesLeaveTheInsideEmpty) {
  ofNoFill();
  ofRect(20, 20, 40, 30);
  ofCircle(140, 75, 30);
  const ofPixels pixels = ReadBack();
  SavePng(pixels, "outlines");
  // The centres of the rectangle and the circle both stay black.
  EXPECT_COLOR(At(pixels, 40, 35), ofColor(0, 0, 0, 255));
  EXPECT_COLOR(At(pixels, 140, 75), ofColor(0, 0, 0, 255));
  const ofRectangle covered = Covered(pixels);
  EXPECT_NEAR(covered.x, 20, 1);
  // The leftmost drawn pixel is the rectangle at 20, and the rightmost is the circle's edge at 140
  // + 30 = 170.
  EXPECT_NEAR(covered.getRight(), 170, 1);
}

TEST_F(GraphicsTest, FilledCircleCoversItsRadius) {
  ofSetColor(0, 255, 0);
  ofCircle(100, 75, 20);
  const ofPixels pixels = ReadBack();
  SavePng(pixels, "circle");
  const ofRectangle covered = Covered(pixels);
  // 100 - 20 = 80, 75 - 20 = 55, and the diameter is 40. The tolerance of 1 allows for
  // rasterisation at the edge.
  EXPECT_NEAR(covered.x, 80, 1);
  EXPECT_NEAR(covered.y, 55, 1);
  EXPECT_NEAR(covered.width, 40, 1);
  EXPECT_NEAR(covered.height, 40, 1);
  EXPECT_COLOR(At(pixels, 100 + 13, 75 + 13), ofColor(0, 255, 0, 255));  // inside, r = 18.4
  EXPECT_COLOR(At(pixels, 100 + 15, 75 + 15), ofColor(0, 0, 0, 255));    // outside, r = 21.2
}

TEST_F(GraphicsTest, MatrixStackAppliesTheLastTransformFirst) {
  const struct {
    const char* name;
    std::function<void()> transform;
    float x, y, w, h;  // where the 20 x 5 rectangle at the origin lands
  } cases[] = {
      {"translate", [] { ofTranslate(30, 40); }, 30, 40, 20, 5},
      // Degrees about z turn clockwise on the y-down screen.
      {"translate, rotate",
       [] {
         ofTranslate(100, 50);
         // A point (x, y) becomes (100 - y, 50 + x), so the 20 x 5 rectangle covers x 95..100 and
         // y 50..70.
         ofRotate(90);
       },
       95, 50, 5, 20},
      {"rotate, translate",
       [] {
         ofRotate(90);
         // The translation is rotated too: (x, y) becomes (50 - y, 100 + x), so the rectangle
         // covers x 45..50 and y 100..120.
         ofTranslate(100, -50);
       },
       45, 100, 5, 20},
      {"rotateZ",
       [] {
         ofTranslate(100, 50);
         // (x, y) becomes (100 - x, 50 - y), so the rectangle covers x 80..100 and y 45..50.
         ofRotateZ(180);
       },
       80, 45, 20, 5},
      {"about x",
       [] {
         ofTranslate(100, 50);
         // Half a turn about x flips only y, so the rectangle covers x 100..120 and y 45..50.
         ofRotate(180, 1, 0, 0);
       },
       100, 45, 20, 5},
      {"scale, translate",
       [] {
         ofScale(2, 3);
         // The offset is scaled as well: (2(x + 10), 3(y + 10)), so the rectangle starts at 20, 30
         // and is 40 x 15.
         ofTranslate(10, 10);
       },
       20, 30, 40, 15},
      {"translate, scale",
       [] {
         ofTranslate(10, 10);
         // (10 + 2x, 10 + 3y) keeps the corner at 10, 10 and scales only the size.
         ofScale(2, 3);
       },
       10, 10, 40, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ofClear(0, 0, 0, 255);
    // Pushing and popping around each case stops one case's transform from carrying into the next.
    ofPushMatrix();
    c.transform();
    ofRect(0, 0, 20, 5);
    ofPopMatrix();
    ExpectCovered(Covered(ReadBack()), c.x, c.y, c.w, c.h);
  }
  // Every push was popped: the origin is back at the top-left.
  ofClear(0, 0, 0, 255);
  ofRect(0, 0, 2, 2);
  ExpectCovered(Covered(ReadBack()), 0, 0, 2, 2);
}

TEST_F(GraphicsTest, NestedPushesRestoreTheirOwnLevel) {
  ofPushMatrix();
  ofTranslate(50, 50);
  ofPushMatrix();
  ofScale(4, 4);
  // This pop undoes only the scale, so the 3 x 3 rectangle keeps the translation but not the
  // scaling.
  ofPopMatrix();
  ofRect(0, 0, 3, 3);
  ofPopMatrix();
  ExpectCovered(Covered(ReadBack()), 50, 50, 3, 3);
}

TEST_F(GraphicsTest, ClearsSetColourAlphaAndBackground) {
  ofClear(10, 20, 30, 40);
  EXPECT_COLOR(At(ReadBack(), 3, 3), ofColor(10, 20, 30, 40));
  // Two arguments mean grey and alpha.
  ofClear(90, 51);
  EXPECT_COLOR(At(ReadBack(), 3, 3), ofColor(90, 90, 90, 51));
  // One argument means grey, with alpha 0.
  ofClear(90);
  EXPECT_COLOR(At(ReadBack(), 3, 3), ofColor(90, 90, 90, 0));

  // The background reads as grey 200 until ofBackground is called.
  EXPECT_COLOR(ofGetBackground(), ofColor(200, 200, 200, 255));
  // ofBackground both clears the frame to the opaque colour and records it as the background.
  ofBackground(1, 2, 3);
  EXPECT_COLOR(At(ReadBack(), 3, 3), ofColor(1, 2, 3, 255));
  EXPECT_COLOR(ofGetBackground(), ofColor(1, 2, 3, 255));
}

TEST_F(GraphicsTest, WindowHasAnAlphaChannelOnAnArgbVisual) {
  GLint alphaBits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
  // Eight alpha bits let a cleared alpha of 51 survive readback unchanged.
  EXPECT_EQ(alphaBits, 8);
  ofClear(0, 0, 0, 51);
  EXPECT_EQ(At(ReadBack(), 0, 0).a, 51);
  EXPECT_EQ(ofGetWidth(), kitgl::kWidth);
  EXPECT_EQ(ofGetHeight(), kitgl::kHeight);
}

}  // namespace
