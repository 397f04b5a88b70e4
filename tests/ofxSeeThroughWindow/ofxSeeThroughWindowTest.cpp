// The see-through window on X11: the per-frame clear, borderless, and the
// stacking level told to the window manager.
#define GLFW_INCLUDE_NONE
#include "KitGL.h"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ofxSeeThroughWindow.h"
#include "ofxSeeThroughWindowUtil.h"

using kitgl::At;
using kitgl::ReadBack;

namespace {

// Fixture giving each test the X11 display and window behind the current window, so tests can read
// back what the window manager is told.
class SeeThroughWindowTest : public kitgl::WindowTest {
 protected:
  Display* display() { return ofGetWindowPtr()->getX11Display(); }
  Window window() { return ofGetWindowPtr()->getX11Window(); }
  // With only_if_exists set to False, XInternAtom creates the atom when it is missing, so a name
  // always yields a usable atom.
  Atom atom(const char* name) { return XInternAtom(display(), name, False); }

  // The window's property as 32-bit items; empty when it is not set.
  std::vector<unsigned long> property(const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // Reads at most 64 items from offset 0 and does not delete the property. A property in any
    // format other than 32 bits comes back empty, just like an unset one.
    if (XGetWindowProperty(display(), window(), atom(name), 0, 64, False, type, &actualType, &format, &count,
                           &remaining, &data) == Success &&
        data) {
      // Xlib returns 32-bit property items as an array of long, so the cast is right even where
      // long is 64 bits.
      if (format == 32) items.assign((unsigned long*)data, (unsigned long*)data + count);
      // Xlib allocated the buffer, so it must be freed here or each call leaks it.
      XFree(data);
    }
    return items;
  }
  // The EWMH state list of the window, as atoms.
  std::vector<unsigned long> wmState() { return property("_NET_WM_STATE", XA_ATOM); }

