/*
 * Turns raw window callbacks into typed argument objects and sends each one to its event in the
 * one shared ofCoreEvents. Each ofNotify function builds its arguments on the stack, fills in the
 * type, coordinates, key or size, and calls notify on the matching event, which calls its
 * listeners in priority order. The arguments are passed by reference, so a listener that changes
 * them changes what later listeners see.
 */
#include "ofEvents.h"

namespace {
// Mouse positions arrive as integer window pixels and are stored as floats to match the argument
// fields.
ofMouseEventArgs mouseArgs(ofMouseEventArgs::Type type, int x, int y, int button) {
  ofMouseEventArgs args;
  args.type = type;
  args.x = static_cast<float>(x);
  args.y = static_cast<float>(y);
  args.button = button;
  return args;
}

ofKeyEventArgs keyArgs(ofKeyEventArgs::Type type, int key) {
  ofKeyEventArgs args;
  args.type = type;
  args.key = key;
  return args;
}
}  // namespace

ofCoreEvents& ofEvents() {
  // Never destroyed: listeners that live until the process ends (the
  // application and what it holds) still unregister from their destructors,
  // which run after every function-local static is gone.
  static ofCoreEvents* events = new ofCoreEvents;
  return *events;
}

void ofNotifySetup() {
  ofEventArgs args;
  ofEvents().setup.notify(args);
}

void ofNotifyDraw() {
  ofEventArgs args;
  ofEvents().draw.notify(args);
}

void ofNotifyExit() {
  ofEventArgs args;
  ofEvents().exit.notify(args);
}

void ofNotifyKeyPressed(int key) {
  ofKeyEventArgs args = keyArgs(ofKeyEventArgs::Pressed, key);
  ofEvents().keyPressed.notify(args);
}

void ofNotifyKeyReleased(int key) {
  ofKeyEventArgs args = keyArgs(ofKeyEventArgs::Released, key);
  ofEvents().keyReleased.notify(args);
}

void ofNotifyMousePressed(int x, int y, int button) {
  ofMouseEventArgs args = mouseArgs(ofMouseEventArgs::Pressed, x, y, button);
  ofEvents().mousePressed.notify(args);
}

void ofNotifyMouseReleased(int x, int y, int button) {
  ofMouseEventArgs args = mouseArgs(ofMouseEventArgs::Released, x, y, button);
  ofEvents().mouseReleased.notify(args);
}

void ofNotifyMouseDragged(int x, int y, int button) {
  ofMouseEventArgs args = mouseArgs(ofMouseEventArgs::Dragged, x, y, button);
  ofEvents().mouseDragged.notify(args);
}

void ofNotifyMouseMoved(int x, int y) {
  // A move has no button, so button is 0, the same value as OF_MOUSE_BUTTON_LEFT; listeners must
  // tell a move from a press by the type field or the event, not by the button.
  ofMouseEventArgs args = mouseArgs(ofMouseEventArgs::Moved, x, y, 0);
  ofEvents().mouseMoved.notify(args);
}

void ofNotifyWindowResized(int width, int height) {
  ofResizeEventArgs args;
  args.width = width;
  args.height = height;
  ofEvents().windowResized.notify(args);
}

void ofNotifyWindowEntry(int state) {
  ofEntryEventArgs args;
  args.state = state;
  ofEvents().windowEntered.notify(args);
}
