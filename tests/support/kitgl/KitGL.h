// Shared by the drawing tests: a window per test and pixels read back from it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ofMain.h"

namespace kitgl {

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A kWidth x kHeight window with the kit's default screen, cleared to opaque
// black, drawing state back at its start values.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// The back buffer (what the frame holds before the swap), RGBA, row 0 at the top.
ofPixels ReadBack();
// Pixel (x, y) of RGBA or RGB pixels as an ofColor (alpha 255 for RGB).
ofColor At(const ofPixels& pixels, int x, int y);
// The smallest rectangle holding every pixel whose colour is `marked`; (0, 0, 0, 0) when none is.
ofRectangle Bounds(const ofPixels& pixels, const std::function<bool(const ofColor&)>& marked);
// The presented window contents through X (RGB, row 0 at the top).
ofPixels ReadWindow();
// Saves the pixels as <build tree>/kitgl-png/<name>.png to be looked at.
void SavePng(const ofPixels& pixels, const std::string& name);

// The number of lines in captured log text.
int LineCount(const std::string& log);

// Input as the X server would deliver it to the kit's window.
void SendKey(unsigned long keysym, bool press);
void SendButton(int x, int y, unsigned int button, bool press);
void SendMotion(int x, int y, bool buttonHeld);
void SendCloseRequest();
// Lets the kit's window take the events sent so far (outside the loop).
void DeliverEvents();

}  // namespace kitgl

// Colours compared component by component within a tolerance.
::testing::AssertionResult NearColor(const char*, const char*, const char*, const ofColor& actual,
                                     const ofColor& expected, int tolerance);
#define EXPECT_COLOR(actual, expected) EXPECT_PRED_FORMAT3(NearColor, actual, expected, 0)
#define EXPECT_COLOR_NEAR(actual, expected, tol) EXPECT_PRED_FORMAT3(NearColor, actual, expected, tol)
