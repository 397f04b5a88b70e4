/*
 * Moves images between files and ofPixels through FreeImage, and mirrors the pixels into a
 * texture. Loading requires a regular file, picks the format from the contents or the extension,
 * converts to grey, RGB or RGBA, and copies rows top-down in R, G, B, A order; saving does the
 * reverse. Every change to an ofImage's pixels ends in update, which uploads them to the texture
 * only while a GL context is current. A failed load clears both the pixels and the texture.
 */
#include "ofImage.h"

#include <FreeImage.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "ofFileUtils.h"
#include "ofLog.h"

namespace {
// FreeImage keeps rows bottom-up and colours in its own byte order.
void toPixels(FIBITMAP* bitmap, int channels, ofPixels& pixels) {
  const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
  const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
  pixels.allocate(width, height, channels);
  for (int y = 0; y < height; ++y) {
    const BYTE* src = FreeImage_GetScanLine(bitmap, height - 1 - y);
    unsigned char* dst = pixels.getPixels() + pixels.getPixelIndex(0, y);
    if (channels == 1) {
      // Grey has one byte per pixel in the same order on both sides, so each row copies whole.
      std::memcpy(dst, src, width);
      continue;
    }
    // Colour bytes are reordered one by one through FreeImage's channel offsets, whose order
    // depends on the platform's byte order.
    for (int x = 0; x < width; ++x, src += channels, dst += channels) {
      dst[0] = src[FI_RGBA_RED];
      dst[1] = src[FI_RGBA_GREEN];
      dst[2] = src[FI_RGBA_BLUE];
      if (channels == 4) dst[3] = src[FI_RGBA_ALPHA];
    }
  }
}

FIBITMAP* fromPixels(const ofPixels& pixels) {
  const int width = pixels.getWidth(), height = pixels.getHeight(), channels = pixels.getNumChannels();
  // Bits per pixel are channels * 8, giving 8, 24 or 32.
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, channels * 8);
  if (!bitmap) return nullptr;
  if (channels == 1) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    // An 8-bit bitmap is paletted, so a linear grey palette makes each byte show as that level of
    // grey.
    for (int i = 0; i < 256; ++i) palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
  }
  for (int y = 0; y < height; ++y) {
    BYTE* dst = FreeImage_GetScanLine(bitmap, height - 1 - y);
    const unsigned char* src = pixels.getPixels() + pixels.getPixelIndex(0, y);
    if (channels == 1) {
      std::memcpy(dst, src, width);
      continue;
    }
    for (int x = 0; x < width; ++x, src += channels, dst += channels) {
      dst[FI_RGBA_RED] = src[0];
      dst[FI_RGBA_GREEN] = src[1];
      dst[FI_RGBA_BLUE] = src[2];
      if (channels == 4) dst[FI_RGBA_ALPHA] = src[3];
    }
  }
  return bitmap;
}

FREE_IMAGE_FORMAT formatOf(const std::string& path, bool reading) {
  // Reading checks the file's contents first and falls back to the extension; writing has no
  // contents to check and uses the extension only.
  FREE_IMAGE_FORMAT format = reading ? FreeImage_GetFileType(path.c_str(), 0) : FIF_UNKNOWN;
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  return format;
}

// The format FreeImage reads `path` with; FIF_UNKNOWN when it reads none.
FREE_IMAGE_FORMAT readableFormat(const std::string& path) {
  // Only a regular file (a link to one included) is opened: opening a named
  // pipe would wait for a writer for ever, a device may never end.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return FIF_UNKNOWN;
  const FREE_IMAGE_FORMAT format = formatOf(path, true);
  return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format) ? format : FIF_UNKNOWN;
}

