/*
 * Header-only rectangle stored as a corner plus a signed size; the min and max getters normalise
 * the sign so edges and containment work for either orientation.
 */
#pragma once

#include "ofVec3f.h"

// An axis-aligned rectangle: corner (x, y) and size; a negative size extends
// the other way from the corner.
class ofRectangle {
 public:
  float x = 0, y = 0, width = 0, height = 0;

  ofRectangle() = default;
  ofRectangle(float x, float y, float width, float height) : x(x), y(y), width(width), height(height) {}
  ofRectangle(const ofPoint& corner, float width, float height)
      : x(corner.x), y(corner.y), width(width), height(height) {}

  void set(float px, float py, float w, float h) {
    x = px;
    y = py;
    width = w;
    height = h;
  }

  float getX() const { return x; }
  float getY() const { return y; }
  float getWidth() const { return width; }
  float getHeight() const { return height; }
  // With x = 10 and width = -4 the span is 6..10: min is x + width and max is x.
  float getMinX() const { return width < 0 ? x + width : x; }
  float getMaxX() const { return width < 0 ? x : x + width; }
  float getMinY() const { return height < 0 ? y + height : y; }
  float getMaxY() const { return height < 0 ? y : y + height; }
  float getLeft() const { return getMinX(); }
  float getRight() const { return getMaxX(); }
  float getTop() const { return getMinY(); }
  float getBottom() const { return getMaxY(); }
  // Uses the signed size directly, so the centre is right for both orientations: x = 10 and width
  // = -4 give 8.
  ofPoint getCenter() const { return {x + width * 0.5f, y + height * 0.5f, 0}; }

  // Strict: a point on an edge is outside.
  bool inside(float px, float py) const { return px > getMinX() && px < getMaxX() && py > getMinY() && py < getMaxY(); }
  bool inside(const ofPoint& p) const { return inside(p.x, p.y); }

  // Compares the stored fields, so (0, 0, 4, 4) and (4, 4, -4, -4) cover the same area but are
  // unequal.
  bool operator==(const ofRectangle& r) const { return x == r.x && y == r.y && width == r.width && height == r.height; }
  bool operator!=(const ofRectangle& r) const { return !(*this == r); }
};
