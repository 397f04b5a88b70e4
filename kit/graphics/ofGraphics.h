#pragma once

#include "ofColor.h"
#include "ofGLHeaders.h"
#include "ofMatrix4x4.h"
#include "ofRectangle.h"
#include "ofVec3f.h"

enum ofRectMode { OF_RECTMODE_CORNER = 0, OF_RECTMODE_CENTER = 1 };

enum ofOrientation {
  OF_ORIENTATION_DEFAULT = 1,
  OF_ORIENTATION_180 = 2,
  OF_ORIENTATION_90_LEFT = 3,
  OF_ORIENTATION_90_RIGHT = 4,
  OF_ORIENTATION_UNKNOWN = 5,
};

// The modelview matrix stack.
void ofPushMatrix();
void ofPopMatrix();
void ofTranslate(float x, float y, float z = 0);
void ofTranslate(const ofVec3f& p);
void ofRotate(float degrees, float ax = 0, float ay = 0, float az = 1);  // about the axis, z by default
void ofRotateX(float degrees);
void ofRotateY(float degrees);
void ofRotateZ(float degrees);
void ofScale(float x, float y, float z = 1);
void ofMultMatrix(const ofMatrix4x4& m);

// The default screen: a perspective view over the current viewport in which
// the plane z = 0 maps one unit to one pixel, origin at the top-left, y down.
// Leaves the modelview matrix current.
void ofSetupScreen();
// The same for a width x height view (0: the viewport's) with that field of
// view; nearDist/farDist 0 pick planes around z = 0. vFlip puts y = 0 at the
// top of the GL window (the screen); off, at GL row 0 (a frame buffer's
// first row).
void ofSetupScreenPerspective(float width = 0, float height = 0, float fov = 60, float nearDist = 0, float farDist = 0,
                              bool vFlip = true);
// The old six-argument form: ignores width, height, orientation and vFlip; an
// orthographic projection over the current viewport (left 0, bottom 0, right
// and top the viewport size, nearDist/farDist), flipped so y grows downward,
// and an identity modelview. The first call of a run logs that the form is
// deprecated.
void ofSetupScreenOrtho(float width, float height, int orientation, bool vFlip, float nearDist, float farDist);

// Drawing state.
void ofSetColor(int gray);
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);
void ofSetColor(const ofColor& color);
void ofSetColor(const ofColor& color, int alpha);
ofColor ofGetColor();
void ofFill();
void ofNoFill();
void ofSetRectMode(ofRectMode mode);

// Blending of the source colour by its alpha (the frame's alpha accumulates
// coverage, so a see-through window shows drawn parts as drawn).
void ofEnableAlphaBlending();
void ofDisableAlphaBlending();

// Shapes in the current colour, filled or outlined. A rectangle's (x, y) is
// its corner or its centre by the rect mode; negative sizes extend left/up.
void ofRect(float x, float y, float w, float h);
void ofCircle(float x, float y, float radius);
void ofLine(float x1, float y1, float x2, float y2);

// Clearing: colour and depth buffers, components 0-255.
void ofClear(float r, float g, float b, float a = 0);
void ofClear(float gray, float alpha = 0);
void ofClear(const ofColor& color);
// Sets the background colour and clears to it now.
void ofBackground(int gray, int alpha = 255);
void ofBackground(int r, int g, int b, int a = 255);
void ofBackground(const ofColor& color);
ofColor ofGetBackground();  // (200, 200, 200, 255) until set
// Whether the window clears with the background colour before every draw.
void ofSetBackgroundAuto(bool autoClear);
bool ofGetBackgroundAuto();

// The top-left corner and size of a rectangle drawn at (x, y) in the
// current rect mode.
ofRectangle ofRectForMode(float x, float y, float w, float h);
