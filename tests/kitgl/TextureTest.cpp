/*
 * Tests drawing with ofTexture and ofMesh, and loading, sizing and saving with ofImage. Frames are
 * read back and compared pixel by pixel. Image files are written and read with OpenCV, which
 * serves as an independent reader and writer. Every pixel of the shared pattern has its own
 * colour, so any shift, flip or scale shows as a wrong colour. Failing paths are checked for their
 * exact error line and for what they leave behind.
 */
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

#include "KitGL.h"
#include "TestSupport.h"

using kitgl::At;
using kitgl::ReadBack;
using kitgl::SavePng;

namespace {

class TextureTest : public kitgl::WindowTest {};

// A w x h RGB pattern whose every pixel differs: (40 x, 30 y, 7 + x + y).
ofPixels Pattern(int w, int h) {
  // Three channels, so getPixelIndex gives the byte offset of the red component of (x, y).
  ofPixels pixels;
  pixels.allocate(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = pixels.getPixels() + pixels.getPixelIndex(x, y);
      // At the 6 x 4 size used here the values stay at most 200, 90 and 15, so PatternAt agrees
      // byte for byte.
      p[0] = static_cast<unsigned char>(40 * x);
      p[1] = static_cast<unsigned char>(30 * y);
      p[2] = static_cast<unsigned char>(7 + x + y);
    }
  return pixels;
}

// Gives the colour that Pattern stores at (x, y), used as the expected value everywhere.
ofColor PatternAt(int x, int y) { return ofColor(40 * x, 30 * y, 7 + x + y); }

// Compares a w x h block of the frame at (left, top) with pattern texels starting at (firstX,
// firstY). In the mesh test, frame (30, 40) is checked against texel (2, 1).
void ExpectPatternAt(const ofPixels& frame, int left, int top, int w, int h, int firstX = 0, int firstY = 0) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << "texel " << firstX + x << ", " << firstY + y);
      EXPECT_COLOR(At(frame, left + x, top + y), PatternAt(firstX + x, firstY + y));
    }
}

TEST_F(TextureTest, DrawsRowZeroAtTheTopAtItsSizeAndByRectMode) {
  ofTexture texture;
  texture.loadData(Pattern(6, 4));
  ASSERT_TRUE(texture.isAllocated());
  EXPECT_EQ(texture.getWidth(), 6);
  EXPECT_EQ(texture.getHeight(), 4);
  // A rectangle target takes texture coordinates in pixels, which the mesh test below relies on.
  EXPECT_EQ(texture.getTextureData().textureTarget, GLenum(GL_TEXTURE_RECTANGLE));
  texture.draw(10, 20);
  ofSetRectMode(OF_RECTMODE_CENTER);
  texture.draw(50, 50);  // centre: corner at (47, 48)
  const ofPixels frame = ReadBack();
  SavePng(frame, "texture");
  ExpectPatternAt(frame, 10, 20, 6, 4);
  ExpectPatternAt(frame, 47, 48, 6, 4);
  // (16, 20) is one past the right edge and (10, 24) one below the bottom, proving the 6 x 4 drawn
  // size.
  EXPECT_COLOR(At(frame, 16, 20), ofColor(0, 0, 0, 255));
  EXPECT_COLOR(At(frame, 10, 24), ofColor(0, 0, 0, 255));
}

TEST_F(TextureTest, MeshTexCoordsAddressTheBoundTextureInPixels) {
  ofTexture texture;
  texture.loadData(Pattern(6, 4));
  // A 3 x 2 window onto texels (2, 1) to (4, 2).
  ofMesh quad;
  quad.setMode(OF_PRIMITIVE_TRIANGLE_FAN);
  // Texture coordinates are the vertex offsets plus (2, 1) in pixels, so vertex (30, 40) samples
  // texel (2, 1) and the far corner samples (5, 3).
  for (const auto& corner : {ofVec2f(0, 0), ofVec2f(3, 0), ofVec2f(3, 2), ofVec2f(0, 2)}) {
    quad.addVertex(ofVec3f(30 + corner.x, 40 + corner.y, 0));
    quad.addTexCoord(ofVec2f(2 + corner.x, 1 + corner.y));
  }
  texture.bind();
  quad.draw();
  texture.unbind();
  // Untextured again after unbind.
  ofRect(0, 0, 2, 2);
  const ofPixels frame = ReadBack();
  ExpectPatternAt(frame, 30, 40, 3, 2, 2, 1);
  // White at (1, 1) shows the default colour drawing with no texture; a texture still bound would
  // give a pattern colour.
  EXPECT_COLOR(At(frame, 1, 1), ofColor(255, 255, 255, 255));
}

