#include "ofxSeeThroughWindowUtil.h"

#include "ofGLHeaders.h"
#include "ofLog.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>

#include <vector>

namespace {

enum { STATE_REMOVE = 0, STATE_ADD = 1 };

// Asks a running window manager to change the window's state; without one
// nobody answers and the property written beside it is what holds.
void sendState(Display* display, Window window, Atom wmState, long action, Atom first, Atom second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wmState;
  event.xclient.format = 32;
  event.xclient.data.l[0] = action;
  event.xclient.data.l[1] = (long)first;
  event.xclient.data.l[2] = (long)second;
  event.xclient.data.l[3] = 1;  // a normal application asks
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// 1: below every window, 0: above every window, anything else: neither.
void setStackingLevel(Display* display, Window window, int level) {
  Atom wmState = XInternAtom(display, "_NET_WM_STATE", False);
  Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  Atom below = XInternAtom(display, "_NET_WM_STATE_BELOW", False);
  Atom wanted = level == 1 ? below : level == 0 ? above : None;

  // Keep the states others set (full screen, for one); replace only ours.
  std::vector<Atom> states;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, wmState, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining,
                         &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; i++)
        if (atoms[i] != above && atoms[i] != below) states.push_back(atoms[i]);
    }
    XFree(data);
  }
  if (wanted != None) states.push_back(wanted);
  XChangeProperty(display, window, wmState, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), (int)states.size());

  if (wanted == None) {
    sendState(display, window, wmState, STATE_REMOVE, above, below);
  } else {
    sendState(display, window, wmState, STATE_REMOVE, wanted == above ? below : above, None);
    sendState(display, window, wmState, STATE_ADD, wanted, None);
  }
  XFlush(display);
}

}  // namespace

void removeWindowBarAndTitle(int level) {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return;
  // The alpha channel has to be there from the window's creation; a window
  // without one stays opaque whatever is cleared into it.
  GLint alphaBits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
  if (alphaBits == 0)
    ofLogWarning("ofxSeeThroughWindow") << "the window has no alpha channel: the desktop will not show through";
  glfwSetWindowAttrib(window, GLFW_DECORATED, GLFW_FALSE);
  Display* display = glfwGetX11Display();
  Window x11Window = glfwGetX11Window(window);
  if (display && x11Window) setStackingLevel(display, x11Window, level);
}

// With an alpha framebuffer the X server takes each pixel's alpha from the
// frame's own clear and drawing; there is no separate view surface to fill,
// and filling anything here would undo the frame's alpha.
void updateView() {}
