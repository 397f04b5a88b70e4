/*
 * Implements the capture device and the device listing. The listing scans a folder for "videoN"
 * names, probes each node with plain ioctls and marks busy ones with a zero-buffer request. A
 * device's open asks libv4l2 for RGB24 near the asked size, maps the driver's buffers and queues
 * them all before streaming starts. takeNewest then drains the done buffers and keeps one lent out
 * until giveBack requeues it. Every device call goes through the ofV4L2Calls object, and once the
 * descriptor exists a failure closes everything before the worded problem is kept.
 */
#include "ofV4L2Device.h"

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
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

// The driver may grant a different count; open fails only below kFewestBuffers.
const unsigned int kBufferCount = 4;
const unsigned int kFewestBuffers = 2;  // one the driver fills while we read another

// Used for probing with the raw descriptor, before or without libv4l2 wrapping it.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

// The capabilities of the opened node itself, not of the whole driver.
unsigned int nodeCaps(const v4l2_capability& cap) {
  // Without the V4L2_CAP_DEVICE_CAPS flag, device_caps is not filled in, so the driver-wide
  // capabilities are the only answer.
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Freeing no buffers is refused only when another file handle owns the
// stream, which is how a busy device shows without disturbing it.
bool deviceBusy(int fd) {
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // A count of 0 on a free device releases nothing and succeeds, so the probe changes no state.
  return xioctl(fd, VIDIOC_REQBUFS, &req) == -1 && errno == EBUSY;
}

// Why a device cannot be used, in words that say what to do.
std::string openProblem(int error) {
  // ENOENT, ENODEV and ENXIO all mean nothing answers at the path, so all three give kMissing,
  // which the grabber compares by content.
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ofV4L2Device::kMissing;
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

// Errors a vanished device gives while streaming become kUnplugged; any other error keeps its
// system text.
std::string lostProblem(int error) {
  if (error == ENODEV || error == ENXIO || error == EIO) return ofV4L2Device::kUnplugged;
  return std::string("the camera stopped delivering frames (") + std::strerror(error) + ")";
}

// Every buffer ioctl needs type and memory set and the other fields zeroed, which the value
// initialisation does.
v4l2_buffer mmapBuffer() {
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  return buf;
}

}  // namespace

// For example, id 2 with "/dev" gives "/dev/video2".
std::string ofVideoDevicePath(int id, const std::string& folder) { return folder + "/video" + std::to_string(id); }

std::vector<ofVideoDevice> ofListVideoDevices(const std::string& folder) {
  std::vector<int> ids;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
      char* end = nullptr;
      long id = std::strtol(name + 5, &end, 10);
      // The rest of the name must be all digits up to its end: "video10" gives 10, while
      // "video1.bak" and "video-1" are left out; the bound keeps the cast to int exact.
      if (*end == '\0' && id >= 0 && id < 1 << 20) ids.push_back((int)id);
    }
    closedir(dir);
  }
  // Sorting by number puts "video2" before "video10", whatever order readdir gives.
  std::sort(ids.begin(), ids.end());

  std::vector<ofVideoDevice> devices;
  for (int id : ids) {
    std::string path = ofVideoDevicePath(id, folder);
    // Non-blocking, so the probe never waits on the device; plain open suffices because only
    // capabilities and busyness are read.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd == -1) continue;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && (nodeCaps(cap) & V4L2_CAP_VIDEO_CAPTURE)) {
      ofVideoDevice device;
      device.id = id;
      // card need not end in a NUL when it is full, so strnlen bounds the copy to the array.
      device.deviceName = std::string((const char*)cap.card, strnlen((const char*)cap.card, sizeof cap.card));
      device.hardwareName = path;
      device.bAvailable = !deviceBusy(fd);
      devices.push_back(device);
    }
    ::close(fd);
  }
  return devices;
}

