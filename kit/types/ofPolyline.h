#pragma once

#include "ofVec3f.h"

#include <vector>

// An open or closed line through a list of vertices.
class ofPolyline {
 public:
  ofPolyline() = default;
  explicit ofPolyline(const std::vector<ofPoint>& vertices) : points(vertices) {}

  void addVertex(float x, float y, float z = 0) { points.emplace_back(x, y, z); }
  void addVertex(const ofPoint& p) { points.push_back(p); }

  void close() { closed = true; }
  bool isClosed() const { return closed; }

  // Removes the vertices and opens the line.
  void clear();

  size_t size() const { return points.size(); }
  std::vector<ofPoint>& getVertices() { return points; }
  const std::vector<ofPoint>& getVertices() const { return points; }
  ofPoint& operator[](int i) { return points[i]; }
  const ofPoint& operator[](int i) const { return points[i]; }

 private:
  std::vector<ofPoint> points;
  bool closed = false;
};
