/*
 * Runs the grabber in one of two modes that initGrabber chooses: a frame source asked on the
 * owner's thread, or a camera read by a background thread. The camera thread opens, streams from,
 * closes and reopens the device, fits each newest frame into fitted and swaps it into the
 * hand-over slot under handoverMutex. update() copies the slot into pixels only when it is fresh.
 * ofFitVideoFrame crops and scales for both modes. close() sets the stop request, wakes the thread
 * and joins it before anything is torn down.
 */
#include "ofVideoGrabber.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ofLog.h"

namespace {

// A function-local static, built on first use.
std::shared_ptr<ofVideoFrameSource>& defaultSource() {
  static std::shared_ptr<ofVideoFrameSource> source;
  return source;
}

// The longest a stop request waits for the camera thread to see it.
const int kStopCheckMs = 100;

}  // namespace

// By default a source accepts any size.
bool ofVideoFrameSource::setup(int, int) { return true; }

std::vector<ofVideoDevice> ofVideoFrameSource::listDevices() const { return {}; }

void ofSetDefaultVideoFrameSource(std::shared_ptr<ofVideoFrameSource> source) { defaultSource() = std::move(source); }

void ofFitVideoFrame(const unsigned char* src, int width, int height, int channels, std::size_t bytesPerLine,
                     ofPixels& dst) {
  const int w = dst.getWidth(), h = dst.getHeight();
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0) return;
  // Wraps src without copying; bytesPerLine is the row step, so padded rows are read correctly.
  const cv::Mat frame(height, width, CV_8UC(channels), const_cast<unsigned char*>(src), bytesPerLine);
  // Writes straight into dst's buffer, so dst must already be allocated as RGB at its size.
  cv::Mat fitted(h, w, CV_8UC3, dst.getPixels());
  // Cover: the smaller of the two ratios decides, so no border stays empty;
  // the centred part of the frame that fills the target is scaled to it,
  // each target pixel taking the source pixel under its centre.
  const double scale = std::min((double)width / w, (double)height / h);
  // For 1920 x 1080 into 640 x 480, scale is min(3, 2.25) = 2.25, so the cut is 1440 x 1080
  // starting at x = 240; the clamp keeps the cut within the frame and at least 1 pixel.
  const int cutWidth = std::clamp((int)std::lround(w * scale), 1, width);
  const int cutHeight = std::clamp((int)std::lround(h * scale), 1, height);
  const cv::Mat cut = frame(cv::Rect((width - cutWidth) / 2, (height - cutHeight) / 2, cutWidth, cutHeight));
  // Three channels scale straight into dst; one or four go through a temporary that cvtColor then
  // converts into dst.
  cv::Mat scaled = channels == 3 ? fitted : cv::Mat();
  // An equal size is copied without resampling.
  if (cut.size() == fitted.size())
    cut.copyTo(scaled);
  else
    cv::resize(cut, scaled, fitted.size(), 0, 0, cv::INTER_NEAREST_EXACT);
  if (channels == 1) cv::cvtColor(scaled, fitted, cv::COLOR_GRAY2RGB);
  if (channels == 4) cv::cvtColor(scaled, fitted, cv::COLOR_RGBA2RGB);
}

ofVideoGrabber::~ofVideoGrabber() { close(); }

std::vector<ofVideoDevice> ofVideoGrabber::listDevices() const {
  // The running source comes first, then the one set, then the default; with none of them, the
  // camera devices are listed.
  std::shared_ptr<ofVideoFrameSource> s = active ? active : source ? source : defaultSource();
  if (s) return s->listDevices();
  std::vector<ofVideoDevice> devices = ofListVideoDevices();
  // Our own open stream makes the device look busy; it is ours to use.
  for (ofVideoDevice& listed : devices)
    if (device.isOpen() && listed.id == deviceID) listed.bAvailable = true;
  return devices;
}

void ofVideoGrabber::setDeviceID(int id) { deviceID = id; }

void ofVideoGrabber::setFrameSource(std::shared_ptr<ofVideoFrameSource> s) { source = std::move(s); }

void ofVideoGrabber::setDeviceCalls(std::shared_ptr<ofV4L2Calls> c) { device.setCalls(std::move(c)); }

// At least 1 ms, so the retry pause never becomes zero or negative.
void ofVideoGrabber::setRetryInterval(int milliseconds) { retryInterval = std::max(1, milliseconds); }

bool ofVideoGrabber::initGrabber(int w, int h) {
  // A second call stops the running thread and starts again from scratch.
  close();
  if (w <= 0 || h <= 0) {
    ofLogError("ofVideoGrabber") << "initGrabber(): invalid size " << w << " x " << h;
    return false;
  }
  std::shared_ptr<ofVideoFrameSource> s = source ? source : defaultSource();
  if (s && !s->setup(w, h)) {
    ofLogError("ofVideoGrabber") << "initGrabber(): the frame source refused " << w << " x " << h;
    return false;
  }
  active = s;
  width = w;
  height = h;
  pixels.allocate(w, h, 3);  // black until the first frame
  initialized = true;
  // A source needs no thread: update() asks it directly.
  if (active) return true;

  // The first attempt is made here, so that its result is the answer; the
  // camera thread makes the later ones.
  devicePath = ofVideoDevicePath(deviceID);
  fitted.allocate(w, h, 3);
  handover.allocate(w, h, 3);
  // stopRequested is still true from the close() that ran above, and would otherwise end the new
  // thread at once.
  handoverFresh = stopRequested = false;
  std::string reported;
  const bool opened = device.open(devicePath, width, height);
  // The first problem is told here; passing reported on keeps the thread from telling it again.
  report(opened, reported);
  // Started even when the open failed, so that the thread keeps retrying.
  cameraThread = std::thread(&ofVideoGrabber::cameraLoop, this, reported);
  return opened;
}

