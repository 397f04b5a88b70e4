#include "ofVideoGrabber.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::string devicePath(const std::string& folder, int id) { return folder + "/video" + std::to_string(id); }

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

unsigned char clampByte(int v) { return (unsigned char)std::min(255, std::max(0, v)); }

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
    std::string path = devicePath(folder, id);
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

void ofYUYVToRGB(const unsigned char* yuyv, std::size_t bytesPerLine, int width, int height, unsigned char* rgb) {
  for (int y = 0; y < height; y++) {
    const unsigned char* s = yuyv + y * bytesPerLine;
    unsigned char* d = rgb + (std::size_t)y * width * 3;
    for (int x = 0; x < width; x++) {
      // Each pair of pixels shares one U and one V: Y0 U Y1 V.
      const unsigned char* pair = s + (x & ~1) * 2;
      int c = s[x * 2] - 16;
      int u = pair[1] - 128;
      int v = pair[3] - 128;
      d[x * 3 + 0] = clampByte((298 * c + 409 * v + 128) >> 8);
      d[x * 3 + 1] = clampByte((298 * c - 100 * u - 208 * v + 128) >> 8);
      d[x * 3 + 2] = clampByte((298 * c + 516 * u + 128) >> 8);
    }
  }
}

void ofFitVideoFrame(const unsigned char* src, int width, int height, int channels, std::size_t bytesPerLine,
                     ofPixels& dst) {
  int w = dst.getWidth(), h = dst.getHeight();
  unsigned char* d = dst.getPixels();
  if (width <= 0 || height <= 0) return;
  // Cover: the smaller of the two ratios decides, so no border stays empty.
  double scale = std::min((double)width / w, (double)height / h);
  double x0 = (width - w * scale) / 2, y0 = (height - h * scale) / 2;
  for (int y = 0; y < h; y++) {
    int sy = std::min(height - 1, (int)(y0 + (y + 0.5) * scale));
    const unsigned char* row = src + sy * bytesPerLine;
    for (int x = 0; x < w; x++) {
      int sx = std::min(width - 1, (int)(x0 + (x + 0.5) * scale));
      const unsigned char* s = row + sx * channels;
      unsigned char* p = d + ((std::size_t)y * w + x) * 3;
      if (channels >= 3) {
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
      } else {
        p[0] = p[1] = p[2] = s[0];
      }
    }
  }
}

ofVideoGrabber::~ofVideoGrabber() { close(); }

std::vector<ofVideoDevice> ofVideoGrabber::listDevices() const {
  std::shared_ptr<ofVideoFrameSource> s = active ? active : source ? source : defaultSource();
  if (s) return s->listDevices();
  std::vector<ofVideoDevice> devices = ofListVideoDevices();
  // Our own open stream makes the device look busy; it is ours to use.
  for (ofVideoDevice& device : devices)
    if (fd != -1 && device.id == deviceID) device.bAvailable = true;
  return devices;
}

void ofVideoGrabber::setDeviceID(int id) { deviceID = id; }

void ofVideoGrabber::setFrameSource(std::shared_ptr<ofVideoFrameSource> s) { source = std::move(s); }

bool ofVideoGrabber::initGrabber(int w, int h) {
  close();
  if (w <= 0 || h <= 0) {
    ofLogError("ofVideoGrabber") << "initGrabber(): invalid size " << w << " x " << h;
    return false;
  }
  std::shared_ptr<ofVideoFrameSource> s = source ? source : defaultSource();
  if (s) {
    if (!s->setup(w, h)) {
      ofLogError("ofVideoGrabber") << "initGrabber(): the frame source refused " << w << " x " << h;
      return false;
    }
    active = s;
  } else if (!openDevice(w, h)) {
    return false;
  }
  width = w;
  height = h;
  pixels.allocate(w, h, 3);  // black until the first frame
  initialized = true;
  return true;
}

