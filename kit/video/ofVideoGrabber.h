#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofPixels.h"
#include "ofTexture.h"
#include "ofV4L2Device.h"

// Frames from somewhere other than a camera (tests, recorded input). A grabber
// with a source never touches a device.
class ofVideoFrameSource {
 public:
  virtual ~ofVideoFrameSource() = default;
  // Called by initGrabber with the asked size; false makes initGrabber fail.
  virtual bool setup(int width, int height);
  // Writes the next frame (any size; 1, 3 or 4 channels) and answers true, or
  // answers false when no new frame is ready.
  virtual bool nextFrame(ofPixels& frame) = 0;
  // What a grabber using this source reports from listDevices().
  virtual std::vector<ofVideoDevice> listDevices() const;
};

// The source every grabber initialised afterwards uses unless it was given its
// own; null goes back to the camera.
void ofSetDefaultVideoFrameSource(std::shared_ptr<ofVideoFrameSource> source);

// Fits a frame of 1 (grey), 3 (RGB) or 4 (RGBA) channels to `dst`, an
// allocated RGB image of the wanted size: scaled to cover it, centred, cropped,
// each pixel the source pixel under its centre (the first of two on a border).
void ofFitVideoFrame(const unsigned char* src, int width, int height, int channels, std::size_t bytesPerLine,
                     ofPixels& dst);

// The camera: V4L2 capture through libv4l2 (any format the camera offers comes
// as RGB24), its newest frame as 8-bit RGB pixels at the asked size and as a
// texture, taken in update(). A camera that is missing, busy, not ours to read
// or unplugged is reported in one line on standard error; the grabber keeps
// its last frame and tries to open the device again every two seconds.
//
// Threads: every public call is the owner's (the main thread). With a device,
// a camera thread started by initGrabber and joined by close() opens the
// device, waits for frames and hands each newest one over: it takes every
// buffer as soon as the driver has filled it (giving back all but the newest
// when several are done) and leaves it in one hand-over slot that the next
// frame replaces, so update() gets the newest frame, never a queued one.
class ofVideoGrabber {
 public:
  ofVideoGrabber() = default;
  ~ofVideoGrabber();
  ofVideoGrabber(const ofVideoGrabber&) = delete;
  ofVideoGrabber& operator=(const ofVideoGrabber&) = delete;

  std::vector<ofVideoDevice> listDevices() const;
  void setDeviceID(int id);
  void setFrameSource(std::shared_ptr<ofVideoFrameSource> source);
  // Before initGrabber: the calls the camera makes (null: libv4l2) and the
  // pause between attempts to open a device that failed (2000 ms).
  void setDeviceCalls(std::shared_ptr<ofV4L2Calls> calls);
  void setRetryInterval(int milliseconds);

  // With a frame source: false when the size is not positive or the source
  // refuses it. With a camera: false when the size is not positive (nothing
  // else happens), or when the camera did not open now; the grabber then
  // stays initialised, black, and keeps trying.
  bool initGrabber(int w, int h);
  bool isInitialized() const;
  void update();
  bool isFrameNew() const;
  // A frame has come since initGrabber: the pixels are no longer the black ones.
  bool hasFrame() const;
  void close();

  ofPixels& getPixelsRef();
  unsigned char* getPixels();
  // The newest frame's texture, uploaded here (or by draw) rather than in
  // update, so that update makes no GL call.
  ofTexture& getTextureReference();

  // Nothing is drawn before the first frame.
  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

  float getWidth() const;
  float getHeight() const;

 private:
  bool grabFromSource();
  bool takeHandedFrame();
  // Camera thread: streams until stopped (true) or until the device fails
  // (false; its problem() says why).
  bool stream();
  void cameraLoop(std::string reported);
  // Tells the device's state unless it is the one told last (`reported`, empty
  // for a working camera): its problem after a call that failed (`working`
  // false), that it is back after one that worked.
  void report(bool working, std::string& reported) const;
  bool stopWait(int milliseconds);

  // Owner's: set before initGrabber, read by the camera thread while it runs.
  int deviceID = 0;
  int retryInterval = 2000;
  std::string devicePath;
  std::shared_ptr<ofVideoFrameSource> source;  // set by setFrameSource
  std::shared_ptr<ofVideoFrameSource> active;  // the one initGrabber chose

  // Camera thread's while it runs (initGrabber makes the first open), else the
  // owner's, who sets its calls before initGrabber; its isOpen() is anyone's,
  // for listDevices: the busy device is ours.
  ofV4L2Device device;
  ofPixels fitted;  // the newest frame at the asked size, before the hand-over

  std::thread cameraThread;
  // handoverMutex guards the hand-over frame, its freshness and the stop
  // request; stopSignal wakes the camera thread's pause between attempts.
  std::mutex handoverMutex;
  std::condition_variable stopSignal;
  ofPixels handover;
  bool handoverFresh = false;
  bool stopRequested = false;

  // Owner's.
  bool initialized = false;
  bool frameNew = false;
  bool anyFrame = false;
  bool textureStale = false;  // pixels newer than the texture
  int width = 0;
  int height = 0;
  ofPixels pixels;
  ofPixels staging;  // a frame source's frame at its own size
  ofTexture texture;
};
