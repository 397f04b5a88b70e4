/*
 * Turns annotated faces into model pieces. These are a zero-mean, unit-length normalisation, the
 * rotated and scaled sample window around a landmark, the averaged placement of the reference
 * shape relative to detector boxes, and the triangle and outline topology of the 66 landmarks.
 * ReferenceWindow and FitPlacement both fit the similarity from the reference shape to a face's
 * shape with CalcSimT, while Topology only reads the reference shape.
 */
#include "ModelFitting.h"

#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "FaceFit/CLM.h"

namespace facegen {

cv::Mat Normalised(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  d -= cv::mean(d)[0];
  const double len = cv::norm(d);
  // A constant input has zero length after centring, so it is returned as zeros rather than
  // divided.
  return len > 1e-9 ? d / len : d;
}

cv::Mat ReferenceWindow(const cv::Mat& grey, const cv::Mat& refShape, const cv::Mat& shape, int j, int size) {
  const int n = shape.rows / 2;
  cv::Mat src = refShape.clone(), dst = shape.clone();
  double a, b, tx, ty;
  FACEFIT::CalcSimT(src, dst, a, b, tx, ty);
  // The rows are [a -b x; b a y]. cvGetQuadrangleSubPix measures window pixels from the window's
  // centre, so the centre lands on landmark j and each window pixel spans the similarity's scale.
  // For example, a=2, b=0 gives an 11-pixel window that covers about 21 frame pixels.
  float sampling[6] = {(float)a, (float)-b, (float)shape.at<double>(j),
                       (float)b, (float)a,  (float)shape.at<double>(j + n)};
  CvMat samplingMat = cvMat(2, 3, CV_32F, sampling);
  cv::Mat window(size, size, CV_32F);
  CvMat in = cvMat(grey), out = cvMat(window);
  cvGetQuadrangleSubPix(&in, &out, &samplingMat);
  return window;
}

int FitPlacement(FACEFIT::FDet& detector, const cv::Mat& rshape, const std::vector<PlacedFace>& faces,
                 double placement[4]) {
  // The tracker scales the reference shape by box width times the first value,
  // plus one: the similarity's scale minus one is what is averaged.
  const int n = rshape.rows / 2;
  double sum[4] = {0, 0, 0, 0};
  int found = 0;
  for (const PlacedFace& f : faces) {
    const cv::Rect box = detector.Detect(f.grey);
    // The shape's centre is the mean of its x half and its y half.
    const cv::Point2d centre(cv::mean(f.shape.rowRange(0, n))[0], cv::mean(f.shape.rowRange(n, 2 * n))[0]);
    // A zero-width box means nothing was detected, and a box that misses the face would skew the
    // averages.
    if (box.width == 0 || !cv::Rect2d(box).contains(centre)) continue;
    cv::Mat src = rshape.clone(), dst = f.shape.clone();
    double a, b, tx, ty;
    FACEFIT::CalcSimT(src, dst, a, b, tx, ty);
    const double w = box.width, h = box.height;
    // Dividing by box size makes the values independent of face size. For example, a=1.5 in a
    // 100-pixel box adds 0.005.
    sum[0] += (a - 1.0) / w;
    sum[1] += b / w;
    sum[2] += (tx - (box.x + box.width / 2)) / w;
    sum[3] += (ty - (box.y + box.height / 2)) / h;
    found++;
  }
  if (found == 0) return 0;
  const double A = sum[0] / found, B = sum[1] / found;
  // The components are averaged first and only then turned into scale and angle. A=0.005 with B=0
  // gives 0.005 and angle 0.
  placement[0] = std::hypot(A, B);
  placement[1] = std::atan2(B, A);
  placement[2] = sum[2] / found;
  placement[3] = sum[3] / found;
  return found;
}

void Topology(const cv::Mat& rshape, cv::Mat& triangles, cv::Mat& connections) {
  const int n = rshape.rows / 2;
  // Delaunay triangulation of the mean shape's x and y.
  cv::Rect2f bounds(-200, -200, 400, 400);
  // The bounds cover -200 to 200 on each axis, so the reference shape's points must lie inside
  // them.
  cv::Subdiv2D subdiv(cv::Rect((int)bounds.x, (int)bounds.y, (int)bounds.width, (int)bounds.height));
  for (int i = 0; i < n; i++) subdiv.insert(cv::Point2f((float)rshape.at<double>(i), (float)rshape.at<double>(i + n)));
  std::vector<cv::Vec6f> list;
  subdiv.getTriangleList(list);
  // The triangle list also contains triangles that touch the subdivision's outer vertices. Those
  // vertices match no landmark, get -1 here, and are dropped below.
  auto landmarkAt = [&](float x, float y) {
    for (int i = 0; i < n; i++)
      if (std::fabs(x - (float)rshape.at<double>(i)) < 1e-3f && std::fabs(y - (float)rshape.at<double>(i + n)) < 1e-3f)
        return i;
    return -1;
  };
  std::vector<cv::Vec3i> tris;
  for (const cv::Vec6f& t : list) {
    const cv::Vec3i v(landmarkAt(t[0], t[1]), landmarkAt(t[2], t[3]), landmarkAt(t[4], t[5]));
    if (v[0] >= 0 && v[1] >= 0 && v[2] >= 0) tris.push_back(v);
  }
  // T x 3, one landmark index per column.
  triangles.create((int)tris.size(), 3, CV_32S);
  for (int t = 0; t < (int)tris.size(); t++)
    for (int k = 0; k < 3; k++) triangles.at<int>(t, k) = tris[t][k];

  // The feature outlines: jaw, brows, nose bridge and base, closed eyes,
  // closed outer lips, and the inner lips through the mouth corners.
  std::vector<cv::Vec2i> con;
  auto chain = [&](std::initializer_list<int> idx, bool closed) {
    std::vector<int> v(idx);
    for (size_t k = 0; k + 1 < v.size(); k++) con.emplace_back(v[k], v[k + 1]);
    if (closed) con.emplace_back(v.back(), v.front());
  };
  auto run = [&](int a, int b, bool closed) {
    for (int i = a; i < b; i++) con.emplace_back(i, i + 1);
    if (closed) con.emplace_back(b, a);
  };
  // 63 connections in all: jaw 16, brows 4 and 4, nose 3 and 4, eyes 6 each, outer lips 12, inner
  // lips 8.
  run(0, 16, false);
  run(17, 21, false);
  run(22, 26, false);
  run(27, 30, false);
  run(31, 35, false);
  run(36, 41, true);
  run(42, 47, true);
  run(48, 59, true);
  chain({48, 60, 61, 62, 54, 63, 64, 65}, true);
  // Row 0 holds each connection's first landmark and row 1 its second.
  connections.create(2, (int)con.size(), CV_32S);
  for (int k = 0; k < (int)con.size(); k++) {
    connections.at<int>(0, k) = con[k][0];
    connections.at<int>(1, k) = con[k][1];
  }
}

}  // namespace facegen
