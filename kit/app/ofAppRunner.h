#pragma once

#include <functional>
#include <memory>

#include "ofBaseApp.h"

class ofAppGLFWWindow;

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

// Creates the window and its GL context (made current) at that size; with
// OF_FULLSCREEN it then covers the primary monitor. Calling it again replaces
// the window. Without an X display it logs an error and ends the process.
void ofSetupOpenGL(int width, int height, ofWindowMode mode);
// The window made by ofSetupOpenGL, or null before it (ofAppGLFWWindow.h).
ofAppGLFWWindow* ofGetWindowPtr();

// Runs the application and never returns: takes the kit's hold on it (the
// exit callback releases it after the exit event), registers that callback and
// the signal handler, seeds the random generator, restarts the elapsed-time
// clock, changes to the executable's folder, registers the app's handlers at
// OF_EVENT_ORDER_APP, fires setup once and then loops over update, draw,
// swap and the window's events. The process ends through ofExit (Escape,
// closing the window, SIGTERM/SIGQUIT/SIGINT/SIGHUP: status 0; no window made
// by ofSetupOpenGL first: OF_EXIT_FATAL, before setup); an abort (a failed
// assertion, std::terminate) keeps its default end, killed by SIGABRT.
void ofRunApp(ofBaseApp* app);
void ofRunApp(std::shared_ptr<ofBaseApp> app);

// Ends the process with that status; the exit event runs first, before any
// static object is destroyed.
[[noreturn]] void ofExit(int status = 0);

// One update of the application: waits for the frame limiter, then fires the
// update event. The window's loop calls it every turn.
void ofNotifyUpdate();

// Frames per second that update is limited to; 0 lifts the limit. Each update
// comes at least 1,000,000 / targetRate microseconds (rounded down) after the
// previous one began.
void ofSetFrameRate(int targetRate);
float ofGetFrameRate();  // running estimate from the spacing of updates
// For tests: while set, the frame limiter reads the time from `nowMicros`
// (monotonic microseconds, any origin) and waits through `wait(micros)`, which
// may return early; empty functions restore the system's clock and sleep.
void ofSetFrameClock(std::function<long long()> nowMicros, std::function<void(long long)> wait);
int ofGetFrameNum();     // frames drawn so far

void ofSetVerticalSync(bool sync);

void ofSetFullscreen(bool fullscreen);
void ofSetWindowShape(int width, int height);

int ofGetWidth();
int ofGetHeight();
int ofGetWindowWidth();
int ofGetWindowHeight();
int ofGetScreenWidth();  // the primary monitor
int ofGetScreenHeight();
