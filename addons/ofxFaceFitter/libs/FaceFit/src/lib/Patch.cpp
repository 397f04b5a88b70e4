/*
 * Patch experts that score each placement of a landmark's template within a search window. A Patch
 * turns the window into a feature image (raw for type 0, squared gradient for type 1, a flat map
 * for type 2). It correlates that image with its template by normalised cross-correlation and
 * passes each score through a logistic built from its slope and offset. MPatch reads several
 * templates of one size, normalises each one's response, multiplies the responses together and
 * normalises the product. The feat_, ncc_ and work_ buffers keep their allocation between calls.
 */
#include "FaceFit/Patch.h"

#include <cassert>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "FaceFit/IO.h"

using namespace FACEFIT;

// Divides every element by the total. For example, 1 and 3 become 0.25 and 0.75.
void FACEFIT::sum2one(cv::Mat& M) {
  assert(M.type() == CV_64F);
  double total = 0.0;
  for (int i = 0; i < M.rows; i++) {
    const double* row = M.ptr<double>(i);
    for (int j = 0; j < M.cols; j++) total += row[j];
  }
  const double scale = 1.0 / total;
  for (int i = 0; i < M.rows; i++) {
    double* row = M.ptr<double>(i);
    for (int j = 0; j < M.cols; j++) row[j] *= scale;
  }
}

// Squared central differences, not halved. For example, a row of 1, 2, 4 gives gx = 3 at the
// middle pixel and a contribution of 9. The one-pixel border stays 0.
void FACEFIT::Grad(cv::Mat im, cv::Mat grad) {
  assert((im.rows == grad.rows) && (im.cols == grad.cols));
  assert((im.type() == CV_32F) && (grad.type() == CV_32F));
  grad.setTo(0);
  // Images with fewer than three rows or columns stay all zero.
  for (int y = 1; y < im.rows - 1; y++) {
    const float* above = im.ptr<float>(y - 1);
    const float* row = im.ptr<float>(y);
    const float* below = im.ptr<float>(y + 1);
    float* out = grad.ptr<float>(y);
    for (int x = 1; x < im.cols - 1; x++) {
      const float gx = row[x + 1] - row[x - 1];
      const float gy = below[x] - above[x];
      out[x] = gx * gx + gy * gy;
    }
  }
}

void FACEFIT::LBP(cv::Mat im, cv::Mat lbp) {
  assert((im.rows == lbp.rows) && (im.cols == lbp.cols));
  assert((im.type() == CV_32F) && (lbp.type() == CV_32F));
  // This system's pattern is zero everywhere, so type-2 patches answer flat maps.
  lbp.setTo(0);
}

// Clones every matrix, so the copy shares no pixel data with the source.
Patch& Patch::operator=(const Patch& o) {
  _type = o._type;
  _slope = o._slope;
  _offset = o._offset;
  _W = o._W.clone();
  feat_ = o.feat_.clone();
  ncc_ = o.ncc_.clone();
  return *this;
}

// There is one response per valid template position, so the size is the window minus the template
// plus one. For example, an 11x11 window and a 5x5 template give 7x7.
void Patch::Response(cv::Mat& im, cv::Mat& resp) {
  assert((im.type() == CV_32F) && (resp.type() == CV_64F));
  assert((im.rows>=_W.rows) && (im.cols>=_W.cols));
  const int h = im.rows - _W.rows + 1, w = im.cols - _W.cols + 1;
  resp.create(h, w, CV_64F);
  ncc_.create(h, w, CV_32F);

  cv::Mat F = im;
  if (_type != 0) {
    // A smaller window works in the top-left corner of the kept feature image.
    if (feat_.rows < im.rows || feat_.cols < im.cols) feat_.create(im.rows, im.cols, CV_32F);
    F = feat_(cv::Rect(0, 0, im.cols, im.rows));
    if (_type == 2)
      LBP(im, F);
    else if (_type == 1)
      Grad(im, F);
    else
      IO::Abort("ERROR(%s,%d): Unsupported patch type %d!\n", __FILE__, __LINE__, _type);
  }
  cv::matchTemplate(F, _W, ncc_, cv::TM_CCOEFF_NORMED);

  for (int i = 0; i < h; i++) {
    const float* r = ncc_.ptr<float>(i);
    double* out = resp.ptr<double>(i);
    // Computes 1 / (1 + exp(slope * ncc + offset)). With slope -10 and offset 0, an ncc of 0.5
    // gives about 0.993.
    for (int j = 0; j < w; j++) out[j] = 1.0 / (1.0 + std::exp(_slope * (double)r[j] + _offset));
  }
}

// Takes the support size from the first patch and requires every other patch to match it, so
// Response's size arithmetic holds for all of them.
MPatch& MPatch::operator=(const MPatch& o) {
  // Nothing defines the support of an expert without patches: keep the source's.
  if (o._patches.empty()) {
    _w = o._w;
    _h = o._h;
  } else {
    _w = o._patches[0]._W.cols;
    _h = o._patches[0]._W.rows;
  }
  // Starts at 1 because patch 0 defined the size.
  for (size_t i = 1; i < o._patches.size(); i++) {
    if (o._patches[i]._W.cols != _w || o._patches[i]._W.rows != _h)
      IO::Abort("ERROR(%s,%d): Incompatible patch sizes!\n", __FILE__, __LINE__);
  }
  _patches = o._patches;
  return *this;
}

namespace {
int readSupport(std::istream& s, const char* what) {
  // The bound comes from kMaxSupport. Zero is refused because Response needs a template at least
  // one pixel wide and high.
  const int v = IO::ReadCount(s, what, MPatch::kMaxSupport);
  if (v == 0) IO::Fail(__FILE__, __LINE__, "%s is 0", what);
  return v;
}
}  // namespace

// Every template is checked to be exactly _h x _w, and every type to be 0, 1 or 2, which is what
// Response relies on.
void MPatch::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::MPATCH);
  _w = readSupport(s, "support width");
  _h = readSupport(s, "support height");
  _patches.resize(IO::ReadCount(s, "patch count"));
  for (Patch& p : _patches) {
    FACEFIT_READ_TAG(s, IO::PATCH);
    p._type = IO::ReadInt(s, "patch type");
    if (p._type < 0 || p._type > 2) IO::Fail(__FILE__, __LINE__, "Unsupported patch type %d!", p._type);
    p._slope = IO::ReadDouble(s, "patch slope");
    p._offset = IO::ReadDouble(s, "patch offset");
    IO::ReadMat(s, p._W);
    IO::CheckMat(p._W, _h, _w, CV_32F, "patch template");
  }
}

// With no patches, the response is all ones normalised to a uniform map, 1 / (h * w) at each
// position.
void MPatch::Response(cv::Mat& im, cv::Mat& resp) {
  assert((im.type() == CV_32F) && (resp.type() == CV_64F));
  assert((im.rows >= _h) && (im.cols >= _w));
  const int h = im.rows - _h + 1, w = im.cols - _w + 1;
  resp.create(h, w, CV_64F);
  work_.create(h, w, CV_64F);
  // A single patch's response is used as it is and normalised only once, below.
  if (_patches.size() == 1) {
    _patches[0].Response(im, resp);
  } else {
    resp.setTo(1.0);
    for (Patch& p : _patches) {
      p.Response(im, work_);
      sum2one(work_);
      cv::multiply(resp, work_, resp);
    }
  }
  // The final map sums to one.
  sum2one(resp);
}
