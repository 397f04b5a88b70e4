/*
 * Wraps a single GLFW window and its GL context. The constructor starts GLFW, creates a window
 * that can later be made see-through, loads the GL functions with GLEW and registers static
 * callbacks, which find the object again through the window's user pointer. display draws one
 * frame and then polls events, so the callbacks run inside it on the loop's thread, turning GLFW
 * key and mouse codes into kit events. width and height cache the framebuffer size for each
 * frame's viewport; the resize callback, setFullscreen and setWindowShape update them.
 */
#include "ofAppGLFWWindow.h"

#include <utility>

#include "ofGLHeaders.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include "ofEvents.h"
#include "ofGraphics.h"
#include "ofLog.h"

namespace {
// The pointer is stored by the constructor before any callback is registered, so every callback
// finds its window object.
ofAppGLFWWindow* self(GLFWwindow* window) { return static_cast<ofAppGLFWWindow*>(glfwGetWindowUserPointer(window)); }

// Set before glfwInit, so a failure to start is logged too.
void logGlfwError(int code, const char* description) {
  ofLogError("ofAppGLFWWindow") << "GLFW error " << code << ": " << description;
}

// The kit's number for a GLFW key, or -1 for keys it does not report.
int kitKey(int key, int mods) {
  switch (key) {
    case GLFW_KEY_ESCAPE:
      return OF_KEY_ESC;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      return OF_KEY_RETURN;
    case GLFW_KEY_TAB:
      return OF_KEY_TAB;
    case GLFW_KEY_BACKSPACE:
      return OF_KEY_BACKSPACE;
    case GLFW_KEY_DELETE:
      return OF_KEY_DEL;
    case GLFW_KEY_LEFT:
      return OF_KEY_LEFT;
    case GLFW_KEY_UP:
      return OF_KEY_UP;
    case GLFW_KEY_RIGHT:
      return OF_KEY_RIGHT;
    case GLFW_KEY_DOWN:
      return OF_KEY_DOWN;
    case GLFW_KEY_PAGE_UP:
      return OF_KEY_PAGE_UP;
    case GLFW_KEY_PAGE_DOWN:
      return OF_KEY_PAGE_DOWN;
    case GLFW_KEY_HOME:
      return OF_KEY_HOME;
    case GLFW_KEY_END:
      return OF_KEY_END;
    case GLFW_KEY_INSERT:
      return OF_KEY_INSERT;
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
      return OF_KEY_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
      return OF_KEY_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return OF_KEY_ALT;
    default:
      break;
  }
  // Mapped by offset from F1: GLFW_KEY_F3 gives OF_KEY_F1 + 2.
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return OF_KEY_F1 + (key - GLFW_KEY_F1);
  // Keypad digits give the same ASCII digits as the main row, so KP_7 gives '7'.
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return '0' + (key - GLFW_KEY_KP_0);
  // GLFW's letter codes are uppercase ASCII. Without Shift they are moved to lowercase, so 'A'
  // (65) becomes 'a' (97); only the Shift bit of mods decides the case.
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return (mods & GLFW_MOD_SHIFT) ? key : key - 'A' + 'a';
  // The other printable keys: GLFW numbers them by their unshifted character.
  if (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) return key;
  // Anything unmatched, such as the keypad operators or F13 and above, is dropped by keyCallback.
  return -1;
}

// Buttons other than these keep GLFW's number, which buttonCallback also uses as a bit position.
int kitButton(int glfwButton) {
  switch (glfwButton) {
    case GLFW_MOUSE_BUTTON_LEFT:
      return OF_MOUSE_BUTTON_LEFT;
    case GLFW_MOUSE_BUTTON_RIGHT:
      return OF_MOUSE_BUTTON_RIGHT;
    case GLFW_MOUSE_BUTTON_MIDDLE:
      return OF_MOUSE_BUTTON_MIDDLE;
    default:
      return glfwButton;
  }
}

// Alpha is cleared too, to the background's own alpha.
void clearToBackground() {
  const ofColor bg = ofGetBackground();
  ofClear(bg.r, bg.g, bg.b, bg.a);
}

// The primary monitor's current mode; null without a monitor.
const GLFWvidmode* primaryMode() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  return monitor ? glfwGetVideoMode(monitor) : nullptr;
}
}  // namespace

