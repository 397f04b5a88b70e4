#pragma once

#include "ofMain.h"
#include "ofxSeeThroughWindow.h"

// Debug counter moved by the arrow keys.
extern int mainPoint;

// The installation's application object. Created value-initialised by main, so
// every member that nothing sets starts at zero, false or null.
class testApp : public ofBaseApp {
 public:
  ~testApp() override = default;  // the heap objects made by setup live until the process ends

  void setup() override;
  void update() override;
  void draw() override;

  void keyPressed(int key) override;
  void mouseMoved(int x, int y) override;
  void mouseDragged(int x, int y, int button) override;
  void mousePressed(int x, int y, int button) override;
  void mouseReleased(int x, int y, int button) override;

  void setupCamera();

  ofVideoGrabber* camera = nullptr;

  ofVec2f camViewPos;
  ofVec2f camViewDragLast;
  ofVec2f meterPanelPos;
  ofVec2f meterPanelDragLast;
  ofVec2f meterPanelSize;
  ofVec2f debugFboPos;
  ofVec2f debugFboDragLast;
  ofVec2f debugFboDrawSize;
  bool camViewDragging = false;
  bool debugFboDragging = false;
  bool meterPanelDragging = false;
  ofFbo debugFbo;

  ofVec2f facePosition;
  float faceScale = 0;
  ofMatrix4x4 faceRotation;  // identity

  bool faceFound = false;
  ofxSeeThroughWindow transparentWindow;
  ofTrueTypeFont* bigFont = nullptr;
  ofTrueTypeFont* smallFont = nullptr;
  bool calibrationStarted = false;
  int foundFrames = 0;
};