  ofxSeeThroughWindow seeThrough;
};

// The update only chooses the alpha; the draw clears with it.
TEST_F(SeeThroughWindowTest, DrawClearsColourToBlackWithTheUpdatesAlphaAndClearsDepth) {
  // Alpha maps to an 8-bit read-back by rounding alpha times 255; for example, 0.2 × 255 = 51.
  const struct {
    float alpha;
    int read;
  } cases[] = {{0.2f, 51}, {0.0f, 0}, {1.0f, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
    // A white square makes any clear by update visible at (30, 30).
    ofSetColor(255);
    ofRect(10, 10, 50, 50);
    // Depth is cleared to 0 first, so that only a clear to 1 by draw can leave every depth at 1.0.
    glClearDepth(0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    // Multisampling is switched off so the test can check that draw turns it back on and update
    // does not.
    glDisable(GL_MULTISAMPLE);

    seeThrough.update(c.alpha);
    EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
    EXPECT_COLOR(At(ReadBack(), 30, 30), ofColor(255)) << "the update clears nothing";
    seeThrough.draw();

    EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
    const ofPixels frame = ReadBack();
    int wrong = 0;
    for (int y = 0; y < frame.getHeight(); ++y)
      for (int x = 0; x < frame.getWidth(); ++x) wrong += At(frame, x, y) != ofColor(0, 0, 0, c.read);
    EXPECT_EQ(wrong, 0) << "pixel (30, 30) is " << At(frame, 30, 30);
    kitgl::SavePng(frame, "seethrough-cleared-alpha-" + std::to_string(c.read));

    std::vector<float> depth(kitgl::kWidth * kitgl::kHeight);
    glReadPixels(0, 0, kitgl::kWidth, kitgl::kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    EXPECT_EQ(std::count(depth.begin(), depth.end(), 1.0f), (long)depth.size());
  }
}

TEST_F(SeeThroughWindowTest, AfterMainSetupStopsAutoClearingAndRemovesTheFrame) {
  GLint alphaBits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
  EXPECT_EQ(alphaBits, 8);  // the kit's window keeps an alpha channel for this
  ASSERT_TRUE(ofGetBackgroundAuto());

  // Level 2 asks for neither above nor below, so the state list stays empty in the check below.
  seeThrough.afterMainSetup(2);

  EXPECT_FALSE(ofGetBackgroundAuto());
  EXPECT_EQ(glfwGetWindowAttrib(ofGetWindowPtr()->getGLFWWindow(), GLFW_DECORATED), GLFW_FALSE);
  // Motif hints: flags, functions, decorations, ...; flag 2 says the
  // decorations field counts, and it asks for none.
  const Atom motif = atom("_MOTIF_WM_HINTS");
  // The Motif hints property is typed with its own atom, so that atom is passed as the expected
  // type.
  const std::vector<unsigned long> hints = property("_MOTIF_WM_HINTS", motif);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_TRUE(hints[0] & 2);
  EXPECT_EQ(hints[2], 0u);
  EXPECT_TRUE(wmState().empty());
}

TEST_F(SeeThroughWindowTest, LevelsBecomeAboveBelowOrNeitherAndKeepOtherStates) {
  const Atom above = atom("_NET_WM_STATE_ABOVE"), below = atom("_NET_WM_STATE_BELOW");
  const Atom fullscreen = atom("_NET_WM_STATE_FULLSCREEN");
  const Atom state[] = {fullscreen};
  // Fullscreen is put in the state first, so each case can check that a level change keeps the
  // states it does not own.
  XChangeProperty(display(), window(), atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, (const unsigned char*)state,
                  1);
  // Each level replaces the one before.
  const struct {
    int level;
    std::vector<unsigned long> states;
  } cases[] = {
      {0, {fullscreen, above}}, {1, {fullscreen, below}}, {2, {fullscreen}},
      {0, {fullscreen, above}}, {5, {fullscreen}},        {-1, {fullscreen}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    removeWindowBarAndTitle(c.level);
    EXPECT_EQ(wmState(), c.states);
  }
}

// The shell's order: the window is made see-through, then goes full screen.
TEST_F(SeeThroughWindowTest, TheLevelAndTheAlphaSurviveGoingFullScreen) {
  seeThrough.afterMainSetup(1);
  ofSetFullscreen(true);
  // Flushes the requests so the state read next reflects them.
  XSync(display(), False);
  const std::vector<unsigned long> states = wmState();
  EXPECT_NE(std::find(states.begin(), states.end(), atom("_NET_WM_STATE_BELOW")), states.end());
  EXPECT_EQ(glfwGetWindowAttrib(ofGetWindowPtr()->getGLFWWindow(), GLFW_DECORATED), GLFW_FALSE);

  // The GL buffers take the new size at the next frame's swap.
  ofGetWindowPtr()->display();
  glViewport(0, 0, ofGetWidth(), ofGetHeight());
  seeThrough.update(0.2f);
  seeThrough.draw();
  const ofPixels frame = ReadBack();
  // The full-screen size these tests expect is 1920 by 1200, so (1919, 1199) is the far corner.
  ASSERT_EQ(frame.getWidth(), 1920);
  EXPECT_COLOR(At(frame, 0, 0), ofColor(0, 0, 0, 51));
  EXPECT_COLOR(At(frame, 1919, 1199), ofColor(0, 0, 0, 51));
}

TEST_F(SeeThroughWindowTest, ARunningWindowManagerIsAskedThroughTheRootWindow) {
  // A second client listening on the root window sees what a window manager would.
  Display* listener = XOpenDisplay(DisplayString(display()));
  ASSERT_NE(listener, nullptr);
  // EWMH state requests are client messages sent to the root window with substructure masks, so a
  // root listener with this mask receives them.
  XSelectInput(listener, DefaultRootWindow(listener), SubstructureNotifyMask);
  // Syncs so the selection is in force before the request is sent.
  XSync(listener, False);

  removeWindowBarAndTitle(1);
  XSync(display(), False);
  XSync(listener, False);

  const Atom wmStateAtom = XInternAtom(listener, "_NET_WM_STATE", False);
  const long above = (long)XInternAtom(listener, "_NET_WM_STATE_ABOVE", False);
  const long below = (long)XInternAtom(listener, "_NET_WM_STATE_BELOW", False);
  bool removedAbove = false, addedBelow = false;
  while (XPending(listener)) {
    XEvent event;
    XNextEvent(listener, &event);
    // Tests running beside this one share the X server.
    if (event.type != ClientMessage || event.xclient.message_type != wmStateAtom || event.xclient.window != window())
      continue;
    EXPECT_EQ(event.xclient.format, 32);
    const long* l = event.xclient.data.l;
    // In a _NET_WM_STATE message, l[0] is the action (0 removes, 1 adds) and l[1] and l[2] are the
    // states it applies to.
    removedAbove |= l[0] == 0 && (l[1] == above || l[2] == above);
    addedBelow |= l[0] == 1 && (l[1] == below || l[2] == below);
    // Level 1 must never add above.
    EXPECT_FALSE(l[0] == 1 && (l[1] == above || l[2] == above));
  }
  EXPECT_TRUE(removedAbove);
  EXPECT_TRUE(addedBelow);
  XCloseDisplay(listener);
}

TEST_F(SeeThroughWindowTest, WithoutACurrentContextNothingChanges) {
  GLFWwindow* glfw = ofGetWindowPtr()->getGLFWWindow();
  // With no current GL context, both calls below must leave the window decorated and its state
  // untouched.
  glfwMakeContextCurrent(nullptr);
  removeWindowBarAndTitle(0);
  updateView();
  glfwMakeContextCurrent(glfw);
  EXPECT_EQ(glfwGetWindowAttrib(glfw, GLFW_DECORATED), GLFW_TRUE);
  EXPECT_TRUE(wmState().empty());
}

}  // namespace
