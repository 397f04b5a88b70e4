#include "KitGL.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kitgl {

void WindowTest::SetUp() {
  // Children of death tests start afresh instead of sharing this process's
  // X connection and GL context.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ofSetupOpenGL(kWidth, kHeight, OF_WINDOW);
  ofSetColor(255);
  ofFill();
  ofSetRectMode(OF_RECTMODE_CORNER);
  ofDisableAlphaBlending();
  ofSetBackgroundAuto(true);
  glViewport(0, 0, kWidth, kHeight);
  ofSetupScreen();
  ofClear(0, 0, 0, 255);
}

ofPixels ReadBack() {
  const int w = ofGetWidth(), h = ofGetHeight();
  ofPixels bottomUp, pixels;
  bottomUp.allocate(w, h, 4);
  pixels.allocate(w, h, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.getPixels());
  for (int y = 0; y < h; ++y)
    std::copy_n(bottomUp.getPixels() + bottomUp.getPixelIndex(0, h - 1 - y), w * 4,
                pixels.getPixels() + pixels.getPixelIndex(0, y));
  return pixels;
}

ofColor At(const ofPixels& pixels, int x, int y) {
  const unsigned char* p = pixels.getPixels() + pixels.getPixelIndex(x, y);
  if (pixels.getNumChannels() == 1) return ofColor(p[0]);
  return ofColor(p[0], p[1], p[2], pixels.getNumChannels() == 4 ? p[3] : 255);
}

ofRectangle Bounds(const ofPixels& pixels, const std::function<bool(const ofColor&)>& marked) {
  int x0 = pixels.getWidth(), y0 = pixels.getHeight(), x1 = -1, y1 = -1;
  for (int y = 0; y < pixels.getHeight(); ++y)
    for (int x = 0; x < pixels.getWidth(); ++x)
      if (marked(At(pixels, x, y))) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) return ofRectangle(0, 0, 0, 0);
  return ofRectangle(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int LineCount(const std::string& log) { return static_cast<int>(std::count(log.begin(), log.end(), '\n')); }

ofPixels ReadWindow() {
  Display* display = ofGetWindowPtr()->getX11Display();
  const Window window = ofGetWindowPtr()->getX11Window();
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  ofPixels pixels;
  if (!image) return pixels;
  pixels.allocate(attributes.width, attributes.height, 3);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long v = XGetPixel(image, x, y);
      unsigned char* p = pixels.getPixels() + pixels.getPixelIndex(x, y);
      p[0] = (v >> 16) & 0xff;
      p[1] = (v >> 8) & 0xff;
      p[2] = v & 0xff;
    }
  XDestroyImage(image);
  return pixels;
}

void SavePng(const ofPixels& pixels, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::absolute("kitgl-png");
  std::filesystem::create_directories(folder);
  ofSaveImage(pixels, (folder / (name + ".png")).string());
}

namespace {
void Send(XEvent& event, long mask) {
  Display* display = ofGetWindowPtr()->getX11Display();
  const Window window = ofGetWindowPtr()->getX11Window();
  event.xany.display = display;
  event.xany.window = window;
  XSendEvent(display, window, True, mask, &event);
  XFlush(display);
}

void FillPointer(XEvent& event, int x, int y, unsigned int state) {
  Display* display = ofGetWindowPtr()->getX11Display();
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.x_root = x;
  event.xbutton.y_root = y;
  event.xbutton.state = state;
  event.xbutton.same_screen = True;
  event.xbutton.time = CurrentTime;
}
}  // namespace

void SendKey(unsigned long keysym, bool press) {
  Display* display = ofGetWindowPtr()->getX11Display();
  XEvent event{};
  event.type = press ? KeyPress : KeyRelease;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  event.xkey.same_screen = True;
  event.xkey.time = CurrentTime;
  Send(event, press ? KeyPressMask : KeyReleaseMask);
}

void SendButton(int x, int y, unsigned int button, bool press) {
  XEvent event{};
  event.type = press ? ButtonPress : ButtonRelease;
  FillPointer(event, x, y, press ? 0 : Button1Mask);
  event.xbutton.button = button;
  Send(event, press ? ButtonPressMask : ButtonReleaseMask);
}

void SendMotion(int x, int y, bool buttonHeld) {
  XEvent event{};
  event.type = MotionNotify;
  FillPointer(event, x, y, buttonHeld ? Button1Mask : 0);
  Send(event, PointerMotionMask);
}

void SendCloseRequest() {
  Display* display = ofGetWindowPtr()->getX11Display();
  XEvent event{};
  event.type = ClientMessage;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Send(event, NoEventMask);
}

void DeliverEvents() {
  XSync(ofGetWindowPtr()->getX11Display(), False);
  glfwPollEvents();
}

}  // namespace kitgl

::testing::AssertionResult NearColor(const char* actualText, const char* expectedText, const char*,
                                     const ofColor& actual, const ofColor& expected, int tolerance) {
  const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
  if (near(actual.r, expected.r) && near(actual.g, expected.g) && near(actual.b, expected.b) &&
      near(actual.a, expected.a))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actualText << " is (" << actual << "), " << expectedText << " is ("
                                       << expected << ")" << (tolerance ? " within " : "")
                                       << (tolerance ? std::to_string(tolerance) : "");
}