bool loadPixels(const std::string& path, ofPixels& pixels) {
  const FREE_IMAGE_FORMAT format = readableFormat(path);
  if (format == FIF_UNKNOWN) return false;
  FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
  if (!loaded) return false;
  // Only an 8-bit standard bitmap with a min-is-black colour type stays at one channel; any other
  // palette is expanded to colour.
  const bool grey = FreeImage_GetImageType(loaded) == FIT_BITMAP && FreeImage_GetBPP(loaded) == 8 &&
                    FreeImage_GetColorType(loaded) == FIC_MINISBLACK;
  // Either a transparency table or an RGBA colour type selects 4 channels.
  const bool alpha = FreeImage_IsTransparent(loaded) || FreeImage_GetColorType(loaded) == FIC_RGBALPHA;
  const int channels = grey ? 1 : alpha ? 4 : 3;
  // Grey is used as loaded; anything else is converted to 32 or 24 bits so that toPixels sees 4 or
  // 3 bytes per pixel.
  FIBITMAP* converted = grey ? loaded : alpha ? FreeImage_ConvertTo32Bits(loaded) : FreeImage_ConvertTo24Bits(loaded);
  if (converted) toPixels(converted, channels, pixels);
  // A converted copy is freed here; when no conversion was made, converted is the loaded bitmap
  // itself and is freed only once, below.
  if (converted && converted != loaded) FreeImage_Unload(converted);
  FreeImage_Unload(loaded);
  return converted != nullptr;
}
}  // namespace

ofImage::ofImage(const std::string& fileName) { loadImage(fileName); }

// The texture is not copied: update uploads the pixels into a new one, so the copy does not share
// the other image's GL texture.
ofImage::ofImage(const ofImage& other) : pixels(other.pixels) { update(); }

ofImage& ofImage::operator=(const ofImage& other) {
  if (this != &other) {
    pixels = other.pixels;
    update();
  }
  return *this;
}

bool ofImage::loadImage(const std::string& fileName) {
  const std::string path = ofToDataPath(fileName);
  if (!loadPixels(path, pixels)) {
    ofLogError("ofImage") << "loadImage(): couldn't load image from \"" << path << "\"";
    clear();
    return false;
  }
  update();
  return true;
}

void ofImage::allocate(int width, int height, ofImageType type) {
  pixels.allocate(width, height, type);
  update();
}

void ofImage::setFromPixels(const unsigned char* data, int width, int height, ofImageType type) {
  pixels.setFromPixels(data, width, height, type);
  update();
}

void ofImage::setFromPixels(const ofPixels& from) {
  pixels = from;
  update();
}

void ofImage::clear() {
  pixels.clear();
  texture.clear();
}

void ofImage::update() {
  if (!pixels.isAllocated()) {
    texture.clear();
    return;
  }
  // Without a GL context (no window yet) the image holds its pixels only.
  if (glfwGetCurrentContext()) texture.loadData(pixels);
}

void ofImage::draw(float x, float y) const { texture.draw(x, y); }

void ofImage::draw(float x, float y, float w, float h) const { texture.draw(x, y, w, h); }

bool ofReadImageSize(const std::string& fileName, int& width, int& height) {
  const std::string path = ofToDataPath(fileName);
  const FREE_IMAGE_FORMAT format = readableFormat(path);
  // Where a format cannot load its header alone, FreeImage would load it whole.
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(format)) return false;
  FIBITMAP* header = FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS);
  if (!header) return false;
  const unsigned w = FreeImage_GetWidth(header), h = FreeImage_GetHeight(header);
  FreeImage_Unload(header);
  // FreeImage reports unsigned sizes, so anything above the largest int is rejected before the
  // casts.
  const unsigned largest = std::numeric_limits<int>::max();
  if (w > largest || h > largest) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool ofSaveImage(const ofPixels& pixels, const std::string& fileName) {
  if (!pixels.isAllocated()) return false;
  const std::string path = ofToDataPath(fileName);
  // Saving chooses the format by extension only; for example, a name ending in .png is written as
  // PNG.
  const FREE_IMAGE_FORMAT format = formatOf(path, false);
  if (format == FIF_UNKNOWN) return false;
  FIBITMAP* bitmap = fromPixels(pixels);
  if (!bitmap) return false;
  // JPEG has no alpha, so RGBA is converted to 24 bits; if the conversion fails, bitmap is null
  // and the function returns false without saving.
  if (format == FIF_JPEG && pixels.getNumChannels() == 4) {
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(bitmap);
    FreeImage_Unload(bitmap);
    bitmap = rgb;
  }
  const bool saved = bitmap && FreeImage_Save(format, bitmap, path.c_str(), 0);
  if (bitmap) FreeImage_Unload(bitmap);
  return saved;
}
