/*
 * Base classes for an application. The two sound interfaces chain their overloads down to a final
 * empty handler. In ofBaseApp, the overloads that take event arguments unpack a kit event and call
 * the plain virtual handler that an app overrides. Overriding any link of a chain takes over from
 * that point; every default end does nothing.
 */
#pragma once

#include "ofEvents.h"

class ofBaseSoundInput {
 public:
  virtual ~ofBaseSoundInput() = default;
  // Drops the device and tick count and calls the three-argument form, which calls audioReceived;
  // overriding any level cuts off the calls below it.
  virtual void audioIn(float* input, int bufferSize, int nChannels, int deviceID, unsigned long long tickCount) {
    (void)deviceID;
    (void)tickCount;
    audioIn(input, bufferSize, nChannels);
  }
  virtual void audioIn(float* input, int bufferSize, int nChannels) { audioReceived(input, bufferSize, nChannels); }
  virtual void audioReceived(float*, int, int) {}
};

class ofBaseSoundOutput {
 public:
  virtual ~ofBaseSoundOutput() = default;
  // The same chain for output, ending at audioRequested.
  virtual void audioOut(float* output, int bufferSize, int nChannels, int deviceID, unsigned long long tickCount) {
    (void)deviceID;
    (void)tickCount;
    audioOut(output, bufferSize, nChannels);
  }
  virtual void audioOut(float* output, int bufferSize, int nChannels) { audioRequested(output, bufferSize, nChannels); }
  virtual void audioRequested(float*, int, int) {}
};

// The application: ofRunApp registers the event forwarders below at
// OF_EVENT_ORDER_APP, and they call the plain handlers. mouseX and mouseY hold
// the last mouse position, set before any mouse handler runs.
class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
 public:
  ofBaseApp() = default;
  ~ofBaseApp() override = default;

  virtual void setup() {}
  virtual void update() {}
  virtual void draw() {}
  virtual void exit() {}

  virtual void windowResized(int, int) {}

  virtual void keyPressed(int) {}
  virtual void keyReleased(int) {}

  virtual void mouseMoved(int, int) {}
  virtual void mouseDragged(int, int, int) {}
  virtual void mousePressed(int, int, int) {}
  virtual void mouseReleased(int, int, int) {}

  virtual void dragEvent(ofDragInfo) {}
  virtual void gotMessage(ofMessage) {}
  virtual void windowEntry(int) {}

  // The events call these overloads. An app that overrides one of them bypasses the matching plain
  // handler unless it calls that handler itself.
  virtual void setup(ofEventArgs&) { setup(); }
  virtual void update(ofEventArgs&) { update(); }
  virtual void draw(ofEventArgs&) { draw(); }
  virtual void exit(ofEventArgs&) { exit(); }
  virtual void windowResized(ofResizeEventArgs& resize) { windowResized(resize.width, resize.height); }
  virtual void keyPressed(ofKeyEventArgs& key) { keyPressed(key.key); }
  virtual void keyReleased(ofKeyEventArgs& key) { keyReleased(key.key); }
  // The members are set before the handler runs, so the arguments and mouseX and mouseY hold the
  // same values.
  virtual void mouseMoved(ofMouseEventArgs& mouse) {
    setMouse(mouse);
    mouseMoved(mouseX, mouseY);
  }
  virtual void mouseDragged(ofMouseEventArgs& mouse) {
    setMouse(mouse);
    mouseDragged(mouseX, mouseY, mouse.button);
  }
  virtual void mousePressed(ofMouseEventArgs& mouse) {
    setMouse(mouse);
    mousePressed(mouseX, mouseY, mouse.button);
  }
  virtual void mouseReleased(ofMouseEventArgs& mouse) {
    setMouse(mouse);
    mouseReleased(mouseX, mouseY, mouse.button);
  }
  virtual void windowEntry(ofEntryEventArgs& entry) { windowEntry(entry.state); }
  // The event's drag and message objects reach dragEvent and gotMessage by value.
  virtual void dragged(ofDragInfo& drag) { dragEvent(drag); }
  virtual void messageReceived(ofMessage& message) { gotMessage(message); }

  // Also set to zero by ofRunApp before the loop starts.
  int mouseX = 0, mouseY = 0;

 private:
  // Truncates toward zero: an x of 12.7 becomes 12.
  void setMouse(const ofMouseEventArgs& mouse) {
    mouseX = static_cast<int>(mouse.x);
    mouseY = static_cast<int>(mouse.y);
  }
};
