// The kit-to-OpenCV bridge: shared memory, allocation, the stretch, row means
// and the matrix stack.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "KitGL.h"
#include "TestSupport.h"
#include "ofxCv.h"

TEST(ofxCv, ToCvSharesThePixels) {
  for (int channels : {1, 3, 4}) {
    ofPixels pixels;
    pixels.allocate(5, 3, channels);
    // toCv wraps the same buffer, so a write through the Mat shows in the pixels; row stride is
    // width times channels.
    cv::Mat m = ofxCv::toCv(pixels);
    EXPECT_EQ(m.size(), cv::Size(5, 3));
    EXPECT_EQ(m.type(), CV_8UC(channels));
    m.at<uchar>(2, 4 * channels) = 99;  // row 2, pixel 4, first channel
    EXPECT_EQ(pixels[pixels.getPixelIndex(4, 2)], 99);
  }
  ofPixels empty;
  // Unallocated pixels give an empty Mat.
  EXPECT_TRUE(ofxCv::toCv(empty).empty());
  ofImage image;
  image.allocate(4, 2, OF_IMAGE_GRAYSCALE);
  EXPECT_EQ(ofxCv::toCv(image).data, image.getPixels());
}

// The stretch to the full range; a uniform image becomes 0.
TEST(ofxCv, NormalizeStretchesMinToMax) {
  cv::Mat m = (cv::Mat_<uchar>(1, 4) << 50, 60, 70, 100);
  ofxCv::normalize(m, m);
  // The range 50 to 100 is stretched to 0 to 255: 60 becomes 10 × 255 / 50 = 51, 70 becomes 102.
  EXPECT_EQ(testsupport::Elements<uchar>(m), (std::vector<uchar>{0, 51, 102, 255}));
  cv::Mat uniform(3, 3, CV_8U, cv::Scalar(77));
  ofxCv::normalize(uniform, uniform);
  EXPECT_EQ(cv::countNonZero(uniform), 0);
}

TEST(ofxCv, ConvertColorMeanRowsAndImitate) {
  cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(100, 200, 50)), grey;
  ofxCv::convertColor(rgb, grey, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(grey.type(), CV_8U);
  // The weights are applied in R, G, B order: 29.9 + 117.4 + 5.7 rounds to 153.
  EXPECT_EQ(grey.at<uchar>(1, 1), cvRound(0.299 * 100 + 0.587 * 200 + 0.114 * 50));

  const cv::Mat m = (cv::Mat_<float>(2, 3) << 1, 2, 4, 1e8f, 1, 1);
  const cv::Mat means = ofxCv::meanRows(m);
  EXPECT_EQ(means.size(), cv::Size(1, 2));
  EXPECT_EQ(means.type(), CV_32F);
  EXPECT_FLOAT_EQ(means.at<float>(0), 7 / 3.0f);
  // Row means come back as a column of floats; the second is compared with a value computed in
  // double.
  EXPECT_FLOAT_EQ(means.at<float>(1), static_cast<float>((1e8 + 2) / 3));

  cv::Mat dst;
  // The third argument sets the type: same size as the colour image, one 8-bit channel.
  ofxCv::imitate(dst, rgb, 1);
  EXPECT_EQ(dst.size(), rgb.size());
  EXPECT_EQ(dst.type(), CV_8U);
  ofImage image;
  ofxCv::imitate(image, grey);
  EXPECT_EQ(image.getWidth(), 2);
  EXPECT_EQ(image.getImageType(), OF_IMAGE_GRAYSCALE);
  unsigned char* kept = image.getPixels();
  ofxCv::imitate(image, grey);
  // A second imitate with an unchanged size and type keeps the same pixel buffer.
  EXPECT_EQ(image.getPixels(), kept) << "no new allocation for the same size and type";
}

class ofxCvMatrix : public kitgl::WindowTest {};

// applyMatrix multiplies the current matrix on the right, as the GL stack does.
TEST_F(ofxCvMatrix, ApplyMatrixMultipliesTheStack) {
  ofMatrix4x4 rotation;
  rotation.makeRotationMatrix(90, ofVec3f(0, 0, 1));
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  ofTranslate(10, 20, 0);
  ofxCv::applyMatrix(rotation);
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // A 90° turn about z takes (1, 0, 0) to (0, 1, 0); the translation then moves it to (10, 21).
  const ofVec3f p = ofMatrix4x4(m) * ofVec3f(1, 0, 0);  // turned first, then moved
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 21, 1e-5);
}
