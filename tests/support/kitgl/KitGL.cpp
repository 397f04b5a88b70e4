/*
 * Drives an openFrameworks window on an X server for tests: it opens and sets up the GL window,
 * reads pixels back from GL or from X, saves PNGs, and sends synthetic key, button, pointer and
 * close events. It also starts a private Xvfb server whose display number arrives through a pipe.
 * It provides a reference projection of 3D points under a pose, with checked cases, and a gtest
 * colour comparison with a tolerance. Functions that touch the window need OpenWindow first; sent
 * events pass through the X server and reach the window on the next poll.
 */
#include "KitGL.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kitgl {

void OpenWindow(int width, int height) {
  // Children of death tests start afresh instead of sharing this process's
  // X connection and GL context.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ofSetupOpenGL(width, height, OF_WINDOW);
  // Sets a known drawing state: white, filled, corner-anchored rectangles, no blending, automatic
  // background, a viewport and screen matching the window, and an opaque black clear.
  ofSetColor(255);
  ofFill();
  ofSetRectMode(OF_RECTMODE_CORNER);
  ofDisableAlphaBlending();
  ofSetBackgroundAuto(true);
  glViewport(0, 0, width, height);
  ofSetupScreen();
  ofClear(0, 0, 0, 255);
}

ofVec2f PoseFormula(const Pose& p, const ofVec3f& v) {
  // The rotation is roll about z after yaw about y after pitch about x (Rz Ry Rx); the rotated x
  // and y are scaled and shifted, and z is dropped.
  const double cx = std::cos(p.pitch), sx = std::sin(p.pitch), cy = std::cos(p.yaw), sy = std::sin(p.yaw),
               cz = std::cos(p.roll), sz = std::sin(p.roll);
  const double rx = cz * cy * v.x + (cz * sy * sx - sz * cx) * v.y + (cz * sy * cx + sz * sx) * v.z;
  const double ry = sz * cy * v.x + (sz * sy * sx + cz * cx) * v.y + (sz * sy * cx - cz * sx) * v.z;
  return ofVec2f(float(p.x + p.scale * rx), float(p.y + p.scale * ry));
}

// In the first case x = 320 + 2 * -32.5 = 255 and y = 240 + 2 * -3.5 = 233. In the third, yaw pi/2
// turns z = 4 into x = 4, giving 100 + 3 * 4 = 112. In the fourth, pitch pi/2 turns z = 4 into y =
// -4, giving 50 - 12 = 38.
const PoseCase kPoseCases[4] = {
    {{320, 240, 2, 0, 0, 0}, ofVec3f(-32.5f, -3.5f, 0), ofVec2f(255, 233)},
    {{0, 0, 1, 0, 0, float(M_PI / 2)}, ofVec3f(1, 0, 0), ofVec2f(0, 1)},  // roll turns down the screen
    {{100, 50, 3, 0, float(M_PI / 2), 0}, ofVec3f(0, 0, 4), ofVec2f(112, 50)},
    {{100, 50, 3, float(M_PI / 2), 0, 0}, ofVec3f(0, 0, 4), ofVec2f(100, 38)},
};

void UsePrivateScreen() {
  // One server per process, started on the first call and stopped by its destructor at exit; later
  // calls reuse it.
  static XvfbServer screen(640, 480);
  ASSERT_TRUE(screen.running());
  // Overwrites DISPLAY, so windows opened afterwards go to the private server.
  setenv("DISPLAY", screen.name().c_str(), 1);
}

ofPixels ReadBack() {
  const int w = ofGetWidth(), h = ofGetHeight();
  ofPixels bottomUp, pixels;
  bottomUp.allocate(w, h, 4);
  pixels.allocate(w, h, 4);
  // Packing with no row padding makes each row exactly w * 4 bytes, as the copy below assumes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.getPixels());
  // GL rows run bottom to top, so row y of the result takes GL row h - 1 - y.
  for (int y = 0; y < h; ++y)
    std::copy_n(bottomUp.getPixels() + bottomUp.getPixelIndex(0, h - 1 - y), w * 4,
                pixels.getPixels() + pixels.getPixelIndex(0, y));
  return pixels;
}

ofColor At(const ofPixels& pixels, int x, int y) {
  const unsigned char* p = pixels.getPixels() + pixels.getPixelIndex(x, y);
  if (pixels.getNumChannels() == 1) return ofColor(p[0]);
  // Three-channel pixels get alpha 255.
  return ofColor(p[0], p[1], p[2], pixels.getNumChannels() == 4 ? p[3] : 255);
}