void ofVideoGrabber::report(bool working, std::string& reported) const {
  const std::string problem = working ? "" : device.problem();
  if (problem == reported) return;  // a lasting problem is told once
  if (problem.empty())
    ofLogNotice("ofVideoGrabber") << devicePath << ": the camera is back";
  else
    ofLogError("ofVideoGrabber") << devicePath << ": " << problem << " (trying again every " << retryInterval / 1000.0
                                 << " s)";
  reported = problem;
}

bool ofVideoGrabber::stopWait(int milliseconds) {
  std::unique_lock<std::mutex> hold(handoverMutex);
  // The predicate catches a stop made before the wait and ignores spurious wake-ups; true means
  // stop.
  return stopSignal.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return stopRequested; });
}

void ofVideoGrabber::cameraLoop(std::string reported) {
  for (;;) {
    if (device.isOpen()) {
      const bool stopped = stream();
      device.close();
      if (stopped) return;
      report(false, reported);
      // An unplugged camera's device file is gone until it is back: that is told.
      if (device.problem() == ofV4L2Device::kUnplugged) reported = ofV4L2Device::kMissing;
    }
    // Also the pause after a failed open, so attempts come every retryInterval.
    if (stopWait(retryInterval)) return;
    report(device.open(devicePath, width, height), reported);
  }
}

bool ofVideoGrabber::stream() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(handoverMutex);
      // Checked once per round; takeNewest waits at most kStopCheckMs, which bounds how long
      // close() waits.
      if (stopRequested) return true;
    }
    ofV4L2Device::Frame frame;
    if (!device.takeNewest(kStopCheckMs, frame)) return false;
    if (!frame.data) continue;
    // Fitted outside the lock, so the owner's update() is not blocked during the resize.
    ofFitVideoFrame(frame.data, frame.width, frame.height, ofV4L2Device::kChannels, frame.bytesPerLine, fitted);
    {
      std::lock_guard<std::mutex> hold(handoverMutex);
      // A swap instead of a copy: both buffers have the same size, and fitted reuses the old
      // slot's memory.
      std::swap(fitted, handover);
      handoverFresh = true;
    }
    // Given back only after fitting, since frame.data points into the mapped buffer.
    if (!device.giveBack()) return false;
  }
}

bool ofVideoGrabber::takeHandedFrame() {
  std::lock_guard<std::mutex> hold(handoverMutex);
  if (!handoverFresh) return false;
  // Both buffers were allocated at w x h x 3, so the sizes match.
  std::copy_n(handover.getPixels(), handover.size(), pixels.getPixels());
  handoverFresh = false;
  return true;
}

bool ofVideoGrabber::grabFromSource() {
  if (!active->nextFrame(staging)) return false;
  // ofPixels holds 1, 3 or 4 channels once allocated; any other count leaves it empty.
  if (!staging.isAllocated()) {
    ofLogError("ofVideoGrabber") << "update(): the frame source gave an empty frame";
    return false;
  }
  const int channels = staging.getNumChannels();
  // The rows are taken as packed, width times channels bytes each.
  ofFitVideoFrame(staging.getPixels(), staging.getWidth(), staging.getHeight(), channels,
                  (std::size_t)staging.getWidth() * channels, pixels);
  return true;
}

void ofVideoGrabber::update() {
  frameNew = false;
  if (!initialized) return;
  // A source is asked on this thread; the camera's frame comes from the hand-over slot.
  frameNew = active ? grabFromSource() : takeHandedFrame();
  if (!frameNew) return;
  textureStale = true;
  anyFrame = true;
}

bool ofVideoGrabber::isInitialized() const { return initialized; }

bool ofVideoGrabber::isFrameNew() const { return frameNew; }

bool ofVideoGrabber::hasFrame() const { return anyFrame; }

void ofVideoGrabber::close() {
  if (cameraThread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(handoverMutex);
      // Set under the mutex so that stopWait's predicate cannot miss it between its check and its
      // wait.
      stopRequested = true;
    }
    stopSignal.notify_all();
    // Joined before device.close, since the thread owns the device while it runs.
    cameraThread.join();
  }
  device.close();
  active.reset();
  initialized = false;
  frameNew = false;
  anyFrame = false;
  textureStale = false;
  width = height = 0;
}

ofPixels& ofVideoGrabber::getPixelsRef() { return pixels; }

unsigned char* ofVideoGrabber::getPixels() { return pixels.getPixels(); }

ofTexture& ofVideoGrabber::getTextureReference() {
  // Uploaded only on the owner's thread and only when pixels changed.
  if (textureStale) texture.loadData(pixels);
  textureStale = false;
  return texture;
}

void ofVideoGrabber::draw(float x, float y) { draw(x, y, (float)width, (float)height); }

void ofVideoGrabber::draw(float x, float y, float w, float h) {
  if (anyFrame) getTextureReference().draw(x, y, w, h);
}

float ofVideoGrabber::getWidth() const { return (float)width; }

float ofVideoGrabber::getHeight() const { return (float)height; }
