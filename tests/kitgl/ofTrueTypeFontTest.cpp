// Fonts: loading Batang, where and how texts are drawn, and fonts that fail to load.
#include <unistd.h>

#include <string>

#include "KitGL.h"
#include "TestSupport.h"

using kitgl::At;
using kitgl::LineCount;
using kitgl::ReadBack;
using kitgl::SavePng;

namespace {

const char* const kBatang = "/usr/share/fonts/truetype/baekmuk/batang.ttf";

// Bounds of the pixels whose red is above `threshold` (the window is cleared to black).
ofRectangle Ink(const ofPixels& pixels, int threshold = 60) {
  return kitgl::Bounds(pixels, [threshold](const ofColor& c) { return c.r > threshold; });
}

// Pixels partly covered: red between black and full.
int Blended(const ofPixels& pixels) {
  int n = 0;
  for (int y = 0; y < pixels.getHeight(); ++y)
    for (int x = 0; x < pixels.getWidth(); ++x) n += At(pixels, x, y).r > 0 && At(pixels, x, y).r < 255;
  return n;
}

bool SameRed(const ofPixels& a, const ofPixels& b) {
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (At(a, x, y).r != At(b, x, y).r) return false;
  return true;
}

class FontTest : public kitgl::WindowTest {
 protected:
  // What the text draws in white at (x, y) on cleared black.
  ofPixels Drawn(const ofTrueTypeFont& font, const std::string& text, float x, float y) {
    ofClear(0, 0, 0, 255);
    ofSetColor(255);
    font.drawString(text, x, y);
    return ReadBack();
  }
};

TEST_F(FontTest, BatangLoadsAtTheShellsSizesWithDefaultDpi96) {
  // The shell's sizes on 1920- and 1366-pixel-wide screens; at 96 dpi a
  // point is 4/3 pixel.
  for (int size : {192, 32, 136, 22}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    ofTrueTypeFont font;
    ASSERT_TRUE(font.loadFont(kBatang, size, true, true, true, 0.3f, 0));
    EXPECT_TRUE(font.isLoaded());
    EXPECT_EQ(font.getSize(), size);
    const float em = size * 96 / 72.0f;
    // Batang's own line spacing is its em.
    EXPECT_NEAR(font.getLineHeight(), em, 1);
    EXPECT_GT(font.stringHeight("H"), 0.6f * em);
    EXPECT_LT(font.stringHeight("H"), 0.85f * em);
    EXPECT_GT(font.stringWidth("NO FACE!!!!"), 4 * em);

    ofTrueTypeFont at72;
    ASSERT_TRUE(at72.loadFont(kBatang, size, true, true, true, 0.3f, 72));
    EXPECT_NEAR(at72.stringWidth("NO FACE!!!!") / font.stringWidth("NO FACE!!!!"), 0.75, 0.03);
  }
}

TEST_F(FontTest, TextSitsOnTheBaselineThroughTheOrigin) {
  ofTrueTypeFont font;
  ASSERT_TRUE(font.loadFont(kBatang, 32));
  const ofPixels capital = Drawn(font, "H", 20, 80);
  SavePng(capital, "font-H-at-20-80");
  const ofRectangle h = Ink(capital);
  EXPECT_NEAR(h.getBottom(), 80, 1);  // the bottom row of ink is row 79
  EXPECT_NEAR(h.getTop(), 80 - font.stringHeight("H"), 1.5);
  EXPECT_GE(h.getLeft(), 20);
  EXPECT_LT(h.getLeft(), 24);

  const ofPixels both = Drawn(font, "Hg", 20, 80);
  SavePng(both, "font-Hg-at-20-80");
  const ofRectangle hg = Ink(both);
  EXPECT_GT(hg.getBottom(), 85);  // the descender goes below
  EXPECT_EQ(hg.getTop(), h.getTop());

  // The measured box is the drawn one.
  const ofRectangle box = font.getStringBoundingBox("Hg", 20, 80);
  EXPECT_NEAR(box.getTop(), hg.getTop(), 1);
  EXPECT_NEAR(box.getBottom(), hg.getBottom(), 1);
  EXPECT_LE(box.getLeft(), hg.getLeft() + 1);
  EXPECT_GE(box.getRight(), hg.getRight() - 1);
  EXPECT_NEAR(font.stringWidth("Hg"), box.width, 0.01);
}

TEST_F(FontTest, DrawingFollowsTheMatrixAndTheColour) {
  ofTrueTypeFont font;
  ASSERT_TRUE(font.loadFont(kBatang, 32));
  const ofPixels white = Drawn(font, "Ag", 20, 80);

  ofClear(0, 0, 0, 255);
  ofSetColor(255, 0, 0);
  ofPushMatrix();
  ofTranslate(20, 80);
  font.drawString("Ag", 0, 0);
  ofPopMatrix();
  const ofPixels red = ReadBack();
  EXPECT_TRUE(SameRed(white, red));
  EXPECT_EQ(Ink(red, 0).width, Ink(white, 0).width);
  const ofRectangle ink = Ink(red);
  EXPECT_EQ(At(red, (int)ink.getCenter().x, (int)ink.getCenter().y).g, 0);
  // Edges are blended: partly covered pixels lie between black and red.
  EXPECT_GT(Blended(red), 10);

  // A quarter turn about the origin runs the text downward.
  ofClear(0, 0, 0, 255);
  ofSetColor(255);
  ofPushMatrix();
  ofTranslate(100, 10);
  ofRotate(90);
  font.drawString("Ag", 0, 0);
  ofPopMatrix();
  const ofPixels turned = ReadBack();
  SavePng(turned, "font-Ag-turned");
  const ofRectangle t = Ink(turned);
  EXPECT_NEAR(t.height, Ink(white).width, 1);
  EXPECT_NEAR(t.width, Ink(white).height, 1);
  // Ascenders point right of the turned baseline, the descender left of it.
  EXPECT_NEAR(t.getTop(), 10 + (Ink(white).getLeft() - 20), 1);
  EXPECT_NEAR(t.getRight(), 100 + (80 - Ink(white).getTop()), 1);
  EXPECT_NEAR(t.getLeft(), 100 - (Ink(white).getBottom() - 80), 1);
}

TEST_F(FontTest, WithoutAntialiasingEveryPixelIsInkOrNot) {
  for (bool antialiased : {true, false}) {
    SCOPED_TRACE(antialiased ? "antialiased" : "not antialiased");
    ofTrueTypeFont font;
    ASSERT_TRUE(font.loadFont(kBatang, 32, antialiased));
    const ofPixels p = Drawn(font, "Ag", 20, 80);
    if (antialiased)
      EXPECT_GT(Blended(p), 10);
    else
      EXPECT_EQ(Blended(p), 0);
    EXPECT_GT(Ink(p).width, 20);
  }
}

TEST_F(FontTest, Utf8TextSkipsWhatTheSetLacks) {
  ofTrueTypeFont basic, full;
  ASSERT_TRUE(basic.loadFont(kBatang, 32, true, false));
  ASSERT_TRUE(full.loadFont(kBatang, 32, true, true));
  const ofPixels ab = Drawn(basic, "AB", 20, 80);
  // Outside Latin-1 (the euro sign, Hangul), malformed and cut-off bytes.
  for (const char* text : {"A\xE2\x82\xAC"
                           "B",
                           "A\xEA\xB0\x80"
                           "B",
                           "A\xFF"
                           "B",
                           "A\x80\x80"
                           "B"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(SameRed(Drawn(full, text, 20, 80), ab));
    EXPECT_FLOAT_EQ(full.stringWidth(text), full.stringWidth("AB"));
  }
  EXPECT_FLOAT_EQ(full.stringWidth("AB\xC3"), full.stringWidth("AB"));

  // Latin-1 letters only in the full set, and only those the font has
  // (Batang has the sharp s but no e acute).
  const char* const sharpS = "\xC3\x9F";
  EXPECT_EQ(basic.stringWidth(sharpS), 0);
  EXPECT_EQ(Ink(Drawn(basic, sharpS, 20, 80)).width, 0);
  EXPECT_GT(full.stringWidth(sharpS), 5);
  EXPECT_GT(Ink(Drawn(full, sharpS, 20, 80)).width, 5);
  EXPECT_EQ(full.stringWidth("\xC3\xA9"), 0);

  // A new line starts back at x, one line height down.
  const ofRectangle one = full.getStringBoundingBox("H", 20, 40);
  const ofRectangle two = full.getStringBoundingBox("H\nH", 20, 40);
  EXPECT_FLOAT_EQ(two.x, one.x);
  EXPECT_FLOAT_EQ(two.width, one.width);
  EXPECT_FLOAT_EQ(two.height, one.height + full.getLineHeight());
  const ofRectangle drawn = Ink(Drawn(full, "H\nH", 20, 40));
  EXPECT_NEAR(drawn.height, two.height, 1);
  // A trailing space widens the text but draws nothing.
  EXPECT_GT(full.stringWidth("H "), full.stringWidth("H"));
  EXPECT_EQ(full.stringHeight("H "), full.stringHeight("H"));
  EXPECT_EQ(full.getStringBoundingBox("", 5, 6), ofRectangle(5, 6, 0, 0));
}

TEST_F(FontTest, FilesThatCannotBeReadLeaveTheFontUnloaded) {
  testsupport::TempDir dir;
  const std::string notAFont = dir.write("notes.ttf", "these are not glyphs");
  for (const std::string& file : {dir.file("no-such-font.ttf"), notAFont}) {
    SCOPED_TRACE(file);
    ofTrueTypeFont font;
    ASSERT_TRUE(font.loadFont(kBatang, 32));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(font.loadFont(file, 32));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineCount(log), 1) << log;
    EXPECT_NE(log.find(file), std::string::npos) << log;
    EXPECT_FALSE(font.isLoaded());
    EXPECT_EQ(Ink(Drawn(font, "NO FACE!!!!", 20, 80), 0).width, 0);
    EXPECT_EQ(font.stringWidth("NO FACE!!!!"), 0);
  }
}

TEST_F(FontTest, NamesAreFoundInTheDataFolder) {
  testsupport::TempDir dir;
  ASSERT_EQ(symlink(kBatang, dir.file("Batang.ttf").c_str()), 0);
  const std::string root = ofGetDataPathRoot();
  ofSetDataPathRoot(dir.path());
  ofTrueTypeFont font;
  EXPECT_TRUE(font.loadFont("Batang.ttf", 22));
  ofSetDataPathRoot(root);
}

// The no-face banner as the application draws it on a 1920 x 1200 screen,
// drawn into a frame buffer of that size.
TEST_F(FontTest, TheNoFaceBannerRunsDownAt40Degrees) {
  ofTrueTypeFont font;
  ASSERT_TRUE(font.loadFont(kBatang, 192, true, true, true, 0.3f, 0));
  ofFbo screen;
  screen.allocate(1920, 1200, GL_RGBA);
  screen.begin();
  ofClear(0, 0, 0, 255);
  ofPushMatrix();
  ofTranslate(1920 / 6.0, 1200 / 6.0, 0);
  ofRotate(40);
  ofSetColor(255);
  font.drawString("NO FACE!!!!", 0, 0);
  ofPopMatrix();
  screen.end();
  ofPixels banner;
  screen.readToPixels(banner);
  SavePng(banner, "font-no-face-banner");

  const ofRectangle ink = Ink(banner);
  ASSERT_GT(ink.width, 0);
  // Starts near the origin (the N leans left of it), ends lower right, and
  // the whole banner fits the screen.
  EXPECT_NEAR(ink.getLeft(), 320, 120);
  EXPECT_GT(ink.getBottom(), 900);
  EXPECT_LT(ink.getBottom(), 1200);
  EXPECT_LT(ink.getRight(), 1920);
}

}  // namespace
