/*
 * Rasterises a font's glyphs with FreeType once, in loadFont, packs their coverage into one white
 * RGBA texture, and draws texts as one textured quad per glyph. loadFont fills a table indexed by
 * code point with each glyph's advance, bearing, size and atlas corner. layout walks that table
 * while decoding UTF-8 and moving the pen along the baseline. drawString and getStringBoundingBox
 * both take their positions from layout's callbacks, so what is measured matches what is drawn. An
 * unloaded font draws nothing.
 */
#include "ofTrueTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ofFileUtils.h"
#include "ofGraphics.h"
#include "ofLog.h"

namespace {

// One rendered glyph before packing: coverage 0-255, rows from the top.
struct Bitmap {
  std::uint32_t code = 0;
  int width = 0, height = 0;
  std::vector<unsigned char> coverage;
};

// Copies a FreeType bitmap into a top-down buffer of one coverage byte per pixel, whatever its
// pixel mode or row direction.
Bitmap copyBitmap(std::uint32_t code, const FT_Bitmap& b) {
  Bitmap out;
  out.code = code;
  out.width = (int)b.width;
  out.height = (int)b.rows;
  out.coverage.resize((std::size_t)out.width * out.height);
  // The pitch steps down one row either way; an upward flow starts at the bottom.
  const unsigned char* top = b.pitch >= 0 ? b.buffer : b.buffer - (std::ptrdiff_t)b.pitch * (out.height - 1);
  for (int y = 0; y < out.height; y++) {
    const unsigned char* row = top + (std::ptrdiff_t)b.pitch * y;
    for (int x = 0; x < out.width; x++) {
      unsigned char v;
      // Mono rows pack eight pixels per byte, highest bit first: x = 10 reads byte 1 with mask
      // 0x80 >> 2 = 0x20. Grey levels are scaled from num_grays steps to 0-255, so with 256 levels
      // 255 stays 255.
      if (b.pixel_mode == FT_PIXEL_MODE_MONO)
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      else
        v = b.num_grays > 1 ? (unsigned char)(row[x] * 255 / (b.num_grays - 1)) : row[x];
      out.coverage[(std::size_t)y * out.width + x] = v;
    }
  }
  return out;
}

// The next code point of UTF-8 text; a malformed sequence gives 0xFFFFFFFF
// and moves on by one byte.
std::uint32_t nextCodePoint(const std::string& s, std::size_t& i) {
  const unsigned char c = (unsigned char)s[i++];
  if (c < 0x80) return c;
  // Lead bytes 0xC0, 0xC1 and above 0xF4 are rejected here, and so are stray continuation bytes
  // 0x80-0xBF.
  int extra;
  if (c >= 0xC2 && c <= 0xDF)
    extra = 1;
  else if (c >= 0xE0 && c <= 0xEF)
    extra = 2;
  else if (c >= 0xF0 && c <= 0xF4)
    extra = 3;
  else
    return 0xFFFFFFFF;
  // The lead byte carries 6 - extra payload bits. For 0xE2, extra is 2 and the mask 0x0F leaves 2.
  std::uint32_t code = c & (0x3F >> extra);
  for (int k = 0; k < extra; k++) {
    // A short or broken sequence fails before i moves past the lead byte, so the next call resumes
    // at the byte after it.
    if (i + k >= s.size() || ((unsigned char)s[i + k] & 0xC0) != 0x80) return 0xFFFFFFFF;
    code = (code << 6) | ((unsigned char)s[i + k] & 0x3F);
  }
  i += extra;
  return code;
}

const int padding = 1;  // empty texels around each glyph keep neighbours out of its filtering

}  // namespace

