/*
 * Serialises face-tracking model records to the whitespace-separated text the FaceFit readers
 * take, and builds some of their contents. Each Write function puts a FACEFIT::IO marker and its
 * scalar fields on one line, then nests calls down to WriteMat. WriteTracker therefore emits the
 * CLM, detector, checkers, reference shape and placement in a fixed order. Text and ModelSet turn
 * the writers' output into strings and files. MakePAW, ShapeModes and ReadCascade compute the warp
 * tables, a non-rigid orthonormal shape basis and a Haar cascade for those records.
 */
#include "ModelWriter.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <opencv2/core.hpp>

#include "FaceFit/IO.h"

namespace modelwriter {

std::string Num(double v) {
  char buf[40];
  // %.17g gives enough significant digits for any double to read back to the same bits, and the
  // longest output, such as -1.2345678901234567e-308, fits easily in 40 bytes.
  snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string Num(float v) {
  char buf[40];
  // Nine significant digits are enough for a float to read back exactly, and widening it to double
  // for the varargs call loses nothing.
  snprintf(buf, sizeof buf, "%.9g", (double)v);
  return buf;
}

void WriteMat(std::ostream& s, const cv::Mat& M) {
  // The header is rows, cols and the OpenCV type code, then one text line per matrix row with each
  // element followed by a space, so an empty matrix writes just the header.
  s << M.rows << " " << M.cols << " " << M.type() << "\n";
  for (int i = 0; i < M.rows; i++) {
    for (int j = 0; j < M.cols; j++) {
      // type() includes the channel count, so only single-channel matrices of these four depths
      // match a case.
      switch (M.type()) {
        case CV_8U: {
          const uchar c = M.at<uchar>(i, j);
          // An 8-bit element is written as its raw byte rather than as a number, so a whitespace
          // byte would vanish when the text is split on whitespace; the assert rejects those
          // values in debug builds.
          assert(!((c >= 9 && c <= 13) || c == 32) && "white space cannot be stored in an 8-bit matrix");
          s << (char)c;
          break;
        }
        case CV_32S:
          s << M.at<int>(i, j);
          break;
        case CV_32F:
          s << Num(M.at<float>(i, j));
          break;
        case CV_64F:
          s << Num(M.at<double>(i, j));
          break;
        default:
          assert(!"unsupported matrix type");
      }
      s << " ";
    }
    s << "\n";
  }
}

void WritePDM(std::ostream& s, const FACEFIT::PDM& pdm) {
  // The three matrices follow the marker line in this fixed order with no count, since each
  // carries its own header.
  s << FACEFIT::IO::PDM << "\n";
  WriteMat(s, pdm._V);
  WriteMat(s, pdm._E);
  WriteMat(s, pdm._M);
}

void WritePatch(std::ostream& s, const FACEFIT::Patch& p) {
  s << FACEFIT::IO::PATCH << " " << p._type << " " << Num(p._slope) << " " << Num(p._offset) << "\n";
  WriteMat(s, p._W);
}

void WriteMPatch(std::ostream& s, const FACEFIT::MPatch& p) {
  // Width, height and patch count come before the patches, which are written as one PATCH record
  // each.
  s << FACEFIT::IO::MPATCH << " " << p._w << " " << p._h << " " << p._patches.size() << "\n";
  for (const FACEFIT::Patch& patch : p._patches) WritePatch(s, patch);
}

void WriteCLM(std::ostream& s, const FACEFIT::CLM& clm) {
  // Only the number of views is written, so the centre and visibility lists follow without counts
  // of their own, and every view's experts are written back to back with no per-view count.
  s << FACEFIT::IO::CLM << " " << clm._experts.size() << "\n";
  WritePDM(s, clm._shapeModel);
  WriteMat(s, clm._refShape);
  for (const cv::Mat& c : clm._viewCentres) WriteMat(s, c);
  for (const cv::Mat& v : clm._visibility) WriteMat(s, v);
  for (const auto& view : clm._experts)
    for (const FACEFIT::MPatch& expert : view) WriteMPatch(s, expert);
}

void WriteCascade(std::ostream& s, const HaarCascade& c) {
  s << c.stages.size() << " " << c.width << " " << c.height << "\n";
  for (const HaarStage& stage : c.stages) {
    // Each stage line links the stage to its parent, next and child stages by index, then gives
    // its threshold and classifier count.
    s << stage.parent << " " << stage.next << " " << stage.child << " " << Num(stage.threshold) << " "
      << stage.classifiers.size() << "\n";
    for (const HaarClassifier& classifier : stage.classifiers) {
      s << classifier.nodes.size() << "\n";
      for (const HaarNode& node : classifier.nodes) {
        // A node line always carries three rectangles, each after two spaces, because rects is a
        // fixed array; unused ones write their zero defaults.
        s << Num(node.threshold) << " " << node.left << " " << node.right << " " << Num(node.alpha) << " "
          << node.tilted;
        for (const HaarRect& r : node.rects)
          s << "  " << Num(r.weight) << " " << r.x << " " << r.y << " " << r.width << " " << r.height;
        s << "\n";
      }
      // The classifier's final alpha gets its own line after its nodes.
      s << Num(classifier.finalAlpha) << "\n";
    }
  }
}

void WriteFDet(std::ostream& s, const Detector& d) {
  s << FACEFIT::IO::FDET << " " << d.neighbours << " " << d.minsize << " " << Num(d.scale) << " " << Num(d.step)
    << "\n";
  WriteCascade(s, d.cascade);
}

void WritePAW(std::ostream& s, const FACEFIT::PAW& paw) {
  s << FACEFIT::IO::PAW << " " << paw._pixelCount << " " << Num(paw._originX) << " " << Num(paw._originY) << "\n";
  WriteMat(s, paw._src);
  WriteMat(s, paw._triangles);
  WriteMat(s, paw._pixelTriangle);
  WriteMat(s, paw._regionMask);
  WriteMat(s, paw._baryPlane1);
  WriteMat(s, paw._baryPlane2);
}

void WriteFCheck(std::ostream& s, const FACEFIT::FCheck& f) {
  s << FACEFIT::IO::FCHECK << " " << Num(f._bias) << "\n";
  WriteMat(s, f._weights);
  WritePAW(s, f._paw);
}

void WriteMFCheck(std::ostream& s, const FACEFIT::MFCheck& m) {
  s << FACEFIT::IO::MFCHECK << " " << m._fcheck.size() << "\n";
  for (const FACEFIT::FCheck& f : m._fcheck) WriteFCheck(s, f);
}

void WriteTracker(std::ostream& s, const FACEFIT::CLM& clm, const Detector& d, const FACEFIT::MFCheck& checkers,
                  const cv::Mat& rshape, const double placement[4]) {
  s << FACEFIT::IO::TRACKER << "\n";
  WriteCLM(s, clm);
  WriteFDet(s, d);
  WriteMFCheck(s, checkers);
  WriteMat(s, rshape);
  // The four placement numbers end the record on one line, each followed by a space.
  for (int i = 0; i < 4; i++) s << Num(placement[i]) << " ";
  s << "\n";
}

namespace {
std::string countedFile(const char* marker, const cv::Mat& M, bool byColumn) {
  // byColumn picks whether the items are columns or rows. A 2 x 3 connection matrix gives a count
  // of 3 and three lines of two ints, while a 4 x 3 triangle matrix gives a count of 4 and four
  // lines of three. Elements are read with at<int>, so the matrix must be CV_32S.
  std::string out = std::string(marker) + " " + std::to_string(byColumn ? M.cols : M.rows) + "\n{\n";
  const int items = byColumn ? M.cols : M.rows, per = byColumn ? M.rows : M.cols;
  for (int i = 0; i < items; i++) {
    for (int j = 0; j < per; j++) out += std::to_string(byColumn ? M.at<int>(j, i) : M.at<int>(i, j)) + " ";
    out += "\n";
  }
  return out + "}\n";
}
}  // namespace

namespace {
template <typename Record>
std::string text(void (*write)(std::ostream&, const Record&), const Record& r) {
  std::ostringstream s;
  write(s, r);
  return s.str();
}
}  // namespace

std::string Text(const cv::Mat& M) { return text(WriteMat, M); }
std::string Text(const FACEFIT::PDM& pdm) { return text(WritePDM, pdm); }
std::string Text(const FACEFIT::MPatch& p) { return text(WriteMPatch, p); }
std::string Text(const FACEFIT::CLM& clm) { return text(WriteCLM, clm); }
std::string Text(const Detector& d) { return text(WriteFDet, d); }
std::string Text(const FACEFIT::PAW& paw) { return text(WritePAW, paw); }
std::string Text(const FACEFIT::FCheck& f) { return text(WriteFCheck, f); }
std::string Text(const FACEFIT::MFCheck& m) { return text(WriteMFCheck, m); }

std::string TriFile(const cv::Mat& tri) { return countedFile("n_tri:", tri, false); }
std::string ConFile(const cv::Mat& con) { return countedFile("n_connections:", con, true); }

std::string ModelSet::TrackerText() const {
  std::ostringstream s;
  WriteTracker(s, clm, detector, checkers, rshape, placement);
  return s.str();
}

std::string ModelSet::TriText() const { return TriFile(triangles); }
std::string ModelSet::ConText() const { return ConFile(connections); }

bool ModelSet::WriteModelFiles(const std::string& dir) const {
  const std::pair<const char*, std::string> files[3] = {
      {"face.model", TrackerText()}, {"face.tri", TriText()}, {"face.con", ConText()}};
  for (const auto& f : files) {
    const std::string path = dir + "/" + f.first;
    std::ofstream out(path);
    out << f.second;
    // Closing first flushes the buffer, so the state check also catches failures to open and
    // errors that show only on the final write.
    out.close();
    if (!out) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

void MakePAW(const cv::Mat& src, const cv::Mat& triangles, FACEFIT::PAW& paw) {
  assert(src.type() == CV_64F && src.cols == 1 && triangles.type() == CV_32S && triangles.cols == 3);
  // src holds the n x coordinates followed by the n y coordinates, so point i is (src[i], src[i +
  // n]).
  const int n = src.rows / 2, T = triangles.rows;
  paw._src = src.clone();
  paw._triangles = triangles.clone();
  paw._baryPlane1.create(T, 3, CV_64F);
  paw._baryPlane2.create(T, 3, CV_64F);
  for (int t = 0; t < T; t++) {
    const int i = triangles.at<int>(t, 0), j = triangles.at<int>(t, 1), k = triangles.at<int>(t, 2);
    const double xi = src.at<double>(i), yi = src.at<double>(i + n);
    const double d1x = src.at<double>(j) - xi, d1y = src.at<double>(j + n) - yi;
    const double d2x = src.at<double>(k) - xi, d2y = src.at<double>(k + n) - yi;
    // det is twice the signed area of the triangle; zero means its corners are collinear.
    const double det = d1x * d2y - d1y * d2x;
    assert(det != 0 && "degenerate triangle");
    // (X, Y) = p_i + alpha d1 + beta d2, solved for alpha and beta
    double* p1 = paw._baryPlane1.ptr<double>(t);
    double* p2 = paw._baryPlane2.ptr<double>(t);
    // Each row holds the constant, X and Y coefficients of a plane. For example, corners (0,0),
    // (1,0), (0,1) give d1 = (1,0), d2 = (0,1) and det 1, so p1 = (0,1,0) and p2 = (0,0,1), that
    // is alpha = X and beta = Y.
    p1[0] = (yi * d2x - xi * d2y) / det, p1[1] = d2y / det, p1[2] = -d2x / det;
    p2[0] = (xi * d1y - yi * d1x) / det, p2[1] = -d1y / det, p2[2] = d1x / det;
  }

  double minX, maxX, minY, maxY;
  cv::minMaxLoc(src.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(src.rowRange(n, 2 * n), &minY, &maxY);
  // The grid starts at the floored minimum and runs to the ceiled maximum inclusive. For example,
  // x in [2.3, 5.7] gives origin 2 and cols 6 - 2 + 1 = 5, covering X = 2..6.
  paw._originX = std::floor(minX);
  paw._originY = std::floor(minY);
  const int cols = (int)(std::ceil(maxX) - paw._originX) + 1, rows = (int)(std::ceil(maxY) - paw._originY) + 1;
  paw._regionMask = cv::Mat::zeros(rows, cols, CV_8U);
  paw._pixelTriangle = cv::Mat(rows, cols, CV_32S, cv::Scalar(-1));
  paw._pixelCount = 0;
  // The tolerance keeps pixels lying exactly on an edge inside, despite round-off in the plane
  // coefficients.
  const double eps = 1e-9;
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const double X = c + paw._originX, Y = r + paw._originY;
      for (int t = 0; t < T; t++) {
        const double* p1 = paw._baryPlane1.ptr<double>(t);
        const double* p2 = paw._baryPlane2.ptr<double>(t);
        const double alpha = p1[0] + p1[1] * X + p1[2] * Y, beta = p2[0] + p2[1] * X + p2[2] * Y;
        if (alpha >= -eps && beta >= -eps && alpha + beta <= 1 + eps) {
          paw._regionMask.at<uchar>(r, c) = 1;
          paw._pixelTriangle.at<int>(r, c) = t;
          paw._pixelCount++;
          // A pixel on an edge shared by two triangles goes to the lower-index one and is counted
          // only once.
          break;
        }
      }
    }
  }
}

namespace {

// Orthonormalises `v` against `basis` (twice, for round-off) and appends it.
void appendOrthonormal(std::vector<cv::Mat>& basis, cv::Mat v) {
  // v is a cv::Mat header sharing its data with the caller's matrix, so the in-place subtraction
  // writes through; callers pass clones where the source must stay intact.
  for (int pass = 0; pass < 2; pass++)
    for (const cv::Mat& b : basis) v -= b.dot(v) * b;
  const double len = cv::norm(v);
  assert(len > 1e-6 && "dependent vector");
  basis.push_back(v / len);
}

}  // namespace

cv::Mat ShapeModes(const cv::Mat& mean, const std::vector<cv::Mat>& directions) {
  assert(mean.type() == CV_64F && mean.cols == 1 && mean.rows % 3 == 0);
  const int n = mean.rows / 3;
  std::vector<cv::Mat> basis;
  for (int axis = 0; axis < 3; axis++) {
    cv::Mat t = cv::Mat::zeros(3 * n, 1, CV_64F);
    // Each translation mode sets every coordinate of one axis to 1 and the rest to 0.
    t.rowRange(axis * n, (axis + 1) * n).setTo(1.0);
    appendOrthonormal(basis, t);
  }
  // The mean itself spans uniform scaling about the origin.
  appendOrthonormal(basis, mean.clone());
  for (int axis = 0; axis < 3; axis++) {
    // omega x p for omega the unit vector of `axis`
    cv::Mat r = cv::Mat::zeros(3 * n, 1, CV_64F);
    // For axis x (0), this sets the y part to z and the z part to -y, the first-order motion of
    // every point under a small rotation about x. The sign does not matter once the vector is
    // orthonormalised.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    mean.rowRange(b * n, (b + 1) * n).copyTo(r.rowRange(a * n, (a + 1) * n));
    r.rowRange(b * n, (b + 1) * n) -= mean.rowRange(a * n, (a + 1) * n);
    appendOrthonormal(basis, r);
  }
  // There are seven rigid vectors, since the asserts stop on any dependent one.
  const size_t rigid = basis.size();
  cv::Mat V(3 * n, (int)directions.size(), CV_64F);
  for (size_t j = 0; j < directions.size(); j++) {
    assert(directions[j].type() == CV_64F && directions[j].rows == 3 * n && directions[j].cols == 1);
    appendOrthonormal(basis, directions[j].clone());
    // Only the non-rigid remainder of each direction becomes a column, so a direction lying in the
    // span of the rigid modes or of earlier directions trips the dependent-vector assert.
    basis.back().copyTo(V.col((int)j));
  }
  assert(basis.size() == rigid + directions.size());
  return V;
}

modelwriter::HaarCascade ReadCascade(const std::string& path) {
  cv::FileStorage fs(path, cv::FileStorage::READ);
  CV_Assert(fs.isOpened());
  const cv::FileNode root = fs["cascade"];
  CV_Assert((std::string)root["stageType"] == "BOOST" && (std::string)root["featureType"] == "HAAR");
  modelwriter::HaarCascade out;
  out.width = (int)root["width"];
  out.height = (int)root["height"];

  struct Feature {
    int tilted = 0;
    modelwriter::HaarRect rects[3];
  };
  std::vector<Feature> features;
  for (const cv::FileNode& fn : root["features"]) {
    Feature f;
    // A feature without a tilted entry counts as upright.
    f.tilted = fn["tilted"].empty() ? 0 : (int)fn["tilted"];
    int k = 0;
    for (const cv::FileNode& rn : fn["rects"]) {
      CV_Assert(k < 3 && rn.size() == 5);
      // The file gives each rect as x, y, width, height, weight, and it is reordered here with
      // weight first; a feature with fewer than three rects leaves the rest at zero.
      f.rects[k++] = {(float)rn[4], (int)rn[0], (int)rn[1], (int)rn[2], (int)rn[3]};
    }
    features.push_back(f);
  }

  const cv::FileNode stages = root["stages"];
  const int count = (int)stages.size();
  for (int i = 0; i < count; i++) {
    const cv::FileNode sn = stages[i];
    modelwriter::HaarStage stage;
    stage.parent = i - 1;
    stage.next = -1;
    stage.child = i + 1 < count ? i + 1 : -1;
    stage.threshold = (float)sn["stageThreshold"];
    for (const cv::FileNode& wn : sn["weakClassifiers"]) {
      std::vector<double> internal, leaves;
      wn["internalNodes"] >> internal;
      wn["leafValues"] >> leaves;
      // Every internal node takes four numbers: left, right, feature index and threshold. The
      // leaves hold one alpha per node plus one final alpha.
      CV_Assert(internal.size() % 4 == 0 && leaves.size() == internal.size() / 4 + 1);
      modelwriter::HaarClassifier cl;
      for (size_t j = 0; j < internal.size() / 4; j++) {
        const int featureIndex = (int)internal[4 * j + 2];
        CV_Assert(featureIndex >= 0 && featureIndex < (int)features.size());
        modelwriter::HaarNode node;
        node.threshold = (float)internal[4 * j + 3];
        node.left = (int)internal[4 * j];
        node.right = (int)internal[4 * j + 1];
        // Node j takes the j-th leaf as its alpha, and the extra last leaf becomes finalAlpha
        // below.
        node.alpha = (float)leaves[j];
        node.tilted = features[featureIndex].tilted;
        for (int k = 0; k < 3; k++) node.rects[k] = features[featureIndex].rects[k];
        cl.nodes.push_back(node);
      }
      cl.finalAlpha = (float)leaves.back();
      stage.classifiers.push_back(cl);
    }
    out.stages.push_back(stage);
  }
  return out;
}

}  // namespace modelwriter
