/*
 * Runs the installation's frame loop. Setup builds the window, fonts, sentence images, camera and
 * threaded face tracker, then hands the camera and tracker pointers to the face-part analyzers and
 * the letter drawer. Each update feeds a new camera frame to the tracker and copies its pose;
 * while a face is found, it analyzes the parts and projects their quads through that pose before
 * the letter drawer reads the scores. Calibration starts on its own once a face has stayed for 30
 * updates. Draw layers the camera view, the panels, the letters and a no-face warning, and the
 * mouse handlers drag three panels.
 */
#include "testApp.h"

#include <iostream>

#include "ofxCv.h"

int mainPoint = 0;
double modelviewMatrix[16];
double projectionMatrix[16];
int viewport[4];

void pushFacePose(const ofVec2f& position, float scale, const ofMatrix4x4& rotation) {
  ofPushMatrix();
  ofSetupScreenOrtho(640, 480, OF_ORIENTATION_UNKNOWN, true, -1000, 1000);
  ofScale(1, 1, -1);
  ofTranslate(position.x, position.y, 0);
  ofxCv::applyMatrix(rotation);
  ofScale(scale, scale, scale);
}

// Each vertex goes through gluProject with the matrices current at call time, so this must run
// between pushFacePose and ofPopMatrix. gluProject counts y up from the bottom, hence the flip: a
// winY of 200 in a 1200-high window becomes 1000.
ofMesh getProjectedMesh(const ofMesh& mesh) {
  ofMesh projected = mesh;
  for (ofVec3f& v : projected.getVertices()) {
    glGetDoublev(GL_MODELVIEW_MATRIX, modelviewMatrix);
    glGetDoublev(GL_PROJECTION_MATRIX, projectionMatrix);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double winX, winY, winZ;
    gluProject(v.x, v.y, v.z, modelviewMatrix, projectionMatrix, viewport, &winX, &winY, &winZ);
    v.set(float(winX), ofGetHeight() - float(winY), 0);
  }
  return projected;
}

namespace {

// The camera image is always 640 x 480 on screen, whatever the camera delivers.
const ofVec2f cameraViewSize(640, 480);

// A press grabs a panel when it falls strictly inside it.
void pressPanel(const ofVec2f& pos, const ofVec2f& size, const ofVec2f& mouse, bool& dragging, ofVec2f& last) {
  dragging = ofRectangle(pos.x, pos.y, size.x, size.y).inside(mouse.x, mouse.y);
  if (dragging) last = mouse;
}

// Moving by the pointer's step since the last event keeps the grab point fixed inside the panel.
void dragPanel(bool dragging, const ofVec2f& mouse, ofVec2f& pos, ofVec2f& last) {
  if (!dragging) return;
  pos += mouse - last;
  last = mouse;
}

}  // namespace

void testApp::setup() {
  transparentWindow.afterMainSetup(2);

  ofSetFrameRate(30);
  ofSetVerticalSync(true);
  ofSetFullscreen(true);
  ofEnableAlphaBlending();
  ofSetWindowShape(ofGetWidth(), ofGetHeight());
  // W and H are read after going fullscreen, so every size and position below follows the real
  // screen.
  const int W = ofGetWidth();
  const int H = ofGetHeight();

  calibrationStarted = false;
  foundFrames = 0;

  // 320 is half the 640-pixel camera view, so the view is centred horizontally: W = 1920 puts it
  // at x 640, 100 pixels from the top.
  camViewPos.set(float(W * 0.5 - 320), 100);
  debugFboPos.set(float(W / 12.0), float(H / 15.0));

  debugFbo.allocate(450, 450, GL_RGBA);
  // The debug panel is drawn 450 pixels wide on a 1920-wide screen and in proportion elsewhere: W
  // = 1280 gives 300 x 300.
  float panelSide = W * debugFbo.getWidth() / 1920.0f;
  debugFboDrawSize.set(panelSide, panelSide);

  camViewDragging = false;
  debugFboDragging = false;

  ofSetDataPathRoot("./data/");

  bigFont = new ofTrueTypeFont();
  // Font sizes follow the width too: W = 1920 gives 192 and 32.
  bigFont->loadFont("Batang.ttf", int(W / 10.0), true, true, true, 0.3f, 0);
  smallFont = new ofTrueTypeFont();
  smallFont->loadFont("Batang.ttf", int(W / 60.0), true, true, true, 0.3f, 0);

  imageManager = new kvImageManager();
  imageManager->setup();

  setupCamera();

  tracker = new ofxFaceFitterThreaded();
  tracker->start();

  // The analyzers get the camera and tracker only here, after setupCamera and the tracker's start;
  // until then both pointers are null.
  for (int part = 0; part < kvFacePartsAnalyzer::kNumParts; part++) analyzers[part].setup(part);

  for (kvFacePartsAnalyzer& analyzer : analyzers) {
    analyzer.camera = camera;
    analyzer.tracker = tracker;
  }
  letterDrawer.tracker = tracker;

  letterDrawer.setup(imageManager, camViewPos);

  meterPanelSize.set(400, 200);
  // The 400 x 200 panel leaves 50 pixels to the right edge, and its bottom at H - 250 + 200 = H -
  // 50 leaves 50 below.
  meterPanelPos.set(W - 400 - 50, H - 250);
  meterPanelDragging = false;
}

