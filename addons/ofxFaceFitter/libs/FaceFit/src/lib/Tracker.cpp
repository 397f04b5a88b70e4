#include "FaceFit/Tracker.h"

#include <fstream>
#include <locale>

using namespace FACEFIT;

void Tracker::Load(const char* fname) {
  std::ifstream s(fname);
  s.imbue(std::locale::classic());
  IO::Source source(fname);
  FACEFIT_CHECK(s.is_open());
  Read(s, true);
  s.close();
}

void Tracker::Read(std::istream& s, bool readType) {
  if (readType) FACEFIT_READ_TAG(s, IO::TRACKER);
  _fitModel.Read(s);
  _detector.Read(s);
  _checkers.Read(s);
  const int n = _fitModel._shapeModel.nPoints();
  // The tracker checks view v with checker v, through its own 2n x 1 shape.
  const int views = _fitModel.nViews();
  if ((int)_checkers._fcheck.size() < views)
    IO::Fail(__FILE__, __LINE__, "%d failure checkers for %d views", (int)_checkers._fcheck.size(), views);
  for (size_t v = 0; v < _checkers._fcheck.size(); v++) {
    const int warpPoints = _checkers._fcheck[v]._paw.nPoints();
    if (warpPoints != n)
      IO::Fail(__FILE__, __LINE__, "failure checker %d warps %d landmarks, the shape model has %d", (int)v,
               warpPoints, n);
  }
  IO::ReadMat(s, _rshape);
  IO::CheckMat(_rshape, 2 * n, 1, CV_64F, "tracker reference shape");
  for (int i = 0; i < 4; i++) _placement[i] = IO::ReadDouble(s, "reference shape placement");

  _fittedShape.create(2 * n, 1, CV_64F);
  _templateBox = cv::Rect(0, 0, 0, 0);
  _frameCount = -1;
  _fitModel._shapeModel.Identity(_fitModel.plocal, _fitModel.pglobl);
}
