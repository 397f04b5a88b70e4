/*
 * Plays a V4L2 capture device behind ofV4L2Calls for the grabber's camera thread; one mutex guards
 * all state and one condition variable announces changes. The application requests buffers, queues
 * them, starts streaming and polls. The test's capture() moves queued buffers to the done list,
 * and DQBUF hands them back in that order. Unplugging makes every ioctl fail with ENODEV and wakes
 * waiting polls, and open keeps failing until plugIn().
 */
#include "FakeCamera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace kitgl {

namespace {
constexpr int kFd = 1000;  // no real descriptor: every call comes here
// Buffer i is mapped at offset i times 2^24, and mmap recovers the index by dividing the offset.
constexpr std::int64_t kBufferSpacing = 1 << 24;
}  // namespace

int FakeCamera::open(const std::string&) {
  std::lock_guard<std::mutex> hold(mutex);
  opened++;
  // A set openError takes precedence; otherwise an unplugged camera gives ENOENT. Failed attempts
  // are counted too.
  int error = openError ? openError : !plugged ? ENOENT : 0;
  if (error) {
    errno = error;
    return -1;
  }
  return kFd;
}

int FakeCamera::ioctl(int, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> hold(mutex);
  auto fail = [](int error) {
    errno = error;
    return -1;
  };
  if (!plugged) return fail(ENODEV);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = (v4l2_capability*)arg;
      *cap = v4l2_capability{};
      std::strcpy((char*)cap->card, "Fake camera");
      cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      return 0;
    }
    case VIDIOC_S_FMT: {
      if (busy) return fail(EBUSY);
      auto* fmt = (v4l2_format*)arg;
      if (fmt->fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) return fail(EINVAL);
      fmt->fmt.pix.width = width;  // the camera has one size
      fmt->fmt.pix.height = height;
      fmt->fmt.pix.bytesperline = width * 3;
      fmt->fmt.pix.sizeimage = width * height * 3;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* req = (v4l2_requestbuffers*)arg;
      // At most four buffers. Asking again discards the old buffers and both queues, so every
      // request starts from an empty ring.
      req->count = std::min(req->count, 4u);
      buffers.assign(req->count, Buffer{});
      for (Buffer& b : buffers) b.memory.resize((std::size_t)width * height * 3);
      queue.clear();
      done.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buf = (v4l2_buffer*)arg;
      if (buf->index >= buffers.size()) return fail(EINVAL);
      buf->length = buffers[buf->index].memory.size();
      buf->m.offset = buf->index * kBufferSpacing;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buf = (v4l2_buffer*)arg;
      // Queueing a buffer a second time before it is dequeued fails with EINVAL.
      if (buf->index >= buffers.size() || buffers[buf->index].queued) return fail(EINVAL);
      buffers[buf->index].queued = true;
      queue.push_back(buf->index);
      // Wakes waitIdle, which waits until every buffer is queued.
      changed.notify_all();
      return 0;
    }
    case VIDIOC_DQBUF: {
      // EAGAIN when no frame is ready, as a non-blocking device answers.
      if (done.empty()) return fail(EAGAIN);
      auto* buf = (v4l2_buffer*)arg;
      buf->index = done.front();
      done.pop_front();
      // The buffer is back with the application, and capture cannot use it again until it is
      // queued.
      buffers[buf->index].queued = false;
      buf->bytesused = buffers[buf->index].memory.size();
      buf->flags = 0;
      return 0;
    }
    case VIDIOC_STREAMON:
      streaming = true;
      changed.notify_all();
      return 0;
    case VIDIOC_STREAMOFF:
      streaming = false;
      return 0;
    default:
      return fail(ENOTTY);
  }
}

void* FakeCamera::mmap(std::size_t, int, std::int64_t offset) {
  std::lock_guard<std::mutex> hold(mutex);
  std::size_t index = offset / kBufferSpacing;
  // The buffer's vector memory serves as the mapping, so it stays valid until the next REQBUFS
  // replaces the buffers; offsets past the last buffer give MAP_FAILED.
  return index < buffers.size() ? buffers[index].memory.data() : MAP_FAILED;
}

// There is nothing to release, because the vectors own the memory.
int FakeCamera::munmap(void*, std::size_t) { return 0; }

int FakeCamera::close(int) {
  std::lock_guard<std::mutex> hold(mutex);
  // Closing stops streaming but keeps the buffers, and wakes any waiter.
  streaming = false;
  changed.notify_all();
  return 0;
}

int FakeCamera::poll(int, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex);
  // Wakes early on a ready frame or an unplug; a timeout of 0 only checks.
  changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return !done.empty() || !plugged; });
  // An unplugged camera reports error and hang-up even when frames are done.
  if (!plugged) return POLLERR | POLLHUP;
  return done.empty() ? 0 : POLLIN;
}

bool FakeCamera::capture(std::initializer_list<unsigned char> values) {
  std::lock_guard<std::mutex> hold(mutex);
  // All or nothing: with two values and one queued buffer, no buffer is filled and the call
  // returns false.
  if (!streaming || queue.size() < values.size()) return false;
  for (unsigned char value : values) {
    unsigned int index = queue.front();
    queue.pop_front();
    // Every byte takes the value, so an RGB24 frame of value 7 reads (7, 7, 7) at every pixel.
    std::fill(buffers[index].memory.begin(), buffers[index].memory.end(), value);
    done.push_back(index);
  }
  changed.notify_all();
  return true;
}

void FakeCamera::unplug(int error) {
  std::lock_guard<std::mutex> hold(mutex);
  plugged = false;
  // ENOENT is already what open gives while unplugged, so only a different error is stored.
  openError = error == ENOENT ? 0 : error;
  changed.notify_all();
}

void FakeCamera::plugIn() {
  std::lock_guard<std::mutex> hold(mutex);
  plugged = true;
  // Plugging back in clears any refusal set by unplug or refuseOpen.
  openError = 0;
}

void FakeCamera::refuseOpen(int error) {
  std::lock_guard<std::mutex> hold(mutex);
  openError = error;
}

void FakeCamera::setBusy(bool b) {
  std::lock_guard<std::mutex> hold(mutex);
  busy = b;
}

int FakeCamera::opens() {
  std::lock_guard<std::mutex> hold(mutex);
  return opened;
}

int FakeCamera::queuedBuffers() {
  std::lock_guard<std::mutex> hold(mutex);
  return (int)queue.size();
}

bool FakeCamera::waitIdle() {
  std::unique_lock<std::mutex> hold(mutex);
  return changed.wait_for(hold, std::chrono::seconds(5),
                          [&] { return streaming && !buffers.empty() && queue.size() == buffers.size(); });
}

}  // namespace kitgl
