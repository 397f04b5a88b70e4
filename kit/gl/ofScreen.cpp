/*
 * Keeps the rect mode as file state and sets up the projection and modelview matrices for drawing.
 * The perspective set-up takes missing sizes from the current GL viewport, places the camera so
 * that the plane z = 0 maps one unit to one pixel, and can flip y. The ortho form gives the same
 * pixel mapping through glOrtho.
 */
#include "ofScreen.h"

#include <cmath>

#include "ofGLHeaders.h"
#include "ofLog.h"

namespace {
ofRectMode rectMode = OF_RECTMODE_CORNER;

void viewportSize(float& width, float& height) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // A value of 0 means unspecified, so a 0 width or height takes the viewport's.
  if (width == 0) width = static_cast<float>(viewport[2]);
  if (height == 0) height = static_cast<float>(viewport[3]);
}

// Turns y-up GL window coordinates into y-down ones of a view h high.
void flipVertically(float h) {
  glTranslatef(0, h, 0);
  glScalef(1, -1, 1);
}
}  // namespace

void ofSetupScreen() { ofSetupScreenPerspective(); }

void ofSetupScreenPerspective(float width, float height, float fov, float nearDist, float farDist, bool vFlip) {
  viewportSize(width, height);
  // The eye looks at the middle of the view from the distance at which the
  // plane z = 0 fills the field of view exactly.
  const double halfFov = fov * M_PI / 360.0;
  // With fov 60 the half angle is 30 degrees, whose tangent is about 0.577; for a view 768 high
  // the distance is 384 / 0.577, about 665, so near and far left at 0 become about 66.5 and 6650.
  const double distance = height / 2.0 / std::tan(halfFov);
  if (nearDist == 0) nearDist = static_cast<float>(distance / 10);
  if (farDist == 0) farDist = static_cast<float>(distance * 10);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(fov, width / height, nearDist, farDist);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(width / 2.0, height / 2.0, distance, width / 2.0, height / 2.0, 0, 0, 1, 0);
  // The flip is composed after the look-at, so a point at y = 0 lands at y = height and one at y =
  // height lands at 0.
  if (vFlip) flipVertically(height);
}

void ofSetupScreenOrtho(float, float, int, bool, float nearDist, float farDist) {
  static bool warned = false;
  if (!warned) {
    warned = true;
    ofLogError("ofGraphics") << "ofSetupScreenOrtho() with orientation and vflip is deprecated,";
    ofLogError("ofGraphics") << "set them with ofSetOrientation() before calling ofSetupScreenPerspective()";
  }
  float width = 0, height = 0;
  viewportSize(width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, 0, height, nearDist, farDist);
  flipVertically(height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void ofSetRectMode(ofRectMode mode) { rectMode = mode; }

ofRectangle ofRectForMode(float x, float y, float w, float h) {
  // In centre mode, a 100 x 50 rectangle at (200, 100) has its corner at (150, 75).
  if (rectMode == OF_RECTMODE_CENTER) return ofRectangle(x - w / 2, y - h / 2, w, h);
  return ofRectangle(x, y, w, h);
}