// The static is initialised once, on the first call, so libv4l2's log goes to /dev/null from then
// on.
int ofV4L2Calls::open(const std::string& path) {
  // libv4l2 prints its own complaints; the camera's problems are told in one line instead.
  static FILE* quiet = v4l2_log_file = std::fopen("/dev/null", "w");
  (void)quiet;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return -1;
  // What is no V4L2 device is refused here, before libv4l2 would complain of it.
  v4l2_capability cap{};
  // errno is saved across close so that the caller can still word the failure from it;
  // v4l2_fd_open makes libv4l2 convert on the later v4l2_* calls.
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

// Ready answers revents, which may hold POLLERR or POLLHUP alone; otherwise it answers poll's 0 or
// -1.
int ofV4L2Calls::poll(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  return r > 0 ? p.revents : r;
}

ofV4L2Device::~ofV4L2Device() { close(); }

void ofV4L2Device::setCalls(std::shared_ptr<ofV4L2Calls> c) { calls = std::move(c); }

// streaming is atomic and becomes true only after STREAMON succeeds, so another thread may ask.
bool ofV4L2Device::isOpen() const { return streaming; }

// A failure of calls->open leaves fd at -1, so nothing needs closing; every later failure goes
// through fail, which closes first.
bool ofV4L2Device::open(const std::string& path, int askedWidth, int askedHeight) {
  if (!calls) calls = std::make_shared<ofV4L2Calls>();
  fd = calls->open(path);
  if (fd == -1) return failed(openProblem(errno));
  auto fail = [&](const std::string& problem) {
    close();
    return failed(problem);
  };
  auto failWith = [&](int error, const std::string& problem) {
    // EBUSY and ENODEV get the worded open problem; other errors get the step's text plus
    // strerror.
    return fail(error == EBUSY || error == ENODEV ? openProblem(error) : problem + ": " + std::strerror(error));
  };

  v4l2_capability cap{};
  if (calls->ioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) return fail(openProblem(errno));
  unsigned int caps = nodeCaps(cap);
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return fail(openProblem(ENOTTY));

  // libv4l2 converts whatever the camera sends to the RGB asked for here, at
  // the size nearest to the asked one that the camera offers.
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = askedWidth;
  fmt.fmt.pix.height = askedHeight;
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (calls->ioctl(fd, VIDIOC_S_FMT, &fmt) == -1) return failWith(errno, "cannot set the camera's format");
  // libv4l2 answers another pixel format when it cannot convert the camera's frames.
  if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) return fail("the camera's frames cannot be converted to RGB");
  width = fmt.fmt.pix.width;
  height = fmt.fmt.pix.height;
  // A reported bytesperline below the packed width, such as 0, is raised: 640 wide gives at least
  // 1920 bytes.
  bytesPerLine = std::max<std::size_t>(fmt.fmt.pix.bytesperline, (std::size_t)width * kChannels);
  if (width <= 0 || height <= 0) return fail("the camera gives an empty frame size");

  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (calls->ioctl(fd, VIDIOC_REQBUFS, &req) == -1) return failWith(errno, "cannot get capture buffers");
  if (req.count < kFewestBuffers) return fail("the camera gives too few capture buffers");

  for (unsigned int i = 0; i < req.count; i++) {
    v4l2_buffer buf = mmapBuffer();
    buf.index = i;
    if (calls->ioctl(fd, VIDIOC_QUERYBUF, &buf) == -1) return failWith(errno, "cannot query a capture buffer");
    void* start = calls->mmap(buf.length, fd, buf.m.offset);
    if (start == MAP_FAILED) return failWith(errno, "cannot map a capture buffer");
    // Recorded before QBUF so that close unmaps this buffer even when queueing it fails.
    buffers.push_back({start, buf.length});
    if (calls->ioctl(fd, VIDIOC_QBUF, &buf) == -1) return failWith(errno, "cannot queue a capture buffer");
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (calls->ioctl(fd, VIDIOC_STREAMON, &type) == -1) return failWith(errno, "cannot start streaming");
  streaming = true;
  return true;
}

// STREAMOFF comes before unmapping so the driver stops writing into the buffers; its errors are
// ignored because everything is closed regardless.
void ofV4L2Device::close() {
  if (fd == -1) return;
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  calls->ioctl(fd, VIDIOC_STREAMOFF, &type);
  for (const Buffer& b : buffers) calls->munmap(b.start, b.length);
  buffers.clear();
  calls->close(fd);
  fd = -1;
  streaming = false;
}

const std::string& ofV4L2Device::problem() const { return lastProblem; }

bool ofV4L2Device::failed(const std::string& problem) {
  lastProblem = problem;
  return false;
}

// A failed requeue is worded as a lost device, since a streaming driver refuses it only when it is
// gone or broken.
bool ofV4L2Device::requeue(unsigned int index) {
  v4l2_buffer buf = mmapBuffer();
  buf.index = index;
  if (calls->ioctl(fd, VIDIOC_QBUF, &buf) == -1) return failed(lostProblem(errno));
  return true;
}

// Every done buffer is dequeued and all but the newest go straight back to the
// driver, so the frame left is the newest one the camera has.
bool ofV4L2Device::takeNewest(int timeoutMs, Frame& frame) {
  // Cleared so that every early true answer carries a null data.
  frame = Frame();
  int events = calls->poll(fd, timeoutMs);
  // A timeout or an interrupted wait is no frame yet, not a failure.
  if (events == 0 || (events == -1 && errno == EINTR)) return true;
  if (events == -1) return failed(lostProblem(errno));
  // Error or hangup bits without a failing poll are read as the device being gone.
  if (events & (POLLERR | POLLHUP | POLLNVAL)) return failed(lostProblem(ENODEV));

  v4l2_buffer newest = mmapBuffer();
  bool got = false;
  // The descriptor is non-blocking, so DQBUF ends with EAGAIN once no done buffer is left. If
  // buffers 1 and 3 are done, 1 is taken, then 3 is taken and 1 requeued, and the frame comes from
  // 3.
  for (;;) {
    v4l2_buffer buf = mmapBuffer();
    if (calls->ioctl(fd, VIDIOC_DQBUF, &buf) == -1) {
      if (errno == EAGAIN) break;
      return failed(lostProblem(errno));
    }
    // Checked before the index is used with buffers.
    if (buf.index >= buffers.size()) return failed("the driver returned an unknown buffer");
    if (got && !requeue(newest.index)) return false;
    newest = buf;
    got = true;
  }
  if (!got) return true;

  // A short or flagged frame is dropped rather than read past its end.
  std::size_t needed = bytesPerLine * height;
  bool complete = newest.bytesused >= needed && newest.bytesused <= buffers[newest.index].length &&
                  !(newest.flags & V4L2_BUF_FLAG_ERROR);
  // An incomplete frame goes straight back, and the call answers true with no frame.
  if (!complete) return requeue(newest.index);
  lent = newest.index;
  frame.data = (const unsigned char*)buffers[lent].start;
  frame.width = width;
  frame.height = height;
  frame.bytesPerLine = bytesPerLine;
  return true;
}

// Until this requeues the lent buffer, the driver has one fewer buffer to fill.
bool ofV4L2Device::giveBack() { return requeue(lent); }
