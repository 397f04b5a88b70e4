// Draws one image per letter of a sentence: the glyph in white on a
// transparent square, centred, as the letter visuals throw them around.
//
//   make_sentence FONT.ttf OUTPUT_FOLDER "SENTENCE" [SIZE]
//
// Writes OUTPUT_FOLDER/NN_<letter>.png (NN the letter's place in the
// sentence, from 00); spaces are skipped. SIZE is the square's side in
// pixels (128 by default). ASCII letters only.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ofImage.h"
#include "ofPixels.h"
#include "ToolFailure.h"

namespace {

constexpr tools::ToolFailure fail("make_sentence");

// The glyph's coverage as the alpha of white pixels, centred on a side x side square.
ofPixels letterImage(FT_Face face, char letter, int side) {
  ofPixels pixels;
  pixels.allocate(side, side, OF_IMAGE_COLOR_ALPHA);
  unsigned char* p = pixels.getPixels();
  for (int i = 0; i < side * side; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = 255, p[4 * i + 3] = 0;
  if (FT_Load_Char(face, static_cast<unsigned char>(letter), FT_LOAD_RENDER)) return pixels;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  const int x0 = (side - int(bitmap.width)) / 2, y0 = (side - int(bitmap.rows)) / 2;
  for (int y = 0; y < int(bitmap.rows); ++y)
    for (int x = 0; x < int(bitmap.width); ++x) {
      const int px = x0 + x, py = y0 + y;
      if (px < 0 || py < 0 || px >= side || py >= side) continue;
      p[4 * (py * side + px) + 3] = bitmap.buffer[y * bitmap.pitch + x];
    }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) fail("usage: make_sentence FONT.ttf OUTPUT_FOLDER \"SENTENCE\" [SIZE]");
  // Absolute, so that the kit does not take it for a data path.
  const std::string fontPath = argv[1], folder = std::filesystem::absolute(argv[2]).string(), sentence = argv[3];
  const int side = argc == 5 ? std::atoi(argv[4]) : 128;
  if (side < 8 || side > 4096) fail("SIZE must be between 8 and 4096");

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) fail("FreeType did not start");
  if (FT_New_Face(library, fontPath.c_str(), 0, &face)) fail("cannot read the font " + fontPath);
  // The tallest letters fill about three quarters of the square.
  FT_Set_Pixel_Sizes(face, 0, side * 3 / 4);

  std::filesystem::create_directories(folder);
  int place = 0;
  for (char letter : sentence) {
    if (letter == ' ') {
      ++place;
      continue;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%02d_%c.png", place++, letter);
    const std::string path = (std::filesystem::path(folder) / name).string();
    if (!ofSaveImage(letterImage(face, letter, side), path)) fail("cannot write " + path);
    std::printf("%s\n", path.c_str());
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
