#pragma once

#include "ofColor.h"
#include "ofGLHeaders.h"
#include "ofScreen.h"
#include "ofMatrix4x4.h"
#include "ofRectangle.h"
#include "ofVec3f.h"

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

// Drawing state.
void ofSetColor(int gray);
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);
void ofSetColor(const ofColor& color);
void ofSetColor(const ofColor& color, int alpha);
ofColor ofGetColor();
void ofFill();
void ofNoFill();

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

