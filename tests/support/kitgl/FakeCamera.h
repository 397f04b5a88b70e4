// A V4L2 driver in memory for the grabber's camera thread: a ring of capture
// buffers the test fills frame by frame, and a camera that can be unplugged,
// busy or refused.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "ofVideoGrabber.h"

namespace kitgl {

class FakeCamera : public ofV4L2Calls {
 public:
  FakeCamera(int width, int height) : width(width), height(height) {}

  int open(const std::string& path) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(std::size_t length, int fd, std::int64_t offset) override;
  int munmap(void* start, std::size_t length) override;
  int close(int fd) override;
  int poll(int fd, int timeoutMs) override;

  // The driver's side: for each value, all at once, fills the oldest queued
  // buffer with a frame whose every byte is that value and marks it done.
  // False (frames dropped) when the application has not given enough buffers
  // back, or nothing streams.
  bool capture(std::initializer_list<unsigned char> values);
  // Unplugged: calls fail as they do for a camera that is gone; open fails
  // with `openError` until plugIn().
  void unplug(int openError = ENOENT);
  void plugIn();
  // Every open from now on fails with `error` (0: opens again); while `busy`,
  // asking for a format fails with EBUSY.
  void refuseOpen(int error);
  void setBusy(bool busy);

  int opens();
  // Buffers the driver holds to capture into; all of them once the
  // application has given every frame back.
  int queuedBuffers();
  // Waits (up to 5 s) until the application streams with all buffers queued.
  bool waitIdle();

 private:
  struct Buffer {
    std::vector<unsigned char> memory;
    bool queued = false;
  };

  const int width, height;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::vector<Buffer> buffers;
  std::deque<unsigned int> queue, done;  // buffer indices in capture order
  bool plugged = true, streaming = false, busy = false;
  int openError = 0, opened = 0;
};

}  // namespace kitgl
