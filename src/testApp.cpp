#include "testApp.h"

#include <iostream>

int mainPoint = 0;
double modelviewMatrix[16];
double projectionMatrix[16];
int viewport[4];

void pushFacePose(const ofVec2f& position, float scale, const ofMatrix4x4& rotation) {
  ofPushMatrix();
  ofSetupScreenOrtho(640, 480, OF_ORIENTATION_UNKNOWN, true, -1000, 1000);
  ofScale(1, 1, -1);
  ofTranslate(position.x, position.y, 0);
  ofMultMatrix(rotation);
  ofScale(scale, scale, scale);
}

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
  const int W = ofGetWidth();
  const int H = ofGetHeight();

  calibrationStarted = false;
  foundFrames = 0;

  camViewPos.set(float(W * 0.5 - 320), 100);
  debugFboPos.set(float(W / 12.0), float(H / 15.0));

  debugFbo.allocate(450, 450, GL_RGBA);
  float panelSide = W * debugFbo.getWidth() / 1920.0f;
  debugFboDrawSize.set(panelSide, panelSide);

  camViewDragging = false;
  debugFboDragging = false;

  ofSetDataPathRoot("./data/");

  bigFont = new ofTrueTypeFont();
  bigFont->loadFont("Batang.ttf", int(W / 10.0), true, true, true, 0.3f, 0);
  smallFont = new ofTrueTypeFont();
  smallFont->loadFont("Batang.ttf", int(W / 60.0), true, true, true, 0.3f, 0);

  setupCamera();

  meterPanelSize.set(400, 200);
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
  // Until the tracker takes part there is never a face, so the veil stays on.
  transparentWindow.update(0.2f);
  camera->update();
}

void testApp::draw() {
  ofPushMatrix();
  ofTranslate(camViewPos.x, camViewPos.y, 0);
  if (faceFound)
    ofSetColor(255, 255, 255);
  else
    ofSetColor(100, 100, 100);
  camera->draw(0, 0);
  ofSetColor(255, 255, 255);
  ofPopMatrix();

  ofSetColor(255);
}

void testApp::keyPressed(int key) {
  if (key == OF_KEY_UP) {
    mainPoint++;
    std::cout << mainPoint << std::endl;
  } else if (key == OF_KEY_DOWN) {
    mainPoint--;
  }
}

void testApp::mouseMoved(int, int) {}

void testApp::mousePressed(int x, int y, int) {
  const ofVec2f mouse(static_cast<float>(x), static_cast<float>(y));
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
  camViewDragging = false;
  debugFboDragging = false;
  meterPanelDragging = false;
}
