/*
 * Converts between the kit's pixel buffers and OpenCV matrices and wraps a few OpenCV operations
 * used on them.
 */
#include "ofxCv.h"

#include "ofGraphics.h"

namespace ofxCv {

cv::Mat toCv(ofPixels& pixels) {
  if (!pixels.isAllocated()) return cv::Mat();
  // Rows are the height and columns the width, and the matrix points at the pixels' own buffer.
  return cv::Mat(pixels.getHeight(), pixels.getWidth(), CV_8UC(pixels.getNumChannels()), pixels.getPixels());
}

cv::Mat toCv(ofImage& image) { return toCv(image.getPixelsRef()); }

cv::Mat toCv(ofVideoGrabber& camera) { return toCv(camera.getPixelsRef()); }

void imitate(cv::Mat& dst, const cv::Mat& src, int channels) {
  // create reallocates only when the size or type differs from what dst already has.
  dst.create(src.size(), CV_MAKETYPE(src.depth(), channels > 0 ? channels : src.channels()));
}

void imitate(ofImage& dst, const cv::Mat& src, int channels) {
  const int c = channels > 0 ? channels : src.channels();
  // Reallocates only when the width, height or channel count differs.
  if (dst.getWidth() != src.cols || dst.getHeight() != src.rows || dst.getPixelsRef().getNumChannels() != c)
    dst.allocate(src.cols, src.rows, ofGetImageTypeFromChannels(c));
}

void convertColor(const cv::Mat& src, cv::Mat& dst, int code) { cv::cvtColor(src, dst, code); }

void normalize(const cv::Mat& src, cv::Mat& dst) {
  cv::normalize(src, dst, 0, src.depth() == CV_8U ? 255 : 1, cv::NORM_MINMAX);
}

cv::Mat meanRows(const cv::Mat& mat) {
  cv::Mat sums, means;
  // Dimension 1 collapses each row into one column, averaged in double and then narrowed to float.
  cv::reduce(mat, sums, 1, cv::REDUCE_AVG, CV_64F);
  sums.convertTo(means, CV_32F);
  return means;
}

void applyMatrix(const ofMatrix4x4& m) { ofMultMatrix(m); }

}  // namespace ofxCv
