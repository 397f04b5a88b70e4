#include "ofRecordedFrameSource.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ofImage.h"
#include "ofLog.h"

namespace {

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// cv::haveImageReader looks at the file's first bytes only; it may throw on
// paths OpenCV cannot open.
bool isImage(const std::string& path) {
  try {
    return isFile(path) && cv::haveImageReader(path);
  } catch (const cv::Exception&) {
    return false;
  }
}

std::vector<std::string> folderImages(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> images;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    if (isImage(path)) images.push_back(path);
  }
  return images;
}

// The line refusing `file` when its frames of width x height exceed maxPixels;
// empty when they do not.
std::string oversized(const std::string& file, long long width, long long height) {
  if (width * height <= ofRecordedFrameSource::maxPixels) return "";
  std::ostringstream line;
  line << file << " is " << width << " x " << height << " pixels, more than the "
       << ofRecordedFrameSource::maxPixels / ofRecordedFrameSource::megapixel << " megapixels recorded input plays";
  return line.str();
}

// The image in `file` as 8-bit BGR; empty, with `failure` naming the file and
// why, when it cannot be played. Its size is read from its header first, so
// that an image too large is never decoded, whichever decoder would.
cv::Mat decodeImage(const std::string& file, std::string& failure) {
  int width = 0, height = 0;
  if (!ofReadImageSize(file, width, height)) {
    failure = "cannot read the size of the image " + file + " from its header";
    return cv::Mat();
  }
  failure = oversized(file, width, height);
  if (!failure.empty()) return cv::Mat();
  cv::Mat bgr = cv::imread(file, cv::IMREAD_COLOR);
  if (bgr.empty()) failure = "cannot read the image " + file;
  return bgr;
}

}  // namespace

std::shared_ptr<ofRecordedFrameSource> ofRecordedFrameSource::open(const std::string& given, Clock clock) {
  // Absolute, because the kit changes the working directory before the loop.
  char resolved[PATH_MAX];
  if (!realpath(given.c_str(), resolved)) {
    ofLogError("ofRecordedFrameSource") << "no such file or folder: " << given;
    return nullptr;
  }
  const std::string path = resolved;
  std::shared_ptr<ofRecordedFrameSource> source(new ofRecordedFrameSource(path, std::move(clock)));
  if (isFolder(path)) {
    source->playsImages = true;
    source->images = folderImages(path);
    // The first frame now, so that a folder with nothing to play is refused at once.
    if (!source->readImage(source->decoded)) {
      ofLogError("ofRecordedFrameSource") << "no playable image in the folder " << path;
      return nullptr;
    }
    return source;
  }
  if (!isFile(path)) {
    ofLogError("ofRecordedFrameSource") << "neither a file nor a folder: " << path;
    return nullptr;
  }
  std::string failure;
  if (isImage(path)) {
    source->playsImages = true;
    source->decoded = decodeImage(path, failure);
    if (source->decoded.empty()) {
      ofLogError("ofRecordedFrameSource") << failure;
      return nullptr;
    }
    source->images.push_back(path);
    return source;
  }
  // A video must give its first frame now, so that a file of another kind is
  // refused at once rather than played as nothing.
  if (!source->readVideo(source->decoded, failure)) {
    if (failure.empty()) failure = "neither an image nor a readable video: " + path;
    ofLogError("ofRecordedFrameSource") << failure;
    return nullptr;
  }
  return source;
}

bool ofRecordedFrameSource::readImage(cv::Mat& bgr) {
  while (!images.empty()) {
    // A failure leaves bgr empty: a frame in it is that of an image still
    // listed, here the only one.
    if (images.size() == 1 && !bgr.empty()) return true;
    nextImage %= images.size();
    std::string failure;
    bgr = decodeImage(images[nextImage], failure);
    if (!bgr.empty()) {
      nextImage++;
      return true;
    }
    // Left out for good: tried again every lap, it would be logged (by libpng
    // too) and paid for every lap.
    ofLogError("ofRecordedFrameSource") << failure << "; skipped";
    images.erase(images.begin() + nextImage);
  }
  return false;
}

bool ofRecordedFrameSource::readVideo(cv::Mat& bgr, std::string& failure) {
  try {
    if (video.isOpened() && video.read(bgr) && !bgr.empty()) return true;
    // At the end (or before the start), from the beginning again: reopening
    // rewinds every backend, where seeking does not.
    // FFmpeg alone: the other backends would also probe camera buses and
    // GStreamer pipelines for what is a file.
    video.release();
    if (video.open(path, cv::CAP_FFMPEG, videoParameters())) {
      // The size is known once the file is open, before any frame is decoded.
      failure = oversized(path, static_cast<long long>(video.get(cv::CAP_PROP_FRAME_WIDTH)),
                          static_cast<long long>(video.get(cv::CAP_PROP_FRAME_HEIGHT)));
      if (failure.empty() && video.read(bgr) && !bgr.empty()) return true;
    }
  } catch (const cv::Exception& e) {
    failure = path + ": " + e.what();
  }
  video.release();
  bgr.release();
  return false;
}

const std::vector<int>& ofRecordedFrameSource::videoParameters() {
  static const std::vector<int> parameters = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, videoTimeLimitMillis,
                                              cv::CAP_PROP_READ_TIMEOUT_MSEC, videoTimeLimitMillis};
  return parameters;
}

bool ofRecordedFrameSource::nextFrame(ofPixels& frame) {
  if (exhausted) return false;
  const unsigned long long now = clock();
  if (started && now < due) return false;

  // open() has read the first frame already.
  bool got = !decoded.empty() && !started;
  std::string failure;
  if (!got) got = playsImages ? readImage(decoded) : readVideo(decoded, failure);
  if (!got) {
    if (!failure.empty()) ofLogError("ofRecordedFrameSource") << failure;
    ofLogError("ofRecordedFrameSource") << "nothing can be read from " << path << " any more";
    exhausted = true;
    return false;
  }
  due = started && now - due < framePeriodMicros ? due + framePeriodMicros : now + framePeriodMicros;
  started = true;

  if (decoded.type() != CV_8UC3) {
    // Videos may decode to other depths or channel counts.
    cv::Mat converted;
    if (decoded.channels() == 1) cv::cvtColor(decoded, converted, cv::COLOR_GRAY2BGR);
    else if (decoded.channels() == 4) cv::cvtColor(decoded, converted, cv::COLOR_BGRA2BGR);
    else converted = decoded;
    if (converted.depth() != CV_8U) converted.convertTo(converted, CV_8U);
    decoded = converted;
  }
  if (decoded.type() != CV_8UC3) {
    ofLogError("ofRecordedFrameSource") << path << ": frames of an unusable type";
    exhausted = true;
    return false;
  }
  if (!frame.isAllocated() || frame.getWidth() != decoded.cols || frame.getHeight() != decoded.rows ||
      frame.getNumChannels() != 3)
    frame.allocate(decoded.cols, decoded.rows, 3);
  cv::Mat rgb(decoded.rows, decoded.cols, CV_8UC3, frame.getPixels());
  cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
  return true;
}

std::vector<ofVideoDevice> ofRecordedFrameSource::listDevices() const {
  ofVideoDevice device;
  device.id = 0;
  device.deviceName = "recorded input " + path;
  device.hardwareName = path;
  device.bAvailable = true;
  return {device};
}