ofAppGLFWWindow::ofAppGLFWWindow(int w, int h, bool startFullscreen, ofWindowHooks windowHooks)
    : hooks(std::move(windowHooks)) {
  glfwSetErrorCallback(logGlfwError);
  // hooks.exit never returns, so nothing below runs without GLFW.
  if (!glfwInit()) {
    ofLogFatalError("ofAppGLFWWindow") << "couldn't start GLFW: is there an X display?";
    hooks.exit(OF_EXIT_FATAL);
  }
  // Resets every hint first, so hints set before this call do not carry over into this window.
  glfwDefaultWindowHints();
  // X11 picks a window's visual at creation only: ask for the ARGB one now
  // so the window can be made see-through later.
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  // A full-screen installation must not iconify when another window takes
  // the focus.
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  // Created windowed, with no monitor; setFullscreen at the end moves it onto the monitor if
  // asked.
  window = glfwCreateWindow(w, h, "", nullptr, nullptr);
  if (!window) {
    ofLogFatalError("ofAppGLFWWindow") << "couldn't create a " << w << " x " << h << " window";
    hooks.exit(OF_EXIT_FATAL);
  }
  // glewInit loads the function pointers of the current context, so the context must be made
  // current first.
  glfwMakeContextCurrent(window);
  // GLEW then queries every entry point, not only those named in the extension string.
  glewExperimental = GL_TRUE;
  const GLenum glewStatus = glewInit();
  if (glewStatus != GLEW_OK) {
    ofLogFatalError("ofAppGLFWWindow") << "couldn't load the GL functions: "
                                       << reinterpret_cast<const char*>(glewGetErrorString(glewStatus));
    hooks.exit(OF_EXIT_FATAL);
  }
  glfwSetWindowUserPointer(window, this);
  // The framebuffer size, in pixels, sets the viewport; it can differ from the window size.
  glfwGetFramebufferSize(window, &width, &height);
  glfwSetFramebufferSizeCallback(window, resizeCallback);
  glfwSetWindowCloseCallback(window, closeCallback);
  glfwSetKeyCallback(window, keyCallback);
  glfwSetCursorPosCallback(window, cursorCallback);
  glfwSetMouseButtonCallback(window, buttonCallback);
  glfwSetCursorEnterCallback(window, enterCallback);
  glViewport(0, 0, width, height);
  // Done last: setFullscreen overwrites width and height with the monitor's mode.
  if (startFullscreen) setFullscreen(true);
}

ofAppGLFWWindow::~ofAppGLFWWindow() {
  if (window) glfwDestroyWindow(window);
}

// Signals are checked on both sides of update, so one caught during a long update or frame wait
// ends the process before the next draw.
void ofAppGLFWWindow::runAppViaInfiniteLoop() {
  ofNotifySetup();
  for (;;) {
    hooks.endIfSignalled();
    hooks.update();
    hooks.endIfSignalled();
    display();
  }
}

void ofAppGLFWWindow::display() {
  // Set from the cached size on every frame, so a resize takes effect at the next frame.
  glViewport(0, 0, width, height);
  const bool autoClear = ofGetBackgroundAuto();
  if (autoClear) clearToBackground();
  ofSetupScreen();
  ofNotifyDraw();
  // Without automatic clearing a resized buffer holds garbage for a while.
  if (framesSinceResize < 3) {
    // This clear comes after drawing, so for three frames after a resize the swapped frame shows
    // only the background. framesSinceResize stops at 3, so it never overflows.
    if (!autoClear) clearToBackground();
    ++framesSinceResize;
  }
  glfwSwapBuffers(window);
  ++frameNum;
  // Callbacks fired by polling run between frames, after this frame was swapped.
  glfwPollEvents();
}

void ofAppGLFWWindow::setFullscreen(bool on) {
  // An early return keeps a repeated request from overwriting the saved windowed geometry with the
  // monitor's size.
  if (on == fullscreen) return;
  if (on) {
    glfwGetWindowPos(window, &windowedX, &windowedY);
    glfwGetWindowSize(window, &windowedWidth, &windowedHeight);
    const GLFWvidmode* mode = primaryMode();
    // Without a monitor, fullscreen stays false and the cached size is unchanged.
    if (!mode) {
      ofLogError("ofAppGLFWWindow") << "setFullscreen(): no monitor found";
      return;
    }
    glfwSetWindowMonitor(window, glfwGetPrimaryMonitor(), 0, 0, mode->width, mode->height, mode->refreshRate);
    // A window manager may apply the size later (the size callback then
    // follows); the app reads the new size at once.
    width = mode->width;
    height = mode->height;
  } else {
    // Restores the position and size saved on entering full screen.
    glfwSetWindowMonitor(window, nullptr, windowedX, windowedY, windowedWidth, windowedHeight, GLFW_DONT_CARE);
    width = windowedWidth;
    height = windowedHeight;
  }
  fullscreen = on;
}

