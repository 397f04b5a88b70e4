// The bridge between the kit's images and OpenCV that the face-part analysis
// uses: pixels as matrices without copying, colour conversion, min-max
// stretching, row means, and the GL matrix stack fed from an ofMatrix4x4.
#pragma once

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ofImage.h"
#include "ofMatrix4x4.h"
#include "ofPixels.h"
#include "ofVideoGrabber.h"

namespace ofxCv {

// A header over the pixels' own memory: 8-bit, their channel count, rows from
// the top. Valid while the pixels keep their size; empty for empty pixels.
cv::Mat toCv(ofPixels& pixels);
cv::Mat toCv(ofImage& image);
// The camera's current frame (8-bit RGB at the grabber's size).
cv::Mat toCv(ofVideoGrabber& camera);

// Gives dst the size of src and its depth, with `channels` channels (src's own
// when 0), reallocating only when it differs; its contents are then undefined.
void imitate(cv::Mat& dst, const cv::Mat& src, int channels = 0);
// The same for an 8-bit kit image (src must be 8-bit with 1, 3 or 4 channels).
void imitate(ofImage& dst, const cv::Mat& src, int channels = 0);

// dst := src converted by an OpenCV colour code (cv::COLOR_RGB2GRAY, ...),
// allocated to src's size and the code's channel count.
void convertColor(const cv::Mat& src, cv::Mat& dst, int code);

// Min-max stretch, in place when dst is src: the smallest value becomes 0 and
// the largest the top of the depth's range (255 for 8-bit, 1 otherwise); an
// image whose values are all equal becomes 0. One channel.
void normalize(const cv::Mat& src, cv::Mat& dst);

// The mean of each row of a one-channel image, accumulated in double: a
// rows x 1 column of 32-bit floats.
cv::Mat meanRows(const cv::Mat& mat);

// Multiplies the current GL matrix by m (points drawn afterwards are moved by
// m first), as ofMultMatrix does.
void applyMatrix(const ofMatrix4x4& m);

}  // namespace ofxCv