// Resets every field first, so a failed call leaves an unloaded font with no glyphs and an empty
// atlas. Success is reported only once the atlas texture is allocated.
bool ofTrueTypeFont::loadFont(const std::string& filename, int fontsize, bool antialiased, bool fullCharacterSet,
                              bool /*makeContours*/, float /*simplifyAmt*/, int dpi) {
  loaded = false;
  size = fontsize;
  lineHeight = 0;
  glyphs.clear();
  atlas.clear();
  if (dpi <= 0) dpi = defaultDpi;
  const std::string path = ofToDataPath(filename);
  if (fontsize <= 0) {
    ofLogError("ofTrueTypeFont") << "loadFont(): invalid size " << fontsize << " for \"" << path << "\"";
    return false;
  }

  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) {
    ofLogError("ofTrueTypeFont") << "loadFont(): FreeType did not start";
    return false;
  }
  FT_Face face;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    ofLogError("ofTrueTypeFont") << "loadFont(): couldn't load font \"" << path << "\"";
    FT_Done_FreeType(library);
    return false;
  }
  // FreeType sizes are 26.6 fixed point, hence the factor 64: size 12 is passed as 768.
  if (FT_Set_Char_Size(face, fontsize * 64, fontsize * 64, dpi, dpi) != 0) {
    ofLogError("ofTrueTypeFont") << "loadFont(): \"" << path << "\" has no size " << fontsize;
    FT_Done_FreeType(library);
    return false;
  }
  // The face's line spacing is 26.6 as well; dividing by 64 gives pixels.
  lineHeight = face->size->metrics.height / 64.0f;

  // Antialiased glyphs come from the outlines even where the font also holds
  // (one-bit) bitmaps for that size.
  const FT_Int32 loadFlags = antialiased ? FT_LOAD_NO_BITMAP : FT_LOAD_TARGET_MONO;
  const FT_Render_Mode renderMode = antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
  // The table is indexed directly by code point, so it holds last + 1 entries: 127 or 256.
  const std::uint32_t last = fullCharacterSet ? 255 : 126;
  glyphs.resize(last + 1);
  std::vector<Bitmap> bitmaps;
  for (std::uint32_t code = 32; code <= last; code++) {
    if (code >= 127 && code < 160) continue;  // control characters
    FT_UInt index = FT_Get_Char_Index(face, code);
    // Characters the font lacks, or cannot load or render, keep present false, and layout skips
    // them.
    if (index == 0 || FT_Load_Glyph(face, index, loadFlags) != 0 || FT_Render_Glyph(face->glyph, renderMode) != 0)
      continue;
    const FT_GlyphSlot slot = face->glyph;
    Glyph& g = glyphs[code];
    g.present = true;
    g.advance = slot->advance.x / 64.0f;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = (int)slot->bitmap.width;
    g.height = (int)slot->bitmap.rows;
    // Blank glyphs such as the space keep their advance but take no atlas space.
    if (g.width > 0 && g.height > 0) bitmaps.push_back(copyBitmap(code, slot->bitmap));
  }
  // All coverage has been copied out, so the face and library can be released before packing.
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Shelf packing, tallest first, into a roughly square atlas.
  std::sort(bitmaps.begin(), bitmaps.end(), [](const Bitmap& a, const Bitmap& b) {
    // Ties are broken by code point, so the layout is the same on every load.
    return a.height != b.height ? a.height > b.height : a.code < b.code;
  });
  double area = 0;
  int widest = 1;
  for (const Bitmap& b : bitmaps) {
    // Area and width include the padding on both sides. The square root of the total area gives
    // the first width, raised to the widest glyph. Example: 100 glyphs of 10 x 14 become 12 x 16,
    // area 19200, width 139.
    area += (double)(b.width + 2 * padding) * (b.height + 2 * padding);
    widest = std::max(widest, b.width + 2 * padding);
  }
  const int atlasWidth = std::max(widest, (int)std::ceil(std::sqrt(area)));
  int penX = 0, penY = 0, shelf = 0;
  for (const Bitmap& b : bitmaps) {
    // A glyph that would pass the right edge starts a new shelf below the current one. Because
    // heights fall, the first glyph of each shelf sets that shelf's height.
    if (penX + b.width + 2 * padding > atlasWidth) {
      penX = 0;
      penY += shelf;
      shelf = 0;
    }
    // The stored corner skips the padding, so a glyph's texels start one texel in from its cell.
    glyphs[b.code].atlasX = penX + padding;
    glyphs[b.code].atlasY = penY + padding;
    penX += b.width + 2 * padding;
    shelf = std::max(shelf, b.height + 2 * padding);
  }
  // With no inked glyphs the atlas is still 1 x 1, since widest starts at 1 and the height is at
  // least 1.
  const int atlasHeight = std::max(1, penY + shelf);

  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
  // A side beyond the rectangle-texture limit fails the load, and the glyph table is emptied so
  // nothing draws.
  if (atlasWidth > maxSize || atlasHeight > maxSize) {
    ofLogError("ofTrueTypeFont") << "loadFont(): \"" << path << "\" at size " << fontsize << " needs a " << atlasWidth
                                 << " x " << atlasHeight << " texture; the largest is " << maxSize;
    glyphs.clear();
    return false;
  }

  // White everywhere, the coverage as alpha: drawing modulates by the colour.
  std::vector<unsigned char> rgba((std::size_t)atlasWidth * atlasHeight * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
  // Only the alpha byte (offset 3) of each texel receives coverage; padding and unused texels keep
  // alpha 0.
  for (const Bitmap& b : bitmaps) {
    const Glyph& g = glyphs[b.code];
    for (int y = 0; y < b.height; y++)
      for (int x = 0; x < b.width; x++)
        rgba[(((std::size_t)(g.atlasY + y) * atlasWidth) + g.atlasX + x) * 4 + 3] =
            b.coverage[(std::size_t)y * b.width + x];
  }
  atlas.loadData(rgba.data(), atlasWidth, atlasHeight, GL_RGBA);
  // An upload that leaves the texture unallocated also empties the glyph table.
  loaded = atlas.isAllocated();
  if (!loaded) glyphs.clear();
  return loaded;
}

