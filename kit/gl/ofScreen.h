// The screen set-up and the rect mode: the drawing state that the frame
// buffers and textures need, below the drawing calls of ofGraphics.
#pragma once

#include "ofRectangle.h"

enum ofRectMode { OF_RECTMODE_CORNER = 0, OF_RECTMODE_CENTER = 1 };

enum ofOrientation {
  OF_ORIENTATION_DEFAULT = 1,
  OF_ORIENTATION_180 = 2,
  OF_ORIENTATION_90_LEFT = 3,
  OF_ORIENTATION_90_RIGHT = 4,
  OF_ORIENTATION_UNKNOWN = 5,
};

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

void ofSetRectMode(ofRectMode mode);
// The top-left corner and size of a rectangle drawn at (x, y) in the
// current rect mode.
ofRectangle ofRectForMode(float x, float y, float w, float h);
