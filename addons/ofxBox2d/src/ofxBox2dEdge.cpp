/*
 * Collects vertices in a polyline, and create then turns each consecutive pair into one two-sided
 * edge fixture on a single body.
 */
#include "ofxBox2dEdge.h"

#include <cmath>

#include "ofxBox2dUtils.h"

namespace {
bool finite(const ofPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

void ofxBox2dEdge::clear() {
  destroy();
  polyline.clear();
}

void ofxBox2dEdge::addVertexes(const ofPolyline& line) {
  for (const ofPoint& p : line.getVertices()) polyline.addVertex(p);
}

void ofxBox2dEdge::create(b2World* world) {
  // The body sits at the origin, so each vertex's world point is also its position within the
  // body.
  createBody(world, b2Vec2(0, 0));
  const std::vector<ofPoint>& points = polyline.getVertices();
  // With fewer than two vertices the body gets no fixture.
  for (size_t i = 1; i < points.size(); ++i) {
    // For vertices A, NaN, B, neither segment is made.
    if (!finite(points[i - 1]) || !finite(points[i])) continue;
    b2EdgeShape segment;
    segment.SetTwoSided(screenPtToWorldPt(points[i - 1].x, points[i - 1].y),
                        screenPtToWorldPt(points[i].x, points[i].y));
    addFixture(segment);
  }
}
