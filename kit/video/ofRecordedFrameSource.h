// Recorded input for the grabber: a video file, a single image or a folder of
// images played in a loop at 30 frames per second, in place of a camera.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "ofUtils.h"
#include "ofVideoGrabber.h"

class ofRecordedFrameSource : public ofVideoFrameSource {
 public:
  // Microseconds on any monotonic clock.
  using Clock = std::function<unsigned long long()>;
  static constexpr unsigned long long framePeriodMicros = 1000000 / 30;

  // What `path` names decides the player:
  // - a folder: every entry that OpenCV recognises as an image (by its
  //   content, not its name), in byte order of the names; hidden entries and
  //   sub-folders are left out;
  // - a file OpenCV recognises as an image: that one image;
  // - any other file: a video, read with cv::VideoCapture through FFmpeg.
  // The first frame is read here. Null, after one error line naming the path
  // (and one for each image of a folder left out), when nothing can be
  // played: a missing path, a folder without a playable image, a file that is
  // neither a playable image nor a video with at least one frame. Frames over
  // maxPixels are refused before any is decoded, by the size an image's
  // header gives or a video reports once open, in a line naming the file and
  // that size; an image whose header FreeImage cannot read alone (JPEG 2000,
  // PAM) is not played.
  static std::shared_ptr<ofRecordedFrameSource> open(const std::string& path, Clock clock = ofGetSystemTimeMicros);

  // The first call answers the first frame at once; after it, a new frame
  // is due every framePeriodMicros. A call before that answers false; a late
  // call answers the next frame (frames are never skipped) and the schedule
  // restarts from it when it is more than a period late, so a stalled loop
  // does not get a burst. After the last frame the first comes again. The
  // only image left to play is decoded once and its frame kept; the images
  // of a folder are decoded one per frame. A folder's image that cannot be
  // played (unreadable, vanished, too large) gets one error line the first
  // time it is met and is left out from then on; when no frame at all can be
  // read any more, every call answers false.
  bool nextFrame(ofPixels& frame) override;
  // One device, number 0, named after the recording.
  std::vector<ofVideoDevice> listDevices() const override;

  // FFmpeg's open and read time limits for every video: a day, where the
  // defaults (30 s each) can refuse a large readable file on a loaded
  // machine. An open limit of 0 does not switch it off: with it the first
  // read of a small video failed whenever the process ran slowly.
  static constexpr int videoTimeLimitMillis = 24 * 60 * 60 * 1000;
  // The open parameters of every video: both time limits at videoTimeLimitMillis.
  static const std::vector<int>& videoParameters();

  // The most pixels a frame may have: larger ones would stall the loop for
  // seconds per decode and take gigabytes, to be fitted to 640 x 480 anyway.
  // OpenCV's own limit (OPENCV_IO_MAX_IMAGE_PIXELS) is read once at start-up
  // and allows 2^30.
  static constexpr long long megapixel = 1000 * 1000;
  static constexpr long long maxPixels = 64 * megapixel;

  const std::string& getPath() const { return path; }  // made absolute by open
  // The images still played, in playing order; empty for a video.
  const std::vector<std::string>& getImagePaths() const { return images; }

 private:
  ofRecordedFrameSource(std::string path, Clock clock) : path(std::move(path)), clock(std::move(clock)) {}
  // The next frame into bgr; false when no image is left. An image that
  // cannot be played is logged with "; skipped" and removed from images.
  bool readImage(cv::Mat& bgr);
  // The next frame into bgr, from the start again after the last; false with
  // `failure` saying why, or empty when the file simply gives no frame.
  bool readVideo(cv::Mat& bgr, std::string& failure);

  std::string path;
  Clock clock;
  bool playsImages = false;  // else a video
  std::vector<std::string> images;
  std::size_t nextImage = 0;
  cv::VideoCapture video;
  bool exhausted = false;  // nothing readable is left
  bool started = false;
  unsigned long long due = 0;  // clock time of the next frame
  cv::Mat decoded;
};