void testApp::setupCamera() {
  camera = new ofVideoGrabber();
  camera->initGrabber(640, 480);
  for (const ofVideoDevice& device : camera->listDevices()) {
    std::cout << device.id << ": " << device.deviceName;
    if (!device.bAvailable) std::cout << " - unavailable ";
    std::cout << std::endl;
  }
}

void testApp::update() {
  // Copied every update, so dragging the camera view also moves where new letters appear.
  letterDrawer.origin = camViewPos;
  // The found flag of the previous hand-over; the clear itself starts the draw.
  transparentWindow.update(tracker->getFound() ? 0.0f : 0.2f);

  camera->update();
  // The pose and faceFound change only on new camera frames; between them the last values stay.
  if (camera->isFrameNew()) {
    tracker->update(ofxCv::toCv(*camera));
    facePosition = tracker->getPosition();
    faceScale = tracker->getScale();
    faceRotation = tracker->getRotationMatrix();
    faceFound = tracker->getFound();
    if (faceFound) {
      for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.analyze();
      // The quads are projected while the face pose is on the matrix stack, because
      // getProjectedMesh reads the current GL matrices. The pop restores the stack before anything
      // else draws.
      pushFacePose(facePosition, faceScale, faceRotation);
      for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.projectedQuad = getProjectedMesh(analyzer.objectQuad);
      ofPopMatrix();
      for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.calcSobel();
    }
  }

  // The three analyzers calibrate in the same frames, so the first one speaks for all.
  if (analyzers[0].calibrated)
    letterDrawer.update(analyzers[0].score, analyzers[1].score, float(analyzers[2].mouthOpen), analyzers[0].center,
                        analyzers[1].center, analyzers[2].center);
  // Without a face the smoothed scores drop to zero, so a returning face starts its letters from
  // rest.
  if (!tracker->getFound()) letterDrawer.resetLerpPoint();

  // The test comes before the increment, so initParameter runs on the 31st consecutive update with
  // a face (about one second at 30 fps), and only once, since calibrationStarted is never cleared.
  if (tracker->getFound()) {
    if (!calibrationStarted && foundFrames >= 30) {
      for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.initParameter();
      calibrationStarted = true;
    }
    foundFrames++;
  } else {
    foundFrames = 0;
  }
}

void testApp::draw() {
  transparentWindow.draw();
  ofPushMatrix();
  ofTranslate(camViewPos.x, camViewPos.y, 0);
  // The camera view is dimmed to grey while the last new frame had no face.
  if (faceFound)
    ofSetColor(255, 255, 255);
  else
    ofSetColor(100, 100, 100);
  camera->draw(0, 0);
  ofSetColor(255, 255, 255);
  ofPopMatrix();

  ofSetColor(255);
  // The debug panel appears only after the automatic calibration has started.
  if (calibrationStarted) drawDebugPanel();
  drawMeterPanel();
  letterDrawer.draw();

  // This asks the tracker now, so it can differ from faceFound, which changes only on new frames.
  if (!tracker->getFound()) {
    ofPushMatrix();
    ofTranslate(float(ofGetWidth() / 6.0), float(ofGetHeight() / 6.0), 0);
    ofRotate(40);
    ofSetColor(255);
    bigFont->drawString("NO FACE!!!!", 0, 0);
    ofPopMatrix();
  }
}

