#pragma once

#include <cstddef>
#include <vector>

enum ofImageType { OF_IMAGE_GRAYSCALE = 0, OF_IMAGE_COLOR = 1, OF_IMAGE_COLOR_ALPHA = 2, OF_IMAGE_UNDEFINED = 3 };

// 8-bit pixels, 1 (grey), 3 (RGB) or 4 (RGBA) channels, rows packed from the
// top row down.
class ofPixels {
 public:
  // Zero-filled. A size or channel count that is not usable leaves the
  // pixels empty.
  void allocate(int width, int height, int channels);
  void allocate(int width, int height, ofImageType type);
  // Copies width x height x channels bytes.
  void setFromPixels(const unsigned char* pixels, int width, int height, int channels);
  void setFromPixels(const unsigned char* pixels, int width, int height, ofImageType type);
  void set(unsigned char value);  // every channel of every pixel
  void clear();

  unsigned char* getPixels() { return data.empty() ? nullptr : data.data(); }
  const unsigned char* getPixels() const { return data.empty() ? nullptr : data.data(); }
  unsigned char& operator[](std::size_t i) { return data[i]; }
  unsigned char operator[](std::size_t i) const { return data[i]; }
  // The first channel of pixel (x, y).
  std::size_t getPixelIndex(int x, int y) const { return (static_cast<std::size_t>(y) * width + x) * channels; }

  bool isAllocated() const { return !data.empty(); }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getNumChannels() const { return channels; }
  ofImageType getImageType() const;
  std::size_t size() const { return data.size(); }

 private:
  std::vector<unsigned char> data;
  int width = 0, height = 0, channels = 0;
};

int ofGetNumChannels(ofImageType type);  // 0 for OF_IMAGE_UNDEFINED
ofImageType ofGetImageTypeFromChannels(int channels);
