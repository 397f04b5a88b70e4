#pragma once

// Makes the kit's window see-through once, then clears every frame to black
// with a chosen alpha, so whatever is not drawn lets the desktop show through.
// The alpha is chosen in the update; the clear happens where drawing starts.
class ofxSeeThroughWindow {
 public:
  // Turns the kit's background clearing off; `level` 1 puts the window below
  // every other, 0 above every other, anything else at the normal level.
  void afterMainSetup(int level);
  // The alpha of this frame's clear; no GL call, so the update never waits
  // for the previous frame's drawing.
  void update(float alpha);
  // Clears colour and depth to (0, 0, 0, alpha of the last update, 0 before
  // any); call first in the frame's draw.
  void draw();

 private:
  float alpha = 0;
};
