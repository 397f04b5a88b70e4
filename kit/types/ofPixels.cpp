/*
 * Manages a packed 8-bit pixel buffer of width × height × channels bytes and maps between image
 * types and channel counts. allocate is the single gate: setFromPixels reallocates through it
 * before copying, and a rejected size or channel count leaves the buffer cleared.
 */
#include "ofPixels.h"

#include <cstring>

namespace {
bool usableChannels(int channels) { return channels == 1 || channels == 3 || channels == 4; }
}  // namespace

void ofPixels::allocate(int w, int h, int c) {
  if (w <= 0 || h <= 0 || !usableChannels(c)) {
    clear();
    return;
  }
  width = w;
  height = h;
  channels = c;
  // The product is formed in size_t so that, for example, 40000 × 40000 × 4 does not overflow int;
  // any earlier contents are replaced with zeros.
  data.assign(static_cast<std::size_t>(w) * h * c, 0);
}

void ofPixels::allocate(int w, int h, ofImageType type) { allocate(w, h, ofGetNumChannels(type)); }

void ofPixels::setFromPixels(const unsigned char* pixels, int w, int h, int c) {
  allocate(w, h, c);
  // A null source keeps the zero-filled allocation instead of copying.
  if (isAllocated() && pixels) std::memcpy(data.data(), pixels, data.size());
}

void ofPixels::setFromPixels(const unsigned char* pixels, int w, int h, ofImageType type) {
  setFromPixels(pixels, w, h, ofGetNumChannels(type));
}

void ofPixels::set(unsigned char value) { std::memset(data.data(), value, data.size()); }

void ofPixels::clear() {
  data.clear();
  // Asks the vector to give back its capacity as well, not only to empty it.
  data.shrink_to_fit();
  width = height = channels = 0;
}

ofImageType ofPixels::getImageType() const { return ofGetImageTypeFromChannels(channels); }

int ofGetNumChannels(ofImageType type) {
  switch (type) {
    case OF_IMAGE_GRAYSCALE:
      return 1;
    case OF_IMAGE_COLOR:
      return 3;
    case OF_IMAGE_COLOR_ALPHA:
      return 4;
    default:
      return 0;
  }
}

ofImageType ofGetImageTypeFromChannels(int channels) {
  switch (channels) {
    case 1:
      return OF_IMAGE_GRAYSCALE;
    case 3:
      return OF_IMAGE_COLOR;
    case 4:
      return OF_IMAGE_COLOR_ALPHA;
    default:
      return OF_IMAGE_UNDEFINED;
  }
}
