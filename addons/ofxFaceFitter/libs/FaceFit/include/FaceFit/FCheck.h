// Per-view linear face/non-face check of a fitted shape.
#pragma once

#include <istream>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/PAW.h"

namespace FACEFIT {

// One view's linear face/non-face classifier over the pixels of its warp's
// region. A check overwrites warped_, pixelVec_ and the warp's work, so a
// checker (and a list of them) is used by one thread at a time.
class FCheck {
 public:
  PAW _paw;
  double _bias = 0;
  cv::Mat _weights;  // _pixelCount x 1
  cv::Mat warped_;   // 8-bit, mask-sized
  cv::Mat pixelVec_; // _pixelCount x 1

  FCheck() = default;
  // Shares o's matrices.
  FCheck(const FCheck& o) = default;
  // Copies o's bias and weights, assigns its warp as PAW does and allocates
  // work of its own.
  FCheck& operator=(const FCheck& o);

  // Reads an FCHECK record (its tag first when readType): bias, weights (one
  // per region pixel), warp; allocates the work. A broken record ends the process.
  void Read(std::istream& s, bool readType = true);
  // True when the shape s (2n x 1 double, im's pixels, n the warp's landmarks)
  // lies on a face in im (8-bit grey): the region's pixels, less their mean and
  // scaled to unit length (all 0 when uniform), weighted, summed, plus _bias,
  // is above 0. Leaves the region in warped_ and the vector in pixelVec_.
  bool Check(cv::Mat& im, cv::Mat& s);

 private:
  void AllocateWork();
};

class MFCheck {
 public:
  std::vector<FCheck> _fcheck;  // entry v checks view v

  // Reads an MFCHECK record (its tag first when readType): the count, then
  // every FCHECK record. A broken record ends the process.
  void Read(std::istream& s, bool readType = true);
  // The check of entry idx, the view CLM::GetViewIdx gives (0 <= idx < count).
  bool Check(int idx, cv::Mat& im, cv::Mat& s);
};

}  // namespace FACEFIT
