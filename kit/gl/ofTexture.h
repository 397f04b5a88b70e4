#pragma once

#include <memory>

#include "ofGLHeaders.h"
#include "ofPixels.h"

// Whether this thread has a current GL context. GL objects are deleted only
// then: at an exit from a thread without one, they go with the process.
bool ofGLContextCurrent();

struct ofTextureData {
  GLuint textureID = 0;
  GLenum textureTarget = GL_TEXTURE_RECTANGLE;
  GLint glInternalFormat = GL_RGBA;
  float width = 0, height = 0;  // the allocated size in pixels
};

// A rectangle texture: coordinates address it in pixels, (0, 0) at the top-
// left of the image as loaded (row 0 of the data). Copies share the one GL
// texture, which goes when the last copy does.
class ofTexture {
 public:
  // glInternalFormat GL_LUMINANCE, GL_RGB or GL_RGBA (or a sized variant).
  // Reallocates only when the size or format changes.
  void allocate(int width, int height, int glInternalFormat);
  // Uploads rows from the top; glFormat GL_LUMINANCE, GL_RGB or GL_RGBA.
  // Allocates to fit when the texture does not have that size yet.
  void loadData(const unsigned char* data, int width, int height, int glFormat);
  void loadData(const ofPixels& pixels);
  void clear();

  // Makes the texture the current one for drawing (texture coordinates in
  // pixels); unbind ends that.
  void bind() const;
  void unbind() const;

  // Drawn in the current colour (white shows the texture as it is), placed
  // by the rect mode.
  void draw(float x, float y) const;
  void draw(float x, float y, float w, float h) const;

  bool isAllocated() const { return data && data->textureID != 0; }
  float getWidth() const { return data ? data->width : 0; }
  float getHeight() const { return data ? data->height : 0; }
  ofTextureData& getTextureData();
  const ofTextureData& getTextureData() const;

 private:
  std::shared_ptr<ofTextureData> data;
};

// The GL pixel format for a channel count: 1 GL_LUMINANCE, 3 GL_RGB, 4 GL_RGBA.
GLenum ofGetGLFormatFromChannels(int channels);
