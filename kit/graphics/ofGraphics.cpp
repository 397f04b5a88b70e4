#include "ofGraphics.h"

#include <cmath>

#include "ofLog.h"

namespace {
ofColor currentColor(255, 255, 255, 255);
ofColor backgroundColor(200, 200, 200, 255);
bool backgroundAuto = true;
bool fill = true;
ofRectMode rectMode = OF_RECTMODE_CORNER;
const int circleSegments = 64;

void viewportSize(float& width, float& height) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (width == 0) width = static_cast<float>(viewport[2]);
  if (height == 0) height = static_cast<float>(viewport[3]);
}

// Turns y-up GL window coordinates into y-down ones of a view h high.
void flipVertically(float h) {
  glTranslatef(0, h, 0);
  glScalef(1, -1, 1);
}
}  // namespace

void ofPushMatrix() { glPushMatrix(); }
void ofPopMatrix() { glPopMatrix(); }
void ofTranslate(float x, float y, float z) { glTranslatef(x, y, z); }
void ofTranslate(const ofVec3f& p) { glTranslatef(p.x, p.y, p.z); }
void ofRotate(float degrees, float ax, float ay, float az) { glRotatef(degrees, ax, ay, az); }
void ofRotateX(float degrees) { glRotatef(degrees, 1, 0, 0); }
void ofRotateY(float degrees) { glRotatef(degrees, 0, 1, 0); }
void ofRotateZ(float degrees) { glRotatef(degrees, 0, 0, 1); }
void ofScale(float x, float y, float z) { glScalef(x, y, z); }
void ofMultMatrix(const ofMatrix4x4& m) { glMultMatrixf(m.getPtr()); }

void ofSetupScreen() { ofSetupScreenPerspective(); }

void ofSetupScreenPerspective(float width, float height, float fov, float nearDist, float farDist, bool vFlip) {
  viewportSize(width, height);
  // The eye looks at the middle of the view from the distance at which the
  // plane z = 0 fills the field of view exactly.
  const double halfFov = fov * M_PI / 360.0;
  const double distance = height / 2.0 / std::tan(halfFov);
  if (nearDist == 0) nearDist = static_cast<float>(distance / 10);
  if (farDist == 0) farDist = static_cast<float>(distance * 10);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(fov, width / height, nearDist, farDist);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(width / 2.0, height / 2.0, distance, width / 2.0, height / 2.0, 0, 0, 1, 0);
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

void ofSetColor(int gray) { ofSetColor(gray, gray, gray, 255); }
void ofSetColor(int r, int g, int b) { ofSetColor(r, g, b, 255); }
void ofSetColor(int r, int g, int b, int a) { ofSetColor(ofColor(r, g, b, a)); }
void ofSetColor(const ofColor& color, int alpha) { ofSetColor(ofColor(color.r, color.g, color.b, alpha)); }

void ofSetColor(const ofColor& color) {
  currentColor = color;
  glColor4ub(color.r, color.g, color.b, color.a);
}

ofColor ofGetColor() { return currentColor; }

void ofFill() { fill = true; }
void ofNoFill() { fill = false; }
void ofSetRectMode(ofRectMode mode) { rectMode = mode; }

void ofEnableAlphaBlending() {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void ofDisableAlphaBlending() { glDisable(GL_BLEND); }

ofRectangle ofRectForMode(float x, float y, float w, float h) {
  if (rectMode == OF_RECTMODE_CENTER) return ofRectangle(x - w / 2, y - h / 2, w, h);
  return ofRectangle(x, y, w, h);
}

void ofRect(float x, float y, float w, float h) {
  const ofRectangle r = ofRectForMode(x, y, w, h);
  glBegin(fill ? GL_TRIANGLE_FAN : GL_LINE_LOOP);
  glVertex2f(r.x, r.y);
  glVertex2f(r.x + r.width, r.y);
  glVertex2f(r.x + r.width, r.y + r.height);
  glVertex2f(r.x, r.y + r.height);
  glEnd();
}

void ofCircle(float x, float y, float radius) {
  glBegin(fill ? GL_TRIANGLE_FAN : GL_LINE_LOOP);
  if (fill) glVertex2f(x, y);
  for (int i = 0; i <= circleSegments; ++i) {
    const double angle = 2 * M_PI * i / circleSegments;
    glVertex2d(x + radius * std::cos(angle), y + radius * std::sin(angle));
  }
  glEnd();
}

void ofLine(float x1, float y1, float x2, float y2) {
  glBegin(GL_LINES);
  glVertex2f(x1, y1);
  glVertex2f(x2, y2);
  glEnd();
}

void ofClear(float r, float g, float b, float a) {
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ofClear(float gray, float alpha) { ofClear(gray, gray, gray, alpha); }
void ofClear(const ofColor& color) { ofClear(color.r, color.g, color.b, color.a); }

void ofBackground(int gray, int alpha) { ofBackground(gray, gray, gray, alpha); }
void ofBackground(int r, int g, int b, int a) { ofBackground(ofColor(r, g, b, a)); }

void ofBackground(const ofColor& color) {
  backgroundColor = color;
  ofClear(color);
}

ofColor ofGetBackground() { return backgroundColor; }
void ofSetBackgroundAuto(bool autoClear) { backgroundAuto = autoClear; }
bool ofGetBackgroundAuto() { return backgroundAuto; }
