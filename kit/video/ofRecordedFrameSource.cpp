#include "ofRecordedFrameSource.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
    source->images = folderImages(path);
    if (source->images.empty()) {
      ofLogError("ofRecordedFrameSource") << "no image in the folder " << path;
      return nullptr;
    }
    return source;
  }
  if (!isFile(path)) {
    ofLogError("ofRecordedFrameSource") << "neither a file nor a folder: " << path;
    return nullptr;
  }
  if (isImage(path)) {
    source->images.push_back(path);
    return source;
  }
  // A video must give its first frame now, so that a file of another kind is
  // refused at once rather than played as nothing.
  if (!source->readVideo(source->decoded)) {
    ofLogError("ofRecordedFrameSource") << "neither an image nor a readable video: " << path;
    return nullptr;
  }
  return source;
}

bool ofRecordedFrameSource::readImage(cv::Mat& bgr) {
  // Every image gets one try per lap; a lap without any image ends playing.
  for (std::size_t tries = 0; tries < images.size(); tries++) {
    const std::string& file = images[nextImage];
    nextImage = (nextImage + 1) % images.size();
    bgr = cv::imread(file, cv::IMREAD_COLOR);
    if (!bgr.empty()) return true;
    ofLogError("ofRecordedFrameSource") << "cannot read the image " << file << "; skipped";
  }
  return false;
}

bool ofRecordedFrameSource::readVideo(cv::Mat& bgr) {
  try {
    if (video.isOpened() && video.read(bgr) && !bgr.empty()) return true;
    // At the end (or before the start), from the beginning again: reopening
    // rewinds every backend, where seeking does not.
    // FFmpeg alone: the other backends would also probe camera buses and
    // GStreamer pipelines for what is a file.
    video.release();
    if (video.open(path, cv::CAP_FFMPEG, videoParameters()) && video.read(bgr) && !bgr.empty()) return true;
  } catch (const cv::Exception& e) {
    ofLogError("ofRecordedFrameSource") << path << ": " << e.what();
  }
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

  // open() has read a video's first frame already.
  bool got = !decoded.empty() && !started;
  if (!got) got = images.empty() ? readVideo(decoded) : readImage(decoded);
  if (!got) {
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