// A newline puts penX back at x and adds lineHeight to penY. Skipped characters do not move the
// pen.
template <typename F>
void ofTrueTypeFont::layout(const std::string& text, float x, float y, F f) const {
  float penX = x, penY = y;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = nextCodePoint(text, i);
    if (code == '\n') {
      penX = x;
      penY += lineHeight;
      continue;
    }
    // A malformed sequence gives 0xFFFFFFFF, which lies beyond the table, so it is skipped like
    // any code point that was not loaded.
    if (code >= glyphs.size() || !glyphs[code].present) continue;
    const Glyph& g = glyphs[code];
    f(g, penX, penY);
    penX += g.advance;
  }
}

// Blending is switched on only if it was off, and switched off again afterwards, so a caller's
// enabled blending stays as it was.
void ofTrueTypeFont::drawString(const std::string& text, float x, float y) const {
  if (!loaded) return;
  const bool blending = glIsEnabled(GL_BLEND);
  if (!blending) ofEnableAlphaBlending();
  atlas.bind();
  // The whole text goes out as one GL_QUADS batch between bind and unbind.
  glBegin(GL_QUADS);
  layout(text, x, y, [](const Glyph& g, float penX, float penY) {
    if (g.width == 0 || g.height == 0) return;
    // g.top counts upward from the baseline while screen y grows downward, so the quad's top edge
    // is penY - top.
    const float x0 = penX + g.left, y0 = penY - g.top;
    const float x1 = x0 + g.width, y1 = y0 + g.height;
    // Texture coordinates are given in texels, taken straight from the atlas corner and the glyph
    // size.
    const float u0 = (float)g.atlasX, v0 = (float)g.atlasY;
    const float u1 = u0 + g.width, v1 = v0 + g.height;
    glTexCoord2f(u0, v0);
    glVertex2f(x0, y0);
    glTexCoord2f(u1, v0);
    glVertex2f(x1, y0);
    glTexCoord2f(u1, v1);
    glVertex2f(x1, y1);
    glTexCoord2f(u0, v1);
    glVertex2f(x0, y1);
  });
  glEnd();
  atlas.unbind();
  if (!blending) ofDisableAlphaBlending();
}

ofRectangle ofTrueTypeFont::getStringBoundingBox(const std::string& text, float x, float y) const {
  // Across, the pen's advance counts too (a trailing space widens a text);
  // up and down, only drawn pixels.
  bool across = false, upDown = false;
  float minX = x, maxX = x, minY = y, maxY = y;
  layout(text, x, y, [&](const Glyph& g, float penX, float penY) {
    const bool ink = g.width > 0 && g.height > 0;
    // Example: at penX 10, a glyph with left 1, width 8 and advance 7 spans 10 to 19, while a
    // space with advance 4 spans 10 to 14.
    const float x0 = ink ? std::min(penX, penX + g.left) : penX;
    const float x1 = ink ? std::max(penX + g.advance, penX + (float)(g.left + g.width)) : penX + g.advance;
    minX = across ? std::min(minX, x0) : x0;
    maxX = across ? std::max(maxX, x1) : x1;
    across = true;
    if (!ink) return;
    minY = upDown ? std::min(minY, penY - g.top) : penY - g.top;
    maxY = upDown ? std::max(maxY, penY - g.top + g.height) : penY - g.top + g.height;
    upDown = true;
  });
  return ofRectangle(minX, minY, maxX - minX, maxY - minY);
}

float ofTrueTypeFont::stringWidth(const std::string& text) const { return getStringBoundingBox(text, 0, 0).width; }

// Height covers inked rows only, so a text of spaces has height 0.
float ofTrueTypeFont::stringHeight(const std::string& text) const { return getStringBoundingBox(text, 0, 0).height; }
