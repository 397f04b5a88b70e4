/*
 * Draws a mesh with one client-array GL call that reads straight from its vectors, with no copy.
 * The vertex array is always used; texture coordinates, colours and normals are used only when
 * there is exactly one of each per vertex.
 */
#include "ofMesh.h"

#include <algorithm>

#include "ofGraphics.h"

// A stride of 0 tells GL the elements are tightly packed, so any padding in these types would
// shift every element after the first.
static_assert(sizeof(ofVec3f) == 3 * sizeof(float), "vertices go to GL as packed floats");
static_assert(sizeof(ofVec2f) == 2 * sizeof(float), "texture coordinates go to GL as packed floats");
static_assert(sizeof(ofColor) == 4, "colours go to GL as packed bytes");

namespace {
// Any mode not listed here, OF_PRIMITIVE_TRIANGLES included, becomes GL_TRIANGLES.
GLenum glMode(ofPrimitiveMode mode) {
  switch (mode) {
    case OF_PRIMITIVE_TRIANGLE_STRIP:
      return GL_TRIANGLE_STRIP;
    case OF_PRIMITIVE_TRIANGLE_FAN:
      return GL_TRIANGLE_FAN;
    case OF_PRIMITIVE_LINES:
      return GL_LINES;
    case OF_PRIMITIVE_LINE_STRIP:
      return GL_LINE_STRIP;
    case OF_PRIMITIVE_LINE_LOOP:
      return GL_LINE_LOOP;
    case OF_PRIMITIVE_POINTS:
      return GL_POINTS;
    default:
      return GL_TRIANGLES;
  }
}
}  // namespace

void ofMesh::clear() {
  vertices.clear();
  texCoords.clear();
  colors.clear();
  normals.clear();
  indices.clear();
}

void ofMesh::draw() const {
  if (vertices.empty()) return;
  const std::size_t n = vertices.size();
  // Checked before any GL state changes, so a rejected mesh leaves no array enabled; for example,
  // 3 vertices with index 3 draw nothing.
  if (std::any_of(indices.begin(), indices.end(), [n](ofIndexType i) { return i >= n; })) return;
  // A count other than n is ignored rather than read past its end: 2 colours for 3 vertices draw
  // in the current colour.
  const bool withTexCoords = texCoords.size() == n;
  const bool withColors = colors.size() == n;
  const bool withNormals = normals.size() == n;

  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, &vertices[0].x);
  if (withTexCoords) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, &texCoords[0].x);
  }
  if (withColors) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, &colors[0].r);
  }
  if (withNormals) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, &normals[0].x);
  }
  if (indices.empty())
    glDrawArrays(glMode(mode), 0, static_cast<GLsizei>(n));
  else
    glDrawElements(glMode(mode), static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
  // All four are disabled even if they were never enabled, so the next draw starts with every
  // array off.
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  // The colour array leaves GL's current colour undefined.
  if (withColors) ofSetColor(ofGetColor());
}
