#pragma once

// Both act on the window of the current GL context, and do nothing without one.

// Borderless, with the framebuffer's alpha reaching the screen, at the
// stacking level of ofxSeeThroughWindow::afterMainSetup.
void removeWindowBarAndTitle(int level);
// Fills the view with transparent black where the window system needs it.
void updateView();
