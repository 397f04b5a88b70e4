#include "ofVideoGrabber.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ofLog.h"

namespace {

std::shared_ptr<ofVideoFrameSource>& defaultSource() {
  static std::shared_ptr<ofVideoFrameSource> source;
  return source;
}

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

std::string videoPath(const std::string& folder, int id) { return folder + "/video" + std::to_string(id); }

// The capabilities of the opened node itself, not of the whole driver.
unsigned int nodeCaps(const v4l2_capability& cap) {
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Freeing no buffers is refused only when another file handle owns the
// stream, which is how a busy device shows without disturbing it.
bool deviceBusy(int fd) {
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  return xioctl(fd, VIDIOC_REQBUFS, &req) == -1 && errno == EBUSY;
}

// Why a device cannot be used, in words that say what to do.
std::string openProblem(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no camera there: plug one in";
    case EACCES:
    case EPERM:
      return "this user may not open the camera: add yourself to the video group "
             "(sudo usermod -aG video $USER) and log in again";
    case EBUSY:
      return "the camera is busy: another program is using it, close that program";
    case ENOTTY:
    case EISDIR:
      return "not a video capture device: check which /dev/video* is the camera";
    default:
      return std::string("cannot open the camera: ") + std::strerror(error);
  }
}

const char* const kUnplugged = "the camera was unplugged: plug it in again; the last frame stays until it is back";

std::string lostProblem(int error) {
  if (error == ENODEV || error == ENXIO || error == EIO) return kUnplugged;
  return std::string("the camera stopped delivering frames (") + std::strerror(error) + ")";
}

v4l2_buffer mmapBuffer() {
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  return buf;
}

}  // namespace

bool ofVideoFrameSource::setup(int, int) { return true; }

std::vector<ofVideoDevice> ofVideoFrameSource::listDevices() const { return {}; }

void ofSetDefaultVideoFrameSource(std::shared_ptr<ofVideoFrameSource> source) { defaultSource() = std::move(source); }

std::vector<ofVideoDevice> ofListVideoDevices(const std::string& folder) {
  std::vector<int> ids;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
      char* end = nullptr;
      long id = std::strtol(name + 5, &end, 10);
      if (*end == '\0' && id >= 0 && id < 1 << 20) ids.push_back((int)id);
    }
    closedir(dir);
  }
  std::sort(ids.begin(), ids.end());

  std::vector<ofVideoDevice> devices;
  for (int id : ids) {
    std::string path = videoPath(folder, id);
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd == -1) continue;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && (nodeCaps(cap) & V4L2_CAP_VIDEO_CAPTURE)) {
      ofVideoDevice device;
      device.id = id;
      device.deviceName = std::string((const char*)cap.card, strnlen((const char*)cap.card, sizeof cap.card));
      device.hardwareName = path;
      device.bAvailable = !deviceBusy(fd);
      devices.push_back(device);
    }
    ::close(fd);
  }
  return devices;
}

void ofFitVideoFrame(const unsigned char* src, int width, int height, int channels, std::size_t bytesPerLine,
                     ofPixels& dst) {
  const int w = dst.getWidth(), h = dst.getHeight();
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0) return;
  const cv::Mat frame(height, width, CV_8UC(channels), const_cast<unsigned char*>(src), bytesPerLine);
  cv::Mat fitted(h, w, CV_8UC3, dst.getPixels());
  // Cover: the smaller of the two ratios decides, so no border stays empty;
  // the centred part of the frame that fills the target is scaled to it,
  // each target pixel taking the source pixel under its centre.
  const double scale = std::min((double)width / w, (double)height / h);
  const int cutWidth = std::clamp((int)std::lround(w * scale), 1, width);
  const int cutHeight = std::clamp((int)std::lround(h * scale), 1, height);
  const cv::Mat cut = frame(cv::Rect((width - cutWidth) / 2, (height - cutHeight) / 2, cutWidth, cutHeight));
  cv::Mat scaled = channels == 3 ? fitted : cv::Mat();
  if (cut.size() == fitted.size())
    cut.copyTo(scaled);
  else
    cv::resize(cut, scaled, fitted.size(), 0, 0, cv::INTER_NEAREST_EXACT);
  if (channels == 1) cv::cvtColor(scaled, fitted, cv::COLOR_GRAY2RGB);
  if (channels == 4) cv::cvtColor(scaled, fitted, cv::COLOR_RGBA2RGB);
}

