// A static chain of edge segments through a polyline's vertices, each segment
// colliding from both sides.
#pragma once

#include "ofPolyline.h"
#include "ofxBox2dBaseShape.h"

class ofxBox2dEdge : public ofxBox2dBaseShape {
 public:
  // Removes the body from its world (logging, like destroy(), when there is
  // none) and the vertices.
  void clear();
  void addVertex(float x, float y) { polyline.addVertex(x, y); }
  void addVertex(const ofPoint& p) { polyline.addVertex(p); }
  void addVertexes(const ofPolyline& line);

  // Creates the body in `world`: one two-sided segment between each pair of
  // consecutive vertices (pixels), static when the density is 0. A segment
  // with a non-finite end is left out. Replaces an earlier body of this edge.
  void create(b2World* world);

  ofPolyline polyline;
};