ofRectangle Bounds(const ofPixels& pixels, const std::function<bool(const ofColor&)>& marked) {
  int x0 = pixels.getWidth(), y0 = pixels.getHeight(), x1 = -1, y1 = -1;
  for (int y = 0; y < pixels.getHeight(); ++y)
    for (int x = 0; x < pixels.getWidth(); ++x)
      if (marked(At(pixels, x, y))) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  // With no marked pixel, x1 stays -1 and an empty rectangle at the origin is returned. Otherwise
  // the size counts both edge pixels, so a single pixel gives 1 x 1.
  if (x1 < 0) return ofRectangle(0, 0, 0, 0);
  return ofRectangle(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Counts newlines, so a last line without one is not counted.
int LineCount(const std::string& log) { return static_cast<int>(std::count(log.begin(), log.end(), '\n')); }

ofPixels ReadWindow() {
  Display* display = ofGetWindowPtr()->getX11Display();
  const Window window = ofGetWindowPtr()->getX11Window();
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  // Reads what the X server shows, whereas ReadBack reads GL's back buffer.
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  ofPixels pixels;
  if (!image) return pixels;
  pixels.allocate(attributes.width, attributes.height, 3);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long v = XGetPixel(image, x, y);
      unsigned char* p = pixels.getPixels() + pixels.getPixelIndex(x, y);
      // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7.
      p[0] = (v >> 16) & 0xff;
      p[1] = (v >> 8) & 0xff;
      p[2] = v & 0xff;
    }
  XDestroyImage(image);
  return pixels;
}

void SavePng(const ofPixels& pixels, const std::string& name) {
  // The folder is relative to the working directory and is created if missing.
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
  // Round trip: the event is in the client's queue for the next poll.
  XSync(display, False);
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
  // The release carries Button1Mask whatever the button; the press carries no state.
  FillPointer(event, x, y, press ? 0 : Button1Mask);
  event.xbutton.button = button;
  Send(event, press ? ButtonPressMask : ButtonReleaseMask);
}

void MovePointer(int x, int y) {
  Display* display = ofGetWindowPtr()->getX11Display();
  // Moves the server's pointer instead of sending an event, so the server produces the motion
  // itself.
  XWarpPointer(display, None, ofGetWindowPtr()->getX11Window(), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

void SendCloseRequest() {
  Display* display = ofGetWindowPtr()->getX11Display();
  XEvent event{};
  event.type = ClientMessage;
  // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW is what a window manager sends when the user
  // closes a window.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Send(event, NoEventMask);
}

void DeliverEvents() {
  // XSync first, so events already sent are queued before GLFW polls them.
  XSync(ofGetWindowPtr()->getX11Display(), False);
  glfwPollEvents();
}

}  // namespace kitgl

XvfbServer::XvfbServer(int width, int height) {
  int fds[2];
  // If the pipe or fork fails, display stays unset.
  if (pipe(fds) != 0) return;
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    // The server ends with this process however it ends (exit, a signal, a
    // crash), not only through the destructor. Had the caller already ended
    // before the request, no signal would come: end now.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
    // The server keeps only the display pipe, as descriptor 3: holding the
    // caller's others (a death test's pipe among them) would keep them open
    // after the caller ended, and whoever waits on them would hang.
    dup2(fds[1], 3);
    close_range(4, ~0U, 0);
    int devnull = open("/dev/null", O_WRONLY);
    // Xvfb's output goes to /dev/null so it does not mix into the test output.
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd 3 makes Xvfb choose a free display and write its number to descriptor 3; -noreset
    // keeps it from resetting when the last client leaves.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only if Xvfb cannot be started; the parent then reads end of file and gets no
    // display.
    _exit(127);
  }
  // The parent closes its write end, so read sees end of file if the child exits without writing.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) display = ":" + number;
}

XvfbServer::~XvfbServer() {
  // There is no child to stop when fork failed.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waits so no zombie is left and the server is gone before the destructor returns.
  waitpid(pid, nullptr, 0);
}

::testing::AssertionResult NearColor(const char* actualText, const char* expectedText, const char*,
                                     const ofColor& actual, const ofColor& expected, int tolerance) {
  // A tolerance of 0 requires every channel, alpha included, to match exactly.
  const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
  if (near(actual.r, expected.r) && near(actual.g, expected.g) && near(actual.b, expected.b) &&
      near(actual.a, expected.a))
    return ::testing::AssertionSuccess();
  // The message names both expressions and their colours, and adds " within N" only when a
  // tolerance is set.
  return ::testing::AssertionFailure() << actualText << " is (" << actual << "), " << expectedText << " is ("
                                       << expected << ")" << (tolerance ? " within " : "")
                                       << (tolerance ? std::to_string(tolerance) : "");
}
