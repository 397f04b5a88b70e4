// A V4L2 capture device: opened through libv4l2 (any format the camera offers
// comes as RGB24), streaming into mmap'd buffers, its newest done frame taken
// on demand; and the listing of the capture devices there are. A call that
// fails answers false and keeps the problem in words for its caller to tell
// (problem()): the grabber tells a lasting problem once, not at every retry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A capture device as listVideoDevices() reports it.
struct ofVideoDevice {
  int id = 0;                // the N of /dev/videoN
  std::string deviceName;    // the driver's card name
  std::string hardwareName;  // the device file
  bool bAvailable = false;   // false while another process streams from it
};

// Capture devices found as "video*" files in `folder`, by number.
std::vector<ofVideoDevice> ofListVideoDevices(const std::string& folder = "/dev");

// The device file of capture device `id` in `folder`.
std::string ofVideoDevicePath(int id, const std::string& folder = "/dev");

// The V4L2 calls the camera makes, each like the system call of its name; the
// default goes to the device through libv4l2. Tests stand in for a driver.
class ofV4L2Calls {
 public:
  virtual ~ofV4L2Calls() = default;
  // Opens `path` for capture (non-blocking) and answers its descriptor, or -1
  // with errno; a file that is no V4L2 device fails with ENOTTY.
  virtual int open(const std::string& path);
  // Retried while interrupted.
  virtual int ioctl(int fd, unsigned long request, void* arg);
  virtual void* mmap(std::size_t length, int fd, std::int64_t offset);
  virtual int munmap(void* start, std::size_t length);
  virtual int close(int fd);
  // Waits up to timeoutMs for a frame: the poll events (POLLIN, POLLERR, ...),
  // 0 on timeout, -1 with errno on failure.
  virtual int poll(int fd, int timeoutMs);
};

// One opened capture device. Threads: one thread at a time uses it; isOpen()
// may be asked from any.
class ofV4L2Device {
 public:
  static constexpr int kChannels = 3;  // RGB24
  // What a device lost while streaming answers, and what opening it answers
  // while its device file is gone.
  static constexpr const char* kUnplugged =
      "the camera was unplugged: plug it in again; the last frame stays until it is back";
  static constexpr const char* kMissing = "no camera there: plug one in";

  // A done frame as takeNewest leaves it: `height` rows of `bytesPerLine`
  // bytes, RGB24; `data` is null when there is none.
  struct Frame {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;
  };

  ofV4L2Device() = default;
  ~ofV4L2Device();
  ofV4L2Device(const ofV4L2Device&) = delete;
  ofV4L2Device& operator=(const ofV4L2Device&) = delete;

  // The calls the next open() makes; null: libv4l2.
  void setCalls(std::shared_ptr<ofV4L2Calls> calls);
  // On a closed device: opens `path` and streams at the size nearest to
  // width x height that the camera offers. On failure nothing stays open.
  bool open(const std::string& path, int width, int height);
  // Waits up to timeoutMs for done buffers, takes them all and gives back all
  // but the newest complete one, which stays in `frame` until giveBack();
  // true with no frame when none is done. False: the device failed; close it.
  bool takeNewest(int timeoutMs, Frame& frame);
  // Gives the buffer of takeNewest's frame back to the driver; false as
  // takeNewest's.
  bool giveBack();
  // Stops streaming, unmaps the buffers and closes; nothing when not open.
  // The problem stays.
  void close();
  bool isOpen() const;
  // Why the last call that answered false failed, in words that say what to
  // do; it stays until another call fails.
  const std::string& problem() const;

 private:
  struct Buffer {
    void* start = nullptr;
    std::size_t length = 0;
  };

  bool requeue(unsigned int index);
  // Keeps `problem` as the problem and answers false.
  bool failed(const std::string& problem);

  std::shared_ptr<ofV4L2Calls> calls;
  int fd = -1;
  std::vector<Buffer> buffers;
  int width = 0;
  int height = 0;
  std::size_t bytesPerLine = 0;
  unsigned int lent = 0;  // the buffer of takeNewest's frame
  std::atomic<bool> streaming{false};
  std::string lastProblem;
};
