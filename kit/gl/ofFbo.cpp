/*
 * Manages an off-screen colour buffer. allocate builds a rectangle texture and a GL frame buffer
 * around it, held in a shared State; begin saves the bound frame buffer, viewport and both
 * matrices into that State and redirects drawing; end puts them back; readToPixels copies the
 * buffer out. begin and end must come in pairs, not nested, because a second begin overwrites what
 * the first one saved. A failed or zero-size allocation leaves state null, and every other method
 * then does nothing or returns an empty result.
 */
#include "ofFbo.h"

#include "ofScreen.h"
#include "ofLog.h"

// The frame buffer is deleted only while a GL context is current; the texture it drew into is
// released separately by ofTexture's own deleter.
ofFbo::State::~State() {
  if (fbo != 0 && ofGLContextCurrent()) glDeleteFramebuffers(1, &fbo);
}

void ofFbo::allocate(int width, int height, int internalFormat, int numSamples) {
  (void)numSamples;  // no multisampled buffers: what is read back is what was drawn
  // The old state and texture are dropped first, so a failed reallocation leaves the object
  // unallocated rather than holding the old buffer.
  state.reset();
  texture.clear();
  if (width <= 0 || height <= 0) {
    ofLogError("ofFbo") << "allocate(): can't allocate " << width << " x " << height;
    return;
  }
  // Any format other than GL_RGB or GL_RGB8 becomes 8-bit RGBA, and channels records 3 or 4 so
  // that readToPixels reads back with the matching format.
  const bool rgb = internalFormat == GL_RGB || internalFormat == GL_RGB8;
  texture.allocate(width, height, rgb ? GL_RGB8 : GL_RGBA8);
  if (!texture.isAllocated()) return;

  auto made = std::make_shared<State>();
  made->width = width;
  made->height = height;
  made->channels = rgb ? 3 : 4;
  GLint previous = 0;
  // The binding in place beforehand is saved and restored, so allocating inside another buffer's
  // begin/end leaves drawing where it was.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &made->fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, made->fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture.getTextureData().textureID,
                         0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // The new buffer is cleared to transparent black, and the caller's clear colour is saved and
    // put back afterwards so a later clear still uses it.
    GLfloat clearColor[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
  // When the buffer is incomplete the texture is released; the generated frame buffer name stays
  // in made, whose destructor deletes it when made goes out of scope at the return.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ofLogError("ofFbo") << "allocate(): frame buffer incomplete (status 0x" << std::hex << status << ")";
    texture.clear();
    return;
  }
  state = made;
}

void ofFbo::begin(bool setupScreen) {
  if (!state) return;
  // These are saved in State, which copies of this ofFbo share, so end restores whatever the most
  // recent begin on any copy saved.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &state->previousFbo);
  glGetIntegerv(GL_VIEWPORT, state->previousViewport);
  glGetFloatv(GL_PROJECTION_MATRIX, state->previousProjection);
  glGetFloatv(GL_MODELVIEW_MATRIX, state->previousModelview);
  glBindFramebuffer(GL_FRAMEBUFFER, state->fbo);
  glViewport(0, 0, state->width, state->height);
  // No flip: y = 0 goes to the buffer's first row, which is the texture's
  // top row when the buffer is drawn and row 0 of readToPixels.
  if (setupScreen)
    ofSetupScreenPerspective(static_cast<float>(state->width), static_cast<float>(state->height), 60, 0, 0, false);
}

void ofFbo::end() {
  if (!state) return;
  glBindFramebuffer(GL_FRAMEBUFFER, state->previousFbo);
  const GLint* v = state->previousViewport;
  glViewport(v[0], v[1], v[2], v[3]);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(state->previousProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(state->previousModelview);
}

void ofFbo::draw(float x, float y) const { texture.draw(x, y); }

void ofFbo::draw(float x, float y, float w, float h) const { texture.draw(x, y, w, h); }

void ofFbo::readToPixels(ofPixels& pixels) const {
  if (!state) {
    pixels.clear();
    return;
  }
  pixels.allocate(state->width, state->height, state->channels);
  // With pack alignment 1, rows come back without padding; for example, a 5-pixel RGB row is 15
  // bytes, not rounded up to 16. The caller's alignment is restored afterwards.
  GLint previous = 0, alignment = 4;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glBindFramebuffer(GL_FRAMEBUFFER, state->fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, state->width, state->height, state->channels == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.getPixels());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
}
