// Writes a recording of the synthetic face for the installation's recorded
// input: one second of the scene alone, then the face's performance
// (facegen::Performance), as Motion JPEG at 30 frames per second.
//   make_face_video out.avi
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "SyntheticFace.h"
#include "ToolFailure.h"

namespace {
constexpr tools::ToolFailure fail("");
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.avi\n", argv[0]);
    return 2;
  }
  const facegen::SyntheticFace face = facegen::SyntheticFace::Drawing();
  const cv::Size size(640, 480);
  cv::VideoWriter video(argv[1], cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, size);
  if (!video.isOpened()) fail(std::string("cannot write ") + argv[1]);
  video.set(cv::VIDEOWRITER_PROP_QUALITY, 90);
  cv::Mat bgr;
  for (int n = -30; n < facegen::kPerformanceFrames; n++) {
    const cv::Mat rgb = n < 0 ? face.Background(size) : face.Render(facegen::FrontalPose(), facegen::Performance(n), size);
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    video.write(bgr);
  }
  return 0;
}
