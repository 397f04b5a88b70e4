#pragma once

#include <functional>

// Xlib's names without Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
struct GLFWwindow;

// What the window's owner does for it: the window runs the loop and the
// callbacks, the owner updates the application and ends the process.
struct ofWindowHooks {
  std::function<void()> update;          // one update of the application
  std::function<void()> endIfSignalled;  // ends the process after a caught signal
  std::function<void(int)> exit;         // ends the process with that status; never returns
};

// The one window of the application: a GLFW window whose framebuffer has an
// 8-bit alpha channel on a 32-bit ARGB visual (so it can be made see-through
// later), a 24-bit depth buffer and a compatibility-profile GL context.
class ofAppGLFWWindow {
 public:
  // Made current; a window that cannot be made is logged and ends the
  // process through hooks.exit(OF_EXIT_FATAL), the kit's way (ofLog.h).
  ofAppGLFWWindow(int width, int height, bool fullscreen, ofWindowHooks hooks);
  ~ofAppGLFWWindow();
  ofAppGLFWWindow(const ofAppGLFWWindow&) = delete;
  ofAppGLFWWindow& operator=(const ofAppGLFWWindow&) = delete;

  // The loop of ofRunApp: setup once, then update and display for ever, the
  // pending signals checked before and after each update.
  [[noreturn]] void runAppViaInfiniteLoop();
  // One frame: viewport, optional clear, screen set-up, draw event, the
  // clears after a resize, swap, poll.
  void display();

  void setFullscreen(bool fullscreen);
  void setWindowShape(int width, int height);
  void setVerticalSync(bool sync);

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getScreenWidth() const;
  int getScreenHeight() const;

  GLFWwindow* getGLFWWindow() const { return window; }
  Display* getX11Display() const;
  Window getX11Window() const;

  int getFrameNum() const { return frameNum; }

 private:
  static void resizeCallback(GLFWwindow* window, int width, int height);
  static void closeCallback(GLFWwindow* window);
  static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
  static void cursorCallback(GLFWwindow* window, double x, double y);
  static void buttonCallback(GLFWwindow* window, int button, int action, int mods);
  static void enterCallback(GLFWwindow* window, int entered);

  ofWindowHooks hooks;
  GLFWwindow* window = nullptr;
  int width = 0, height = 0;
  bool fullscreen = false;
  int windowedX = 0, windowedY = 0, windowedWidth = 0, windowedHeight = 0;
  // Frames since the last resize (or the window's creation); the window
  // clears after drawing while this is below 3 and automatic clearing is off.
  int framesSinceResize = 0;
  int frameNum = 0;
  int buttonsDown = 0;  // bit per kit mouse button
  int lastButton = 0;
  int mouseX = 0, mouseY = 0;  // from the last motion or button event
};