int ofV4L2Calls::open(const std::string& path) {
  // libv4l2 prints its own complaints; the grabber reports in one line instead.
  static FILE* quiet = v4l2_log_file = std::fopen("/dev/null", "w");
  (void)quiet;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return -1;
  // What is no V4L2 device is refused here, before libv4l2 would complain of it.
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1 || v4l2_fd_open(fd, 0) == -1) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int ofV4L2Calls::ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = v4l2_ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

void* ofV4L2Calls::mmap(std::size_t length, int fd, std::int64_t offset) {
  return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

int ofV4L2Calls::munmap(void* start, std::size_t length) { return v4l2_munmap(start, length); }

int ofV4L2Calls::close(int fd) { return v4l2_close(fd); }

int ofV4L2Calls::poll(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  return r > 0 ? p.revents : r;
}

ofVideoGrabber::~ofVideoGrabber() { close(); }

std::vector<ofVideoDevice> ofVideoGrabber::listDevices() const {
  std::shared_ptr<ofVideoFrameSource> s = active ? active : source ? source : defaultSource();
  if (s) return s->listDevices();
  std::vector<ofVideoDevice> devices = ofListVideoDevices();
  // Our own open stream makes the device look busy; it is ours to use.
  for (ofVideoDevice& device : devices)
    if (deviceOpen && device.id == deviceID) device.bAvailable = true;
  return devices;
}

void ofVideoGrabber::setDeviceID(int id) { deviceID = id; }

void ofVideoGrabber::setFrameSource(std::shared_ptr<ofVideoFrameSource> s) { source = std::move(s); }

void ofVideoGrabber::setDeviceCalls(std::shared_ptr<ofV4L2Calls> c) { calls = std::move(c); }

void ofVideoGrabber::setRetryInterval(int milliseconds) { retryInterval = std::max(1, milliseconds); }

bool ofVideoGrabber::initGrabber(int w, int h) {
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
  if (active) return true;

  // The first attempt is made here, so that its result is the answer; the
  // camera thread makes the later ones.
  if (!calls) calls = std::make_shared<ofV4L2Calls>();
  devicePath = videoPath("/dev", deviceID);
  fitted.allocate(w, h, 3);
  handover.allocate(w, h, 3);
  handoverFresh = stopRequested = false;
  std::string reported;
  std::string problem = openDevice();
  report(problem, reported);
  cameraThread = std::thread(&ofVideoGrabber::cameraLoop, this, reported);
  return problem.empty();
}

std::string ofVideoGrabber::openDevice() {
  fd = calls->open(devicePath);
  if (fd == -1) return openProblem(errno);
  auto fail = [&](const std::string& why) {
    closeDevice();
    return why;
  };
  auto failWith = [&](int error, const std::string& why) {
    return fail(error == EBUSY || error == ENODEV ? openProblem(error) : why + ": " + std::strerror(error));
  };

  v4l2_capability cap{};
  if (calls->ioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) return fail(openProblem(errno));
  unsigned int caps = nodeCaps(cap);
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return fail(openProblem(ENOTTY));

  // libv4l2 converts whatever the camera sends to the RGB asked for here, at
  // the size nearest to the asked one that the camera offers.
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = width;
  fmt.fmt.pix.height = height;
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (calls->ioctl(fd, VIDIOC_S_FMT, &fmt) == -1) return failWith(errno, "cannot set the camera's format");
  if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) return fail("the camera's frames cannot be converted to RGB");
  deviceWidth = fmt.fmt.pix.width;
  deviceHeight = fmt.fmt.pix.height;
  deviceBytesPerLine = std::max<std::size_t>(fmt.fmt.pix.bytesperline, (std::size_t)deviceWidth * 3);
  if (deviceWidth <= 0 || deviceHeight <= 0) return fail("the camera gives an empty frame size");

  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (calls->ioctl(fd, VIDIOC_REQBUFS, &req) == -1) return failWith(errno, "cannot get capture buffers");
  if (req.count < 2) return fail("the camera gives too few capture buffers");

  for (unsigned int i = 0; i < req.count; i++) {
    v4l2_buffer buf = mmapBuffer();
    buf.index = i;
    if (calls->ioctl(fd, VIDIOC_QUERYBUF, &buf) == -1) return failWith(errno, "cannot query a capture buffer");
    void* start = calls->mmap(buf.length, fd, buf.m.offset);
    if (start == MAP_FAILED) return failWith(errno, "cannot map a capture buffer");
    buffers.push_back({start, buf.length});
    if (calls->ioctl(fd, VIDIOC_QBUF, &buf) == -1) return failWith(errno, "cannot queue a capture buffer");
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (calls->ioctl(fd, VIDIOC_STREAMON, &type) == -1) return failWith(errno, "cannot start streaming");
  deviceOpen = true;
  return "";
}

void ofVideoGrabber::closeDevice() {
  if (fd == -1) return;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  calls->ioctl(fd, VIDIOC_STREAMOFF, &type);
  for (const Buffer& b : buffers) calls->munmap(b.start, b.length);
  buffers.clear();
  calls->close(fd);
  fd = -1;
  deviceOpen = false;
}

void ofVideoGrabber::report(const std::string& problem, std::string& reported) const {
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
  return stopSignal.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return stopRequested; });
}

