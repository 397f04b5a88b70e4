/*
 * Resets a polyline to empty and open, as newly constructed.
 */
#include "ofPolyline.h"

void ofPolyline::clear() {
  points.clear();
  closed = false;
}
