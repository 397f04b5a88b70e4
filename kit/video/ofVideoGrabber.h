#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ofPixels.h"
#include "ofTexture.h"

// A capture device as listVideoDevices() reports it.
struct ofVideoDevice {
  int id = 0;                // the N of /dev/videoN
  std::string deviceName;    // the driver's card name
  std::string hardwareName;  // the device file
  bool bAvailable = false;   // false while another process streams from it
};

// Frames from somewhere other than a camera (tests, recorded input). A grabber
// with a source never touches a device.
class ofVideoFrameSource {
 public:
  virtual ~ofVideoFrameSource() = default;
  // Called by initGrabber with the asked size; false makes initGrabber fail.
  virtual bool setup(int width, int height);
  // Writes the next frame (any size; 1, 3 or 4 channels) and answers true, or
  // answers false when no new frame is ready.
  virtual bool nextFrame(ofPixels& frame) = 0;
  // What a grabber using this source reports from listDevices().
  virtual std::vector<ofVideoDevice> listDevices() const;
};

// The source every grabber initialised afterwards uses unless it was given its
// own; null goes back to the camera.
void ofSetDefaultVideoFrameSource(std::shared_ptr<ofVideoFrameSource> source);

// Capture devices found as "video*" files in `folder`, by number.
std::vector<ofVideoDevice> ofListVideoDevices(const std::string& folder = "/dev");

// Packed YUYV (BT.601, limited range) to RGB. Every row holds whole pixel
// pairs (an odd width reads one pixel more); `bytesPerLine` is the source row
// length, which drivers may pad.
void ofYUYVToRGB(const unsigned char* yuyv, std::size_t bytesPerLine, int width, int height, unsigned char* rgb);
// Fits a frame of 1 (grey), 3 (RGB) or 4 (RGBA) channels to `dst`, an
// allocated RGB image of the wanted size: scaled to cover it, centred, cropped.
void ofFitVideoFrame(const unsigned char* src, int width, int height, int channels, std::size_t bytesPerLine,
                     ofPixels& dst);

// The camera: V4L2 capture (YUYV or RGB24, memory-mapped streaming) polled in
// update(), its frames as 8-bit RGB pixels at the asked size and as a texture.
class ofVideoGrabber {
 public:
  ofVideoGrabber() = default;
  ~ofVideoGrabber();
  ofVideoGrabber(const ofVideoGrabber&) = delete;
  ofVideoGrabber& operator=(const ofVideoGrabber&) = delete;

  std::vector<ofVideoDevice> listDevices() const;
  void setDeviceID(int id);
  void setFrameSource(std::shared_ptr<ofVideoFrameSource> source);

  bool initGrabber(int w, int h);
  bool isInitialized() const;
  void update();
  bool isFrameNew() const;
  void close();

  ofPixels& getPixelsRef();
  unsigned char* getPixels();
  ofTexture& getTextureReference();

  // Nothing is drawn before the first frame.
  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

  float getWidth() const;
  float getHeight() const;

 private:
  struct Buffer {
    void* start = nullptr;
    std::size_t length = 0;
  };

  bool openDevice(int w, int h);
  void closeDevice();
  bool grabFromDevice();
  bool grabFromSource();
  void lost(const std::string& why);

  int deviceID = 0;
  std::shared_ptr<ofVideoFrameSource> source;  // set by setFrameSource
  std::shared_ptr<ofVideoFrameSource> active;  // the one initGrabber chose

  int fd = -1;
  std::vector<Buffer> buffers;
  unsigned int deviceFormat = 0;
  int deviceWidth = 0;
  int deviceHeight = 0;
  std::size_t deviceBytesPerLine = 0;

  bool initialized = false;
  bool frameNew = false;
  bool hasFrame = false;
  int width = 0;
  int height = 0;
  ofPixels pixels;
  ofPixels staging;  // the frame at the device's or source's own size
  ofTexture texture;
};
