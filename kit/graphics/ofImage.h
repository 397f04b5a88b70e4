#pragma once

#include <string>

#include "ofPixels.h"
#include "ofTexture.h"

// Pixels and, while a GL context exists, their texture. Copies get their own
// pixels and texture.
class ofImage {
 public:
  ofImage() = default;
  explicit ofImage(const std::string& fileName);
  ofImage(const ofImage& other);
  ofImage& operator=(const ofImage& other);
  ofImage(ofImage&&) = default;
  ofImage& operator=(ofImage&&) = default;

  // Any regular file FreeImage reads (PNG, JPEG, ...), as grey, RGB or RGBA.
  // A relative name is taken in the data folder. Anything else (a file that
  // is not an image, a folder, a named pipe, a device) is not read: it logs
  // "loadImage(): couldn't load image from ..." and leaves the image empty.
  bool loadImage(const std::string& fileName);

  void allocate(int width, int height, ofImageType type);
  void setFromPixels(const unsigned char* pixels, int width, int height, ofImageType type);
  void setFromPixels(const ofPixels& pixels);
  void clear();
  // Uploads the pixels to the texture after they were changed.
  void update();

  // At the image's size or scaled to w x h; placed by the rect mode.
  void draw(float x, float y) const;
  void draw(float x, float y, float w, float h) const;

  bool bAllocated() const { return pixels.isAllocated(); }
  bool isAllocated() const { return pixels.isAllocated(); }
  float getWidth() const { return static_cast<float>(pixels.getWidth()); }
  float getHeight() const { return static_cast<float>(pixels.getHeight()); }
  ofImageType getImageType() const { return pixels.getImageType(); }
  unsigned char* getPixels() { return pixels.getPixels(); }
  ofPixels& getPixelsRef() { return pixels; }
  const ofPixels& getPixelsRef() const { return pixels; }
  ofTexture& getTextureReference() { return texture; }
  const ofTexture& getTextureReference() const { return texture; }

 private:
  ofPixels pixels;
  ofTexture texture;
};

// The width and height an image file's header gives, read without decoding
// its pixels (a relative name is taken in the data folder). False, leaving
// both alone, when FreeImage cannot read that header by itself: not a regular
// file, not an image it reads, a format it loads only whole (GIF, JPEG 2000,
// ...), or a side longer than an int holds.
bool ofReadImageSize(const std::string& fileName, int& width, int& height);

// Writes PNG or JPEG by the name's extension; false on failure.
bool ofSaveImage(const ofPixels& pixels, const std::string& fileName);
