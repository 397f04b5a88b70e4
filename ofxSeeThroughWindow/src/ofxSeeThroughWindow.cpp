/*
 * Makes the window borderless at a stacking level, then clears each frame's colour and depth to
 * black with the alpha last given to update.
 */
#include "ofxSeeThroughWindow.h"

#include "ofGLHeaders.h"
#include "ofGraphics.h"
#include "ofxSeeThroughWindowUtil.h"

void ofxSeeThroughWindow::afterMainSetup(int level) {
  ofSetBackgroundAuto(false);
  removeWindowBarAndTitle(level);
}

void ofxSeeThroughWindow::update(float alpha_) { alpha = alpha_; }

void ofxSeeThroughWindow::draw() {
  glEnable(GL_MULTISAMPLE);
  glClearColor(0, 0, 0, alpha);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  updateView();
}