void ofAppGLFWWindow::setWindowShape(int w, int h) {
  // A size that is not positive is ignored: 0 x 600 changes nothing.
  if (w <= 0 || h <= 0) return;
  glfwSetWindowSize(window, w, h);
  // The cached size changes at once; a later resize callback with the size actually applied
  // overwrites it.
  width = w;
  height = h;
}

// With 1, each swap waits for a vertical blank; with 0, it swaps at once.
void ofAppGLFWWindow::setVerticalSync(bool sync) { glfwSwapInterval(sync ? 1 : 0); }

int ofAppGLFWWindow::getScreenWidth() const {
  const GLFWvidmode* mode = primaryMode();
  return mode ? mode->width : 0;
}

int ofAppGLFWWindow::getScreenHeight() const {
  const GLFWvidmode* mode = primaryMode();
  return mode ? mode->height : 0;
}

Display* ofAppGLFWWindow::getX11Display() const { return glfwGetX11Display(); }

Window ofAppGLFWWindow::getX11Window() const { return glfwGetX11Window(window); }

void ofAppGLFWWindow::resizeCallback(GLFWwindow* window, int w, int h) {
  ofAppGLFWWindow* me = self(window);
  me->width = w;
  me->height = h;
  // Restarts the count, so display clears the next three frames when automatic clearing is off.
  me->framesSinceResize = 0;
  ofNotifyWindowResized(w, h);
}

// Closing ends the process with status 0; hooks.exit does not return.
void ofAppGLFWWindow::closeCallback(GLFWwindow* window) { self(window)->hooks.exit(0); }

void ofAppGLFWWindow::keyCallback(GLFWwindow* window, int key, int, int action, int mods) {
  const int code = kitKey(key, mods);
  if (code < 0) return;
  // Both GLFW_PRESS and GLFW_REPEAT fall through as presses, so holding a key repeats keyPressed.
  if (action == GLFW_RELEASE) {
    ofNotifyKeyReleased(code);
    return;
  }
  ofNotifyKeyPressed(code);
  // Escape is first delivered to the key-pressed listeners, then it ends the process.
  if (code == OF_KEY_ESC) self(window)->hooks.exit(0);
}

void ofAppGLFWWindow::cursorCallback(GLFWwindow* window, double x, double y) {
  ofAppGLFWWindow* me = self(window);
  me->mouseX = static_cast<int>(x);
  me->mouseY = static_cast<int>(y);
  // Any set button bit makes the motion a drag, reported with the most recently pressed button.
  if (me->buttonsDown)
    ofNotifyMouseDragged(me->mouseX, me->mouseY, me->lastButton);
  else
    ofNotifyMouseMoved(me->mouseX, me->mouseY);
}

void ofAppGLFWWindow::buttonCallback(GLFWwindow* window, int glfwButton, int action, int) {
  // At the pointer's position now, not the last motion's: GLFW on X11 drops
  // a motion that ends exactly at (0, 0), which would leave that one stale.
  ofAppGLFWWindow* me = self(window);
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  me->mouseX = static_cast<int>(x);
  me->mouseY = static_cast<int>(y);
  const int button = kitButton(glfwButton);
  if (action == GLFW_PRESS) {
    // The bit number is the kit's button number. lastButton is not reset on release, so a drag
    // with an earlier button still held reports the last one pressed.
    me->buttonsDown |= 1 << button;
    me->lastButton = button;
    ofNotifyMousePressed(me->mouseX, me->mouseY, button);
  } else {
    me->buttonsDown &= ~(1 << button);
    ofNotifyMouseReleased(me->mouseX, me->mouseY, button);
  }
}

// Normalised to 1 for entering and 0 for leaving.
void ofAppGLFWWindow::enterCallback(GLFWwindow*, int entered) { ofNotifyWindowEntry(entered ? 1 : 0); }
