#pragma once

// Makes the kit's window see-through once, then clears every frame to black
// with a chosen alpha, so whatever is not drawn lets the desktop show through.
class ofxSeeThroughWindow {
 public:
  // Turns the kit's background clearing off; `level` 1 puts the window below
  // every other, 0 above every other, anything else at the normal level.
  void afterMainSetup(int level);
  // Clears colour and depth to (0, 0, 0, alpha); call before drawing a frame.
  void update(float alpha);
};
