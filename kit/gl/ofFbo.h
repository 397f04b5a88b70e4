#pragma once

#include <memory>

#include "ofGLHeaders.h"
#include "ofPixels.h"
#include "ofTexture.h"

// An off-screen frame buffer whose colour buffer is a rectangle texture.
// Copies share the one buffer.
class ofFbo {
 public:
  // internalFormat GL_RGB or GL_RGBA; numSamples is taken as 0 (no
  // multisampling). The colour buffer starts cleared to 0.
  void allocate(int width, int height, int internalFormat = GL_RGBA, int numSamples = 0);

  // Drawing goes into the buffer until end(). With setupScreen the buffer
  // gets its own screen: its pixels as units, origin top-left, y down, so
  // what is drawn at y = 0 is row 0 of readToPixels and the top of draw().
  // end() restores the frame buffer, viewport and matrices of before and
  // leaves the modelview matrix current.
  void begin(bool setupScreen = true);
  void end();

  // The colour buffer as a texture, placed by the rect mode.
  void draw(float x, float y) const;
  void draw(float x, float y, float w, float h) const;

  // 3 or 4 channels by the buffer's format, row 0 at the top.
  void readToPixels(ofPixels& pixels) const;

  bool isAllocated() const { return state != nullptr; }
  float getWidth() const { return state ? static_cast<float>(state->width) : 0; }
  float getHeight() const { return state ? static_cast<float>(state->height) : 0; }
  ofTexture& getTextureReference() { return texture; }
  const ofTexture& getTextureReference() const { return texture; }

 private:
  struct State {
    GLuint fbo = 0;
    int width = 0, height = 0, channels = 0;
    GLint previousFbo = 0;
    GLint previousViewport[4] = {0, 0, 0, 0};
    GLfloat previousProjection[16] = {};
    GLfloat previousModelview[16] = {};
    ~State();
  };
  std::shared_ptr<State> state;
  ofTexture texture;
};
