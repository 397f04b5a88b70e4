// Shared by the drawing tests: a window per test and pixels read back from it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ofMain.h"

#include <sys/types.h>

namespace kitgl {

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A width x height window with the kit's default screen, cleared to opaque
// black, drawing state back at its start values.
void OpenWindow(int width, int height);

// A test in a kWidth x kHeight window (OpenWindow).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenWindow(kWidth, kHeight); }
};

// Points DISPLAY at an X server that this process alone uses, for tests that
// move the pointer (MovePointer): on a shared server the tests running beside
// them would see the pointer jump. Call it before the process's first window
// (ctest runs each test in a process of its own); the server lives as long as
// the process.
void UsePrivateScreen();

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

// A face pose (position in pixels, scale, angles in radians) and where an
// object-space vertex lands under it: (x + s (R X).x, y + s (R X).y) with
// R = Rz(roll) Ry(yaw) Rx(pitch) on column vectors, written out.
struct Pose {
  float x, y, scale, pitch, yaw, roll;
};
ofVec2f PoseFormula(const Pose& pose, const ofVec3f& vertex);
// Worked cases of the formula: no rotation, then a quarter turn of each angle.
struct PoseCase {
  Pose pose;
  ofVec3f vertex;
  ofVec2f expected;
};
extern const PoseCase kPoseCases[4];

// The number of lines in captured log text.
int LineCount(const std::string& log);

// Input as the X server would deliver it to the kit's window; each call
// returns once the event is queued for the window's next poll.
void SendKey(unsigned long keysym, bool press);
// The kit reads a press's position from the pointer, not from the event:
// move the pointer to (x, y) first.
void SendButton(int x, int y, unsigned int button, bool press);
// Moves the X server's one pointer to window pixel (x, y), as a user would:
// use it on a screen of the test's own (XvfbServer), which no other test shares.
void MovePointer(int x, int y);
void SendCloseRequest();
// Lets the kit's window take the events sent so far (outside the loop).
void DeliverEvents();

}  // namespace kitgl

// An Xvfb server of its own, so the screen size is the test's choice and no
// other test's windows share it. Stopped on destruction, and in any case when
// the thread that made it ends (the process's exit, a signal, a crash): make
// it on a thread that outlives it, such as the test's own.
class XvfbServer {
 public:
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display.empty(); }
  // ":N", for DISPLAY.
  const std::string& name() const { return display; }
  // The server's process id; -1 when it could not be started.
  pid_t processId() const { return pid; }

 private:
  pid_t pid = -1;
  std::string display;
};

// Colours compared component by component within a tolerance.
::testing::AssertionResult NearColor(const char*, const char*, const char*, const ofColor& actual,
                                     const ofColor& expected, int tolerance);
#define EXPECT_COLOR(actual, expected) EXPECT_PRED_FORMAT3(NearColor, actual, expected, 0)
#define EXPECT_COLOR_NEAR(actual, expected, tol) EXPECT_PRED_FORMAT3(NearColor, actual, expected, tol)
