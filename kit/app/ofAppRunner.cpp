#include "ofAppRunner.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "ofAppGLFWWindow.h"
#include "ofFileUtils.h"
#include "ofLog.h"
#include "ofMath.h"
#include "ofUtils.h"

namespace {
// The kit's only hold on the application: released at the end of the exit
// callback, when the process ends on the loop's thread.
std::shared_ptr<ofBaseApp> appPtr;
std::thread::id loopThread;
// Never destroyed: the app's destructor may still free GL objects at exit.
ofAppGLFWWindow* windowPtr = nullptr;

constexpr double kMicrosPerSecond = 1e6;
constexpr float kRateSmoothing = 0.1f;  // weight of the newest spacing in the rate estimate
long long targetPeriodMicros = 0;
bool haveLastUpdate = false;
long long lastUpdateMicros = 0;
float frameRate = 0;

// The frame limiter's clock and wait: the system's, unless a test set others.
std::function<long long()> frameClock;
std::function<void(long long)> frameWait;

long long frameNow() { return frameClock ? frameClock() : static_cast<long long>(ofGetSystemTimeMicros()); }

void waitMicros(long long micros) {
  if (frameWait)
    frameWait(micros);
  else
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

volatile std::sig_atomic_t pendingSignal = 0;
bool exiting = false;
bool exitNotified = false;

void notifyExitOnce() {
  if (exitNotified) return;
  exitNotified = true;
  ofNotifyExit();
}

// The app's members may hold GL objects: they are released while the window's
// context is still current on the loop's thread. An exit from another thread
// leaves the app alone, as the loop may still be using it.
void exitCallback() {
  notifyExitOnce();
  if (std::this_thread::get_id() == loopThread) appPtr.reset();
}

// Exiting from inside a handler is unsafe (it may hit a lock the interrupted
// code holds), so the handler only notes the signal and the loop ends the
// process at its next turn. An abort is not caught: it keeps its default end,
// killed by SIGABRT (status 134 in a shell), after the report that preceded it.
void onSignal(int signal) { pendingSignal = signal; }

void exitOnPendingSignal() {
  if (pendingSignal) ofExit(0);
}

void addAppListeners(ofBaseApp* app) {
  ofCoreEvents& events = ofEvents();
  const int order = OF_EVENT_ORDER_APP;
  events.setup.add(app, &ofBaseApp::setup, order);
  events.update.add(app, &ofBaseApp::update, order);
  events.draw.add(app, &ofBaseApp::draw, order);
  events.exit.add(app, &ofBaseApp::exit, order);
  events.windowResized.add(app, &ofBaseApp::windowResized, order);
  events.windowEntered.add(app, &ofBaseApp::windowEntry, order);
  events.keyPressed.add(app, &ofBaseApp::keyPressed, order);
  events.keyReleased.add(app, &ofBaseApp::keyReleased, order);
  events.mouseMoved.add(app, &ofBaseApp::mouseMoved, order);
  events.mouseDragged.add(app, &ofBaseApp::mouseDragged, order);
  events.mousePressed.add(app, &ofBaseApp::mousePressed, order);
  events.mouseReleased.add(app, &ofBaseApp::mouseReleased, order);
  events.fileDragEvent.add(app, &ofBaseApp::dragged, order);
  events.messageEvent.add(app, &ofBaseApp::messageReceived, order);
}
}  // namespace

void ofSetupOpenGL(int width, int height, ofWindowMode mode) {
  delete windowPtr;
  // Null while the new one is made: its constructor may end the process, and
  // exit listeners may still ask for the window.
  windowPtr = nullptr;
  windowPtr = new ofAppGLFWWindow(width, height, mode != OF_WINDOW,
                                  ofWindowHooks{ofNotifyUpdate, exitOnPendingSignal, [](int status) { ofExit(status); }});
}

ofAppGLFWWindow* ofGetWindowPtr() { return windowPtr; }

void ofRunApp(ofBaseApp* app) { ofRunApp(std::shared_ptr<ofBaseApp>(app)); }

void ofRunApp(std::shared_ptr<ofBaseApp> app) {
  // Moved, not copied: this frame is never unwound, so a copy here would keep
  // the app alive past the exit.
  appPtr = std::move(app);
  loopThread = std::this_thread::get_id();
  appPtr->mouseX = 0;
  appPtr->mouseY = 0;
  // The events must outlive the exit callback, so they are made before it
  // is registered (statics go in the reverse order of their making).
  ofEvents();
  std::atexit(exitCallback);
  for (int signal : {SIGTERM, SIGQUIT, SIGINT, SIGHUP}) std::signal(signal, onSignal);
  ofSeedRandom();
  ofResetElapsedTimeCounter();
  ofSetWorkingDirectoryToDefault();
  if (!windowPtr) {
    ofLogFatalError("ofAppRunner") << "ofRunApp(): no window; call ofSetupOpenGL first";
    ofExit(OF_EXIT_FATAL);
  }
  addAppListeners(appPtr.get());
  windowPtr->runAppViaInfiniteLoop();
}

void ofExit(int status) {
  // A second exit (from an exit listener, or a signal during exit) must not
  // run the exit handlers again.
  if (exiting) std::_Exit(status);
  exiting = true;
  // Before std::exit destroys anything static, so that exit listeners can
  // still stop their threads while everything those threads use is alive.
  notifyExitOnce();
  std::exit(status);
}

void ofNotifyUpdate() {
  // A wait may end early (a signal): wait again for the rest of the period.
  if (targetPeriodMicros > 0 && haveLastUpdate) {
    const long long due = lastUpdateMicros + targetPeriodMicros;
    for (long long now = frameNow(); now < due && !pendingSignal; now = frameNow()) waitMicros(due - now);
  }
  const long long now = frameNow();
  if (haveLastUpdate && now > lastUpdateMicros) {
    const float rate = static_cast<float>(kMicrosPerSecond / (now - lastUpdateMicros));
    frameRate = frameRate == 0 ? rate : (1 - kRateSmoothing) * frameRate + kRateSmoothing * rate;
  }
  lastUpdateMicros = now;
  haveLastUpdate = true;
  ofEventArgs args;
  ofEvents().update.notify(args);
}

void ofSetFrameClock(std::function<long long()> nowMicros, std::function<void(long long)> wait) {
  frameClock = std::move(nowMicros);
  frameWait = std::move(wait);
}

void ofSetFrameRate(int targetRate) { targetPeriodMicros = targetRate > 0 ? 1000000 / targetRate : 0; }

float ofGetFrameRate() { return frameRate; }

int ofGetFrameNum() { return windowPtr ? windowPtr->getFrameNum() : 0; }

void ofSetVerticalSync(bool sync) {
  if (windowPtr) windowPtr->setVerticalSync(sync);
}

void ofSetFullscreen(bool fullscreen) {
  if (windowPtr) windowPtr->setFullscreen(fullscreen);
}

void ofSetWindowShape(int width, int height) {
  if (windowPtr) windowPtr->setWindowShape(width, height);
}

int ofGetWidth() { return windowPtr ? windowPtr->getWidth() : 0; }
int ofGetHeight() { return windowPtr ? windowPtr->getHeight() : 0; }
int ofGetWindowWidth() { return ofGetWidth(); }
int ofGetWindowHeight() { return ofGetHeight(); }
int ofGetScreenWidth() { return windowPtr ? windowPtr->getScreenWidth() : 0; }
int ofGetScreenHeight() { return windowPtr ? windowPtr->getScreenHeight() : 0; }
