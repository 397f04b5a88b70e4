/*
 * Wraps a GL rectangle texture held in a shared ofTextureData, whose deleter frees the GL name.
 * allocate creates storage without data, loadData uploads rows and allocates first when the size
 * differs, and draw binds the texture and emits a quad with texture coordinates in pixels, as
 * rectangle textures require. Copies share the data, so clearing or reallocating one copy only
 * drops its own reference and leaves the GL texture to the other copies.
 */
#include "ofTexture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ofScreen.h"
#include "ofLog.h"

namespace {
// The pixel format that goes with an internal format.
GLenum baseFormat(GLint internalFormat) {
  // Unsized and 8-bit sized formats map to their base format; anything not listed, including
  // GL_RGBA8, is described as RGBA.
  switch (internalFormat) {
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
      return GL_LUMINANCE;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
      return GL_LUMINANCE_ALPHA;
    case GL_RGB:
    case GL_RGB8:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

void deleteTexture(ofTextureData* data) {
  // Without a current context the GL name is not deleted; only the struct is freed.
  if (data->textureID != 0 && ofGLContextCurrent()) glDeleteTextures(1, &data->textureID);
  delete data;
}

// Returned by the const getTextureData when nothing is held, so callers read textureID 0 instead
// of dereferencing null.
const ofTextureData emptyData;
}  // namespace

bool ofGLContextCurrent() { return glfwGetCurrentContext() != nullptr; }

GLenum ofGetGLFormatFromChannels(int channels) {
  switch (channels) {
    case 1:
      return GL_LUMINANCE;
    case 3:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

void ofTexture::allocate(int width, int height, int glInternalFormat) {
  if (width <= 0 || height <= 0) {
    ofLogError("ofTexture") << "allocate(): can't allocate " << width << " x " << height;
    clear();
    return;
  }
  // The same size and format keep the existing texture along with its contents.
  if (isAllocated() && data->width == width && data->height == height && data->glInternalFormat == glInternalFormat)
    return;
  // A new data block is made instead of reusing the old one, so other copies keep the old texture
  // while this one gets a new GL name.
  data.reset(new ofTextureData, deleteTexture);
  data->glInternalFormat = glInternalFormat;
  data->width = static_cast<float>(width);
  data->height = static_cast<float>(height);
  glGenTextures(1, &data->textureID);
  glBindTexture(GL_TEXTURE_RECTANGLE, data->textureID);
  // A null data pointer reserves storage with undefined contents, which loadData fills later.
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, glInternalFormat, width, height, 0, baseFormat(glInternalFormat),
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

void ofTexture::loadData(const unsigned char* pixels, int width, int height, int glFormat) {
  // Only the size is compared, so a texture of the same size keeps its internal format even when
  // glFormat differs.
  if (!isAllocated() || data->width != width || data->height != height) allocate(width, height, glFormat);
  if (!isAllocated() || !pixels) return;
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  // Unpack alignment 1 reads tightly packed rows; without it, RGB rows of odd width would be read
  // as if padded to 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_RECTANGLE, data->textureID);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, glFormat, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void ofTexture::loadData(const ofPixels& pixels) {
  loadData(pixels.getPixels(), pixels.getWidth(), pixels.getHeight(),
           ofGetGLFormatFromChannels(pixels.getNumChannels()));
}

void ofTexture::clear() { data.reset(); }

void ofTexture::bind() const {
  if (!isAllocated()) return;
  glEnable(GL_TEXTURE_RECTANGLE);
  glBindTexture(GL_TEXTURE_RECTANGLE, data->textureID);
}

void ofTexture::unbind() const {
  if (!isAllocated()) return;
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glDisable(GL_TEXTURE_RECTANGLE);
}

void ofTexture::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }

void ofTexture::draw(float x, float y, float w, float h) const {
  if (!isAllocated()) return;
  const ofRectangle r = ofRectForMode(x, y, w, h);
  // Rectangle textures take texture coordinates in texels, so the far corner is (width, height)
  // rather than (1, 1).
  const float tw = data->width, th = data->height;
  bind();
  glBegin(GL_TRIANGLE_FAN);
  // Texture row 0, the first row loaded, goes to r.y, which is the top in a y-down screen.
  glTexCoord2f(0, 0);
  glVertex2f(r.x, r.y);
  glTexCoord2f(tw, 0);
  glVertex2f(r.x + r.width, r.y);
  glTexCoord2f(tw, th);
  glVertex2f(r.x + r.width, r.y + r.height);
  glTexCoord2f(0, th);
  glVertex2f(r.x, r.y + r.height);
  glEnd();
  unbind();
}

ofTextureData& ofTexture::getTextureData() {
  // The non-const form creates an empty data block on demand so it can return a reference; its
  // textureID stays 0, so isAllocated stays false.
  if (!data) data.reset(new ofTextureData, deleteTexture);
  return *data;
}

const ofTextureData& ofTexture::getTextureData() const { return data ? *data : emptyData; }
