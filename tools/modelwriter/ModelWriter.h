// Writes tracking model records in exactly the text format the readers read,
// so that tests can build small valid (and broken) models in code.
#pragma once

#include <ostream>
#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

#include "FaceFit/CLM.h"
#include "FaceFit/FCheck.h"
#include "FaceFit/PAW.h"
#include "FaceFit/PDM.h"
#include "FaceFit/Patch.h"

namespace modelwriter {

// A Haar cascade as plain values, in the order of the CASCADE record.
struct HaarRect {
  float weight = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
struct HaarNode {
  float threshold = 0;
  int left = 0, right = 0;
  float alpha = 0;
  int tilted = 0;
  HaarRect rects[3];
};
struct HaarClassifier {
  std::vector<HaarNode> nodes;
  float finalAlpha = 0;  // alpha number N, after the last node
};
struct HaarStage {
  int parent = -1, next = -1, child = -1;
  float threshold = 0;
  std::vector<HaarClassifier> classifiers;
};
struct HaarCascade {
  int width = 0, height = 0;
  std::vector<HaarStage> stages;
};
struct Detector {
  int neighbours = 3;
  int minsize = 30;
  double scale = 1.0;
  double step = 1.1;
  HaarCascade cascade;
};

// Reads a cascade file in OpenCV 4's XML format (for example
// haarcascade_frontalface_default.xml) as a stage chain: stage i has parent
// i - 1, next -1 and child i + 1 (-1 for the last), as OpenCV 2.x loaded
// chains. A file that is not a boosted Haar cascade raises cv::Exception.
HaarCascade ReadCascade(const std::string& path);

// Numbers are written so that reading them back gives the same bits.
std::string Num(double v);
std::string Num(float v);

void WriteMat(std::ostream& s, const cv::Mat& M);
void WritePDM(std::ostream& s, const FACEFIT::PDM& pdm);
void WritePatch(std::ostream& s, const FACEFIT::Patch& p);
void WriteMPatch(std::ostream& s, const FACEFIT::MPatch& p);
void WriteCLM(std::ostream& s, const FACEFIT::CLM& clm);
void WriteCascade(std::ostream& s, const HaarCascade& c);
void WriteFDet(std::ostream& s, const Detector& d);
void WritePAW(std::ostream& s, const FACEFIT::PAW& paw);
void WriteFCheck(std::ostream& s, const FACEFIT::FCheck& f);
void WriteMFCheck(std::ostream& s, const FACEFIT::MFCheck& m);
void WriteTracker(std::ostream& s, const FACEFIT::CLM& clm, const Detector& d, const FACEFIT::MFCheck& checkers,
                  const cv::Mat& rshape, const double placement[4]);

// One record as its writer above writes it, for tests that read it back.
std::string Text(const cv::Mat& M);
std::string Text(const FACEFIT::PDM& pdm);
std::string Text(const FACEFIT::MPatch& p);
std::string Text(const FACEFIT::CLM& clm);
std::string Text(const Detector& d);
std::string Text(const FACEFIT::PAW& paw);
std::string Text(const FACEFIT::FCheck& f);
std::string Text(const FACEFIT::MFCheck& m);

// Contents of a triangulation (T x 3 int) and a connection (2 x K int) file.
std::string TriFile(const cv::Mat& tri);
std::string ConFile(const cv::Mat& con);

// The three files of a tracking model: what the tracker loads from
// "model/face.model" and the wrapper from "model/face.tri" and "model/face.con".
struct ModelSet {
  FACEFIT::CLM clm;  // model members only: no work matrices
  Detector detector;
  FACEFIT::MFCheck checkers;  // one per view of clm
  cv::Mat rshape;             // 2n x 1 double, the shape placed into a detection box
  double placement[4] = {0, 0, 0, 0};
  cv::Mat triangles;    // T x 3 int
  cv::Mat connections;  // 2 x K int

  std::string TrackerText() const;  // face.model
  std::string TriText() const;      // face.tri
  std::string ConText() const;      // face.con
  // Writes the three files into the folder `dir`, which must exist; false,
  // with a line on standard error naming the file, when one cannot be written.
  bool WriteModelFiles(const std::string& dir) const;
};

// The warp of a reference shape (2n x 1 double) through T x 3 triangles: the
// barycentric planes of each triangle and a mask over the shape's bounding box
// whose pixels belong to the first triangle that holds them (-1 outside).
// Fills the model members of `paw` and leaves its work matrices alone.
void MakePAW(const cv::Mat& src, const cv::Mat& triangles, FACEFIT::PAW& paw);

// A 3n x m shape basis for `mean` (3n x 1 double): column j is directions[j]
// with its parts along translation, scaling, small rotations of the mean and
// the earlier columns removed, then scaled to unit length. So the modes are
// orthonormal and move no landmark rigidly.
cv::Mat ShapeModes(const cv::Mat& mean, const std::vector<cv::Mat>& directions);

}  // namespace modelwriter