bool ofVideoGrabber::openDevice(int w, int h) {
  std::string path = devicePath("/dev", deviceID);
  fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd == -1) {
    ofLogError("ofVideoGrabber") << "initGrabber(): cannot open " << path << ": " << std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    ofLogError("ofVideoGrabber") << "initGrabber(): " << path << ": " << why;
    closeDevice();
    return false;
  };

  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) return fail("not a video device");
  unsigned int caps = nodeCaps(cap);
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return fail("cannot capture by streaming");

  v4l2_format fmt{};
  bool formatSet = false;
  for (unsigned int format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24}) {
    fmt = v4l2_format{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = w;
    fmt.fmt.pix.height = h;
    fmt.fmt.pix.pixelformat = format;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) == -1) {
      if (errno == EBUSY) return fail("busy (in use by another program)");
      continue;
    }
    if (fmt.fmt.pix.pixelformat == format) {
      formatSet = true;
      break;
    }
  }
  if (!formatSet) return fail("offers neither YUYV nor RGB24");
  deviceFormat = fmt.fmt.pix.pixelformat;
  deviceWidth = fmt.fmt.pix.width;
  deviceHeight = fmt.fmt.pix.height;
  std::size_t minLine =
      deviceFormat == V4L2_PIX_FMT_YUYV ? (std::size_t)((deviceWidth + 1) & ~1) * 2 : (std::size_t)deviceWidth * 3;
  deviceBytesPerLine = std::max<std::size_t>(fmt.fmt.pix.bytesperline, minLine);
  if (deviceWidth <= 0 || deviceHeight <= 0) return fail("gives an empty frame size");

  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_REQBUFS, &req) == -1)
    return fail(errno == EBUSY ? "busy (in use by another program)" : "cannot get capture buffers");
  if (req.count < 2) return fail("gives too few capture buffers");

  for (unsigned int i = 0; i < req.count; i++) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (xioctl(fd, VIDIOC_QUERYBUF, &buf) == -1) return fail("cannot query a capture buffer");
    void* start = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
    if (start == MAP_FAILED) return fail("cannot map a capture buffer");
    buffers.push_back({start, buf.length});
    if (xioctl(fd, VIDIOC_QBUF, &buf) == -1) return fail("cannot queue a capture buffer");
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) == -1) return fail("cannot start streaming");
  staging.allocate(deviceWidth, deviceHeight, 3);
  return true;
}

void ofVideoGrabber::closeDevice() {
  if (fd == -1) return;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  xioctl(fd, VIDIOC_STREAMOFF, &type);
  for (const Buffer& b : buffers) munmap(b.start, b.length);
  buffers.clear();
  ::close(fd);
  fd = -1;
}

void ofVideoGrabber::lost(const std::string& why) {
  ofLogError("ofVideoGrabber") << "update(): camera lost: " << why;
  closeDevice();
}

bool ofVideoGrabber::grabFromDevice() {
  if (fd == -1) return false;
  // Drain the queue and keep only the newest frame, so a slow frame loop
  // shows the present rather than falling behind.
  v4l2_buffer newest{};
  bool got = false;
  for (;;) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_DQBUF, &buf) == -1) {
      if (errno == EAGAIN) break;
      lost(std::strerror(errno));
      return false;
    }
    if (buf.index >= buffers.size()) {
      lost("the driver returned an unknown buffer");
      return false;
    }
    if (got && xioctl(fd, VIDIOC_QBUF, &newest) == -1) {
      lost(std::strerror(errno));
      return false;
    }
    newest = buf;
    got = true;
  }
  if (!got) return false;

  const unsigned char* data = (const unsigned char*)buffers[newest.index].start;
  std::size_t needed = deviceBytesPerLine * deviceHeight;
  // A short or flagged frame is dropped rather than read past its end.
  bool complete = newest.bytesused >= needed && newest.bytesused <= buffers[newest.index].length &&
                  !(newest.flags & V4L2_BUF_FLAG_ERROR);
  if (complete) {
    if (deviceFormat == V4L2_PIX_FMT_YUYV) {
      ofYUYVToRGB(data, deviceBytesPerLine, deviceWidth, deviceHeight, staging.getPixels());
      ofFitVideoFrame(staging.getPixels(), deviceWidth, deviceHeight, 3, (std::size_t)deviceWidth * 3, pixels);
    } else {
      ofFitVideoFrame(data, deviceWidth, deviceHeight, 3, deviceBytesPerLine, pixels);
    }
  }
  if (xioctl(fd, VIDIOC_QBUF, &newest) == -1) {
    lost(std::strerror(errno));
    return false;
  }
  return complete;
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
  frameNew = active ? grabFromSource() : grabFromDevice();
  if (!frameNew) return;
  texture.loadData(pixels);
  hasFrame = true;
}

bool ofVideoGrabber::isInitialized() const { return initialized; }

bool ofVideoGrabber::isFrameNew() const { return frameNew; }

void ofVideoGrabber::close() {
  closeDevice();
  active.reset();
  initialized = false;
  frameNew = false;
  hasFrame = false;
  width = height = 0;
}

ofPixels& ofVideoGrabber::getPixelsRef() { return pixels; }

unsigned char* ofVideoGrabber::getPixels() { return pixels.getPixels(); }

ofTexture& ofVideoGrabber::getTextureReference() { return texture; }

void ofVideoGrabber::draw(float x, float y) { draw(x, y, (float)width, (float)height); }

void ofVideoGrabber::draw(float x, float y, float w, float h) {
  if (hasFrame) texture.draw(x, y, w, h);
}

float ofVideoGrabber::getWidth() const { return (float)width; }

float ofVideoGrabber::getHeight() const { return (float)height; }
