#pragma once

#include "kvFacePartsAnalyzer.h"
#include "kvImageManager.h"
#include "kvLetterDrawer.h"
#include "ofMain.h"
#include "ofxFaceFitterThreaded.h"
#include "ofxSeeThroughWindow.h"

// Debug counter moved by the arrow keys.
extern int mainPoint;

// Scratch storage for the GL state that getProjectedMesh reads.
extern double modelviewMatrix[16];
extern double projectionMatrix[16];
extern int viewport[4];

// Pushes the matrix and sets up the face pose: the orthographic screen
// projection over the viewport, then position (camera-image pixels), rotation
// and scale. Under it getProjectedMesh maps an object-space point X to
// (x + s (R X).x, y + s (R X).y, 0) as long as the viewport covers the whole
// window. The first call of a run logs the kit's two deprecation lines. Pair
// with ofPopMatrix.
void pushFacePose(const ofVec2f& position, float scale, const ofMatrix4x4& rotation);

// A copy of `mesh` (mode, colours, normals, texture coordinates and indices
// unchanged) whose vertices are projected through the current GL matrices and
// viewport into window pixels, y from the top (ofGetHeight), depth 0.
ofMesh getProjectedMesh(const ofMesh& mesh);

// The installation's application object. Created value-initialised by main, so
// every member that nothing sets starts at zero, false or null. Everything here
// runs on the main thread; the fit runs on the tracker's worker, and update
// reads its results through the tracker's own lock.
class testApp : public ofBaseApp {
 public:
  ~testApp() override = default;  // the heap objects made by setup live until the process ends

  void setup() override;
  void update() override;
  void draw() override;
  // On the kit's exit path: stops the tracker's worker, which would otherwise
  // still be fitting while the process tears down what it uses.
  void exit() override;

  void keyPressed(int key) override;
  void mouseMoved(int x, int y) override;
  void mouseDragged(int x, int y, int button) override;
  void mousePressed(int x, int y, int button) override;
  void mouseReleased(int x, int y, int button) override;

  void setupCamera();

  ofVideoGrabber* camera = nullptr;
  ofxFaceFitterThreaded* tracker = nullptr;
  kvFacePartsAnalyzer analyzers[kvFacePartsAnalyzer::kNumParts];  // eye on 36-39, eye on 42-45, mouth on 48-54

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

  kvLetterDrawer letterDrawer;
  kvImageManager* imageManager = nullptr;
  bool faceFound = false;  // the tracker's answer to the last new camera frame
  ofxSeeThroughWindow transparentWindow;
  ofTrueTypeFont* bigFont = nullptr;
  ofTrueTypeFont* smallFont = nullptr;
  bool calibrationStarted = false;  // the automatic start has run; never cleared
  int foundFrames = 0;              // consecutive updates with a face

 private:
  void drawDebugPanel();
  void drawMeterPanel();
};
