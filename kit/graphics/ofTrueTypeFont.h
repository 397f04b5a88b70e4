#pragma once

#include <string>
#include <vector>

#include "ofRectangle.h"
#include "ofTexture.h"

// A TrueType font rasterised once, at load, into one texture of glyphs; texts
// are drawn as textured quads in the current colour and matrix.
class ofTrueTypeFont {
 public:
  // Sizes are in points; dpi 0 takes this resolution, at which one point is
  // 4/3 of a pixel (size 192 has an em of 256 pixels).
  static const int defaultDpi = 96;

  // `filename` is a data path. The basic set holds ASCII 32-126, the full set
  // adds Latin-1 160-255. Outlines for contours are not kept: makeContours
  // and simplifyAmt change nothing. A file that cannot be read leaves the
  // font unloaded (one error line), and an unloaded font draws nothing.
  bool loadFont(const std::string& filename, int fontsize, bool antialiased = true, bool fullCharacterSet = false,
                bool makeContours = false, float simplifyAmt = 0.3f, int dpi = 0);
  bool isLoaded() const { return loaded; }
  int getSize() const { return size; }

  // The distance between baselines of successive lines (the font's own line
  // spacing until set).
  float getLineHeight() const { return lineHeight; }
  void setLineHeight(float height) { lineHeight = height; }

  // UTF-8 text with its first baseline at y and its pen starting at x; "\n"
  // starts a new line; characters outside the loaded set are skipped.
  void drawString(const std::string& text, float x, float y) const;

  // The box around the drawn pixels and the pen's advance; at (x, y) with
  // zero size for a text that draws nothing.
  ofRectangle getStringBoundingBox(const std::string& text, float x, float y) const;
  float stringWidth(const std::string& text) const;
  float stringHeight(const std::string& text) const;

 private:
  struct Glyph {
    bool present = false;
    float advance = 0;
    int left = 0, top = 0;  // bitmap corner from the pen, y up
    int width = 0, height = 0;
    int atlasX = 0, atlasY = 0;
  };

  // Calls f(glyph, penX, penY) for each drawable character, pen on the baseline.
  template <typename F>
  void layout(const std::string& text, float x, float y, F f) const;

  bool loaded = false;
  int size = 0;
  float lineHeight = 0;
  std::vector<Glyph> glyphs;  // by code point
  ofTexture atlas;
};