void ofVideoGrabber::cameraLoop(std::string reported) {
  for (;;) {
    if (fd != -1) {
      std::string problem = stream();
      closeDevice();
      if (problem.empty()) return;  // stopped
      report(problem, reported);
      // An unplugged camera's device file is gone until it is back: that is told.
      if (problem == kUnplugged) reported = openProblem(ENOENT);
    }
    if (stopWait(retryInterval)) return;
    report(openDevice(), reported);
  }
}

std::string ofVideoGrabber::stream() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(handoverMutex);
      if (stopRequested) return "";
    }
    // The timeout bounds how long a stop request waits.
    int events = calls->poll(fd, 100);
    if (events == 0 || (events == -1 && errno == EINTR)) continue;
    if (events == -1) return lostProblem(errno);
    if (events & (POLLERR | POLLHUP | POLLNVAL)) return lostProblem(ENODEV);
    std::string problem = takeNewest();
    if (!problem.empty()) return problem;
  }
}

// Every done buffer is dequeued and all but the newest go straight back to the
// driver, so the frame handed over is the newest one the camera has.
std::string ofVideoGrabber::takeNewest() {
  v4l2_buffer newest = mmapBuffer();
  bool got = false;
  for (;;) {
    v4l2_buffer buf = mmapBuffer();
    if (calls->ioctl(fd, VIDIOC_DQBUF, &buf) == -1) {
      if (errno == EAGAIN) break;
      return lostProblem(errno);
    }
    if (buf.index >= buffers.size()) return "the driver returned an unknown buffer";
    if (got && calls->ioctl(fd, VIDIOC_QBUF, &newest) == -1) return lostProblem(errno);
    newest = buf;
    got = true;
  }
  if (!got) return "";

  // A short or flagged frame is dropped rather than read past its end.
  std::size_t needed = deviceBytesPerLine * deviceHeight;
  bool complete = newest.bytesused >= needed && newest.bytesused <= buffers[newest.index].length &&
                  !(newest.flags & V4L2_BUF_FLAG_ERROR);
  if (complete) {
    ofFitVideoFrame((const unsigned char*)buffers[newest.index].start, deviceWidth, deviceHeight, 3, deviceBytesPerLine,
                    fitted);
    std::lock_guard<std::mutex> hold(handoverMutex);
    std::swap(fitted, handover);
    handoverFresh = true;
  }
  if (calls->ioctl(fd, VIDIOC_QBUF, &newest) == -1) return lostProblem(errno);
  return "";
}

bool ofVideoGrabber::takeHandedFrame() {
  std::lock_guard<std::mutex> hold(handoverMutex);
  if (!handoverFresh) return false;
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
  ofFitVideoFrame(staging.getPixels(), staging.getWidth(), staging.getHeight(), channels,
                  (std::size_t)staging.getWidth() * channels, pixels);
  return true;
}

void ofVideoGrabber::update() {
  frameNew = false;
  if (!initialized) return;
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
      stopRequested = true;
    }
    stopSignal.notify_all();
    cameraThread.join();
  }
  closeDevice();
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
