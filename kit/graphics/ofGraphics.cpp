/*
 * Thin wrappers over fixed-function GL for the matrix stack, colour, fill and shapes, plus file
 * state for the current colour, the background and the fill flag. Colours are kept as 0-255, and
 * ofSetColor both records and applies them, so ofGetColor returns the last colour set. The shapes
 * read the fill flag at draw time, and rectangles are placed through the rect mode.
 */
#include "ofGraphics.h"

#include <cmath>

namespace {
ofColor currentColor(255, 255, 255, 255);
ofColor backgroundColor(200, 200, 200, 255);
bool backgroundAuto = true;
bool fill = true;
// Segments per circle; the loop emits 65 rim points, the last repeating the first so that a filled
// fan closes.
const int circleSegments = 64;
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

void ofSetColor(int gray) { ofSetColor(gray, gray, gray, 255); }
void ofSetColor(int r, int g, int b) { ofSetColor(r, g, b, 255); }
void ofSetColor(int r, int g, int b, int a) { ofSetColor(ofColor(r, g, b, a)); }
// Keeps the colour's red, green and blue and replaces its alpha.
void ofSetColor(const ofColor& color, int alpha) { ofSetColor(ofColor(color.r, color.g, color.b, alpha)); }

void ofSetColor(const ofColor& color) {
  currentColor = color;
  glColor4ub(color.r, color.g, color.b, color.a);
}

ofColor ofGetColor() { return currentColor; }

void ofFill() { fill = true; }
void ofNoFill() { fill = false; }

void ofEnableAlphaBlending() {
  glEnable(GL_BLEND);
  // Colour blends by source alpha, while alpha is combined as src + dst * (1 - src alpha); a 50%
  // shape over an opaque frame leaves alpha 1, and over an empty one it leaves 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void ofDisableAlphaBlending() { glDisable(GL_BLEND); }

void ofRect(float x, float y, float w, float h) {
  const ofRectangle r = ofRectForMode(x, y, w, h);
  // Filled, this is a fan over the four corners; outlined, it is a closed loop over the same
  // corners.
  glBegin(fill ? GL_TRIANGLE_FAN : GL_LINE_LOOP);
  glVertex2f(r.x, r.y);
  glVertex2f(r.x + r.width, r.y);
  glVertex2f(r.x + r.width, r.y + r.height);
  glVertex2f(r.x, r.y + r.height);
  glEnd();
}

void ofCircle(float x, float y, float radius) {
  glBegin(fill ? GL_TRIANGLE_FAN : GL_LINE_LOOP);
  // A fan needs the centre as its first vertex; an outline uses the rim only.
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
  // Components are divided by 255 because glClearColor takes values from 0 to 1; 128 becomes about
  // 0.502.
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  // The depth buffer is cleared as well, so depth left by earlier 3D drawing does not hide what
  // comes next.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ofClear(float gray, float alpha) { ofClear(gray, gray, gray, alpha); }
void ofClear(const ofColor& color) { ofClear(color.r, color.g, color.b, color.a); }

void ofBackground(int gray, int alpha) { ofBackground(gray, gray, gray, alpha); }
void ofBackground(int r, int g, int b, int a) { ofBackground(ofColor(r, g, b, a)); }

void ofBackground(const ofColor& color) {
  backgroundColor = color;
  // Clears right away as well as recording the colour that getters return.
  ofClear(color);
}

ofColor ofGetBackground() { return backgroundColor; }
void ofSetBackgroundAuto(bool autoClear) { backgroundAuto = autoClear; }
bool ofGetBackgroundAuto() { return backgroundAuto; }