TEST_F(TextureTest, TheColourTintsAndGreyTexturesDrawGrey) {
  ofPixels grey;
  grey.allocate(4, 4, 1);
  grey.set(200);
  ofTexture texture;
  texture.loadData(grey);
  // The tint multiplies: 200 x 128 / 255 is about 100.4, hence the expected 100 with a tolerance
  // of 1.
  ofSetColor(128);
  texture.draw(0, 0);
  ofSetColor(255);
  // Drawn 8 x 8 from x 10, it covers x 10 to 17, so (14, 4) is inside and (18, 4) just outside.
  // The one-channel texture comes out as three equal channels.
  texture.draw(10, 0, 8, 8);
  const ofPixels frame = ReadBack();
  EXPECT_COLOR_NEAR(At(frame, 2, 2), ofColor(100, 100, 100, 255), 1);
  EXPECT_COLOR(At(frame, 14, 4), ofColor(200, 200, 200, 255));
  EXPECT_COLOR(At(frame, 18, 4), ofColor(0, 0, 0, 255));
}

TEST_F(TextureTest, MeshModesAndIndices) {
  ofMesh mesh;
  mesh.setMode(OF_PRIMITIVE_TRIANGLES);
  mesh.addVertices({ofVec3f(10, 10), ofVec3f(50, 10), ofVec3f(50, 50), ofVec3f(10, 50)});
  mesh.addColor(ofColor(255, 0, 0));
  mesh.addColor(ofColor(255, 0, 0));
  mesh.addColor(ofColor(255, 0, 0));
  mesh.addColor(ofColor(255, 0, 0));
  // Two triangles, (0, 1, 2) and (0, 2, 3), fill the square from 10 to 50.
  for (ofIndexType i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.addIndex(i);
  ofSetColor(0, 255, 0);
  mesh.draw();
  ofRect(100, 10, 4, 4);  // the mesh's colours leave the current colour alone

  // Vertices sit on pixel centres. With no per-vertex colours the loop takes the current green:
  // (150, 60) lies on its top edge, while (150, 90) inside stays black.
  ofMesh outline(OF_PRIMITIVE_LINE_LOOP,
                 {ofVec3f(120.5f, 60.5f), ofVec3f(180.5f, 60.5f), ofVec3f(180.5f, 120.5f), ofVec3f(120.5f, 120.5f)});
  outline.draw();

  ofMesh broken(OF_PRIMITIVE_TRIANGLES, {ofVec3f(0, 100), ofVec3f(40, 100), ofVec3f(40, 140)});
  for (ofIndexType i : {0u, 1u, 7u}) broken.addIndex(i);
  broken.draw();  // an index past the vertices: nothing drawn

  const ofPixels frame = ReadBack();
  SavePng(frame, "mesh");
  EXPECT_COLOR(At(frame, 12, 48), ofColor(255, 0, 0, 255));
  EXPECT_COLOR(At(frame, 48, 12), ofColor(255, 0, 0, 255));
  EXPECT_COLOR(At(frame, 102, 12), ofColor(0, 255, 0, 255));
  EXPECT_COLOR(At(frame, 150, 60), ofColor(0, 255, 0, 255));
  EXPECT_COLOR(At(frame, 150, 90), ofColor(0, 0, 0, 255));
  // (35, 110) lies inside the triangle the broken mesh names, so black shows it drew nothing.
  EXPECT_COLOR(At(frame, 35, 110), ofColor(0, 0, 0, 255));
}

class ImageTest : public kitgl::WindowTest {
 protected:
  testsupport::TempDir dir;
};

TEST_F(ImageTest, LoadsPngAndJpegAsRgbWithRowZeroAtTheTop) {
  cv::Mat bgr(4, 6, CV_8UC3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const ofColor c = PatternAt(x, y);
      // OpenCV stores channels as BGR, so the pattern is written reversed to come back as RGB.
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(c.b, c.g, c.r);
    }
  ASSERT_TRUE(cv::imwrite(dir.file("pattern.png"), bgr));
  ofImage image;
  ASSERT_TRUE(image.loadImage(dir.file("pattern.png")));
  EXPECT_EQ(image.getWidth(), 6);
  EXPECT_EQ(image.getHeight(), 4);
  EXPECT_EQ(image.getPixelsRef().getNumChannels(), 3);
  EXPECT_TRUE(image.bAllocated());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_COLOR(At(image.getPixelsRef(), x, y), PatternAt(x, y));
  image.draw(20, 30);
  ExpectPatternAt(ReadBack(), 20, 30, 6, 4);

  // A smooth picture survives JPEG closely: top red, bottom blue.
  cv::Mat photo(32, 48, CV_8UC3);
  // Scalar order is B, G, R, so row 0 is red 255, blue 0 and row 31 is red 7, blue 248. These are
  // the two colours checked below with tolerance 12.
  for (int y = 0; y < 32; ++y) photo.row(y).setTo(cv::Scalar(y * 8, 60, 255 - y * 8));
  ASSERT_TRUE(cv::imwrite(dir.file("photo.jpg"), photo));
  ofImage jpeg(dir.file("photo.jpg"));
  ASSERT_EQ(jpeg.getWidth(), 48);
  EXPECT_EQ(jpeg.getPixelsRef().getNumChannels(), 3);
  EXPECT_COLOR_NEAR(At(jpeg.getPixelsRef(), 24, 0), ofColor(255, 60, 0), 12);
  EXPECT_COLOR_NEAR(At(jpeg.getPixelsRef(), 24, 31), ofColor(7, 60, 248), 12);
}

TEST_F(ImageTest, GreyAndAlphaImagesKeepTheirChannels) {
  cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(77));
  // With one channel, flat index 4 is (4, 0), holding 9, and index 5 is (0, 1), holding 77.
  grey.at<unsigned char>(0, 4) = 9;
  // BGRA (10, 20, 30, 40) should read back as RGBA (30, 20, 10, 40).
  cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), grey));
  ASSERT_TRUE(cv::imwrite(dir.file("alpha.png"), bgra));
  ofImage g(dir.file("grey.png")), a(dir.file("alpha.png"));
  EXPECT_EQ(g.getImageType(), OF_IMAGE_GRAYSCALE);
  EXPECT_EQ(g.getPixelsRef()[4], 9);
  EXPECT_EQ(g.getPixelsRef()[5], 77);
  EXPECT_EQ(a.getImageType(), OF_IMAGE_COLOR_ALPHA);
  EXPECT_COLOR(At(a.getPixelsRef(), 2, 2), ofColor(30, 20, 10, 40));
}