void testApp::exit() {
  if (tracker) tracker->waitForThread(true);
}

void testApp::drawDebugPanel() {
  // The panel is drawn into the 450 x 450 FBO in its own pixels and then scaled onto the screen to
  // debugFboDrawSize, so its layout stays the same on any screen.
  debugFbo.begin();
  ofClear(0, 0, 0, 0);
  ofSetColor(255, 0, 0, 190);
  ofPushMatrix();
  ofRect(0, 0, debugFbo.getWidth(), debugFbo.getHeight());
  for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.draw();
  ofSetColor(255);
  smallFont->drawString("fps = " + ofToString(ofGetFrameRate()), 10, 400);
  ofPopMatrix();
  debugFbo.end();

  ofPushMatrix();
  ofTranslate(debugFboPos.x, debugFboPos.y, 0);
  debugFbo.draw(0, 0, debugFboDrawSize.x, debugFboDrawSize.y);
  ofPopMatrix();
}

void testApp::drawMeterPanel() {
  ofSetColor(0, 0, 0, 200);
  ofPushMatrix();
  ofTranslate(meterPanelPos.x, meterPanelPos.y, 0);
  ofRect(0, 0, meterPanelSize.x, meterPanelSize.y);
  // The origin moves to the panel's horizontal middle, 20 pixels down; the second eye's bars sit
  // 100 pixels lower.
  ofTranslate(meterPanelSize.x * 0.5f, 20, 0);
  // Bars of 10 pixels from the panel's middle, as wide as their values.
  for (int i = 0; i < 2; i++) {
    const kvFacePartsAnalyzer& eye = analyzers[i];
    if (i == 1) ofTranslate(0, 100, 0);
    ofSetColor(0, 255, 0);
    ofRect(0, 0, eye.dft.spreadScore, 10);
    ofSetColor(0, 255, 255);
    ofRect(0, 10, eye.dft.energyScore, 10);
    ofSetColor(0, 0, 255);
    ofRect(0, 20, float(eye.closure), 10);
    ofSetColor(255, 0, 255);
    // The match score is doubled to widen its bar.
    ofRect(0, 30, 2 * eye.matchScore, 10);
  }
  ofPopMatrix();
}

void testApp::keyPressed(int key) {
  // Space re-runs every analyzer's initParameter at any time, even before the automatic start.
  if (key == ' ') {
    for (kvFacePartsAnalyzer& analyzer : analyzers) analyzer.initParameter();
  } else if (key == OF_KEY_UP) {
    // Up increments mainPoint and prints it; down decrements it without printing.
    mainPoint++;
    std::cout << mainPoint << std::endl;
  } else if (key == OF_KEY_DOWN) {
    mainPoint--;
  }
}

void testApp::mouseMoved(int, int) {}

void testApp::mousePressed(int x, int y, int) {
  const ofVec2f mouse(static_cast<float>(x), static_cast<float>(y));
  // Each panel is tested on its own, so a press where panels overlap grabs all of them and they
  // move together.
  pressPanel(camViewPos, cameraViewSize, mouse, camViewDragging, camViewDragLast);
  pressPanel(debugFboPos, debugFboDrawSize, mouse, debugFboDragging, debugFboDragLast);
  pressPanel(meterPanelPos, meterPanelSize, mouse, meterPanelDragging, meterPanelDragLast);
}

void testApp::mouseDragged(int x, int y, int) {
  const ofVec2f mouse(static_cast<float>(x), static_cast<float>(y));
  dragPanel(camViewDragging, mouse, camViewPos, camViewDragLast);
  dragPanel(debugFboDragging, mouse, debugFboPos, debugFboDragLast);
  dragPanel(meterPanelDragging, mouse, meterPanelPos, meterPanelDragLast);
}

void testApp::mouseReleased(int, int, int) {
  // A release ends every drag, whichever panel was grabbed.
  camViewDragging = false;
  debugFboDragging = false;
  meterPanelDragging = false;
}