TEST_F(ImageTest, AFileThatIsNoImageLeavesAnEmptyImageAndOneErrorLine) {
  // The cases are a text file named .png, an empty .jpg, a path that does not exist and a
  // directory.
  const std::string cases[] = {dir.write("notes.png", "not a picture\n"), dir.write("empty.jpg", ""),
                               dir.file("missing.png"), dir.path()};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    ofImage image;
    // Allocating first shows that a failed load clears an image that held pixels.
    image.allocate(4, 4, OF_IMAGE_COLOR);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(image.loadImage(path));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[ error ] ofImage: loadImage(): couldn't load image from \"" + path + "\"\n");
    EXPECT_FALSE(image.bAllocated());
    EXPECT_EQ(image.getWidth(), 0);
    EXPECT_FALSE(image.getTextureReference().isAllocated());
    image.draw(0, 0, 50, 50);  // draws nothing
  }
  // A black frame confirms that none of the failed images drew anything.
  EXPECT_COLOR(At(ReadBack(), 10, 10), ofColor(0, 0, 0, 255));
}

// The size comes from the header alone: a PNG cut short after its header
// still gives it. A format FreeImage reads only whole (JPEG 2000) gives none,
// rather than being decoded.
TEST_F(ImageTest, ReadImageSizeReadsTheHeaderAlone) {
  ASSERT_TRUE(cv::imwrite(dir.file("small.png"), cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(cv::imwrite(dir.file("small.jpg"), cv::Mat(32, 48, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(cv::imwrite(dir.file("small.jp2"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(testsupport::WriteBlackPng(dir.file("cut.png"), 20000, 4000));
  // Cutting the file to its header bytes leaves the size readable while the pixel data is gone.
  std::filesystem::resize_file(dir.file("cut.png"), testsupport::PngHeaderBytes);
  const struct {
    std::string path;
    bool read;
    int width, height;
  } cases[] = {
      {dir.file("small.png"), true, 6, 4},
      {dir.file("small.jpg"), true, 48, 32},
      {dir.file("cut.png"), true, 20000, 4000},
      {dir.file("small.jp2"), false, 0, 0},
      {dir.write("notes.png", "text"), false, 0, 0},
      {dir.file("missing.png"), false, 0, 0},
      {dir.path(), false, 0, 0},
  };
  // Outputs start at -1, so a failed read must leave both unchanged.
  constexpr int untouched = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int width = untouched, height = untouched;
    EXPECT_EQ(ofReadImageSize(c.path, width, height), c.read);
    EXPECT_EQ(width, c.read ? c.width : untouched);
    EXPECT_EQ(height, c.read ? c.height : untouched);
  }
}

TEST_F(ImageTest, SetFromPixelsUploadsAndCopiesOwnTheirTexture) {
  ofImage image;
  image.setFromPixels(Pattern(6, 4).getPixels(), 6, 4, OF_IMAGE_COLOR);
  // The copy is whitened and re-uploaded. Pattern colours from the original then prove the two do
  // not share pixels or texture.
  ofImage copy = image;
  copy.getPixelsRef().set(255);
  copy.update();
  ofSetRectMode(OF_RECTMODE_CENTER);
  // Drawn at double size, texel (0, 0) covers (94, 96) to (95, 97) and texel (5, 3) ends at (105,
  // 103); x 106 is outside.
  image.draw(100, 100, 12, 8);  // corner (94, 96)
  // The rect mode persists, so it is reset before the corner draws.
  ofSetRectMode(OF_RECTMODE_CORNER);
  image.draw(0, 0);
  copy.draw(20, 0);
  const ofPixels frame = ReadBack();
  ExpectPatternAt(frame, 0, 0, 6, 4);
  EXPECT_COLOR(At(frame, 22, 2), ofColor(255, 255, 255, 255));
  EXPECT_COLOR(At(frame, 94, 96), PatternAt(0, 0));
  EXPECT_COLOR(At(frame, 105, 103), PatternAt(5, 3));
  EXPECT_COLOR(At(frame, 106, 100), ofColor(0, 0, 0, 255));
}

TEST_F(ImageTest, SavedImagesReadBackWithAnotherReader) {
  ofPixels pixels = Pattern(6, 4);
  ASSERT_TRUE(ofSaveImage(pixels, dir.file("saved.png")));
  // IMREAD_UNCHANGED keeps the channel count as saved, so the type check catches any added alpha.
  const cv::Mat read = cv::imread(dir.file("saved.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(read.type(), CV_8UC3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const cv::Vec3b bgr = read.at<cv::Vec3b>(y, x);
      EXPECT_COLOR(ofColor(bgr[2], bgr[1], bgr[0]), PatternAt(x, y));
    }
  // An extension naming no known format makes saving fail.
  EXPECT_FALSE(ofSaveImage(pixels, dir.file("saved.unknownformat")));
}

}  // namespace
