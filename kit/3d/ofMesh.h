#pragma once

#include <vector>

#include "ofColor.h"
#include "ofVec2f.h"
#include "ofVec3f.h"

enum ofPrimitiveMode {
  OF_PRIMITIVE_TRIANGLES,
  OF_PRIMITIVE_TRIANGLE_STRIP,
  OF_PRIMITIVE_TRIANGLE_FAN,
  OF_PRIMITIVE_LINES,
  OF_PRIMITIVE_LINE_STRIP,
  OF_PRIMITIVE_LINE_LOOP,
  OF_PRIMITIVE_POINTS,
};

typedef unsigned int ofIndexType;

// Vertices with optional per-vertex texture coordinates, colours and normals
// (each used only when there is one per vertex), and optional indices.
class ofMesh {
 public:
  ofMesh() = default;
  ofMesh(ofPrimitiveMode mode, const std::vector<ofVec3f>& vertices) : mode(mode), vertices(vertices) {}

  void setMode(ofPrimitiveMode m) { mode = m; }
  ofPrimitiveMode getMode() const { return mode; }
  void clear();

  void addVertex(const ofVec3f& v) { vertices.push_back(v); }
  void addVertices(const std::vector<ofVec3f>& vs) { vertices.insert(vertices.end(), vs.begin(), vs.end()); }
  void addTexCoord(const ofVec2f& t) { texCoords.push_back(t); }
  void addTexCoords(const std::vector<ofVec2f>& ts) { texCoords.insert(texCoords.end(), ts.begin(), ts.end()); }
  void addColor(const ofColor& c) { colors.push_back(c); }
  void addNormal(const ofVec3f& n) { normals.push_back(n); }
  void addIndex(ofIndexType i) { indices.push_back(i); }

  ofVec3f getVertex(int i) const { return vertices[i]; }
  void setVertex(int i, const ofVec3f& v) { vertices[i] = v; }
  ofVec2f getTexCoord(int i) const { return texCoords[i]; }
  void setTexCoord(int i, const ofVec2f& t) { texCoords[i] = t; }

  std::vector<ofVec3f>& getVertices() { return vertices; }
  const std::vector<ofVec3f>& getVertices() const { return vertices; }
  std::vector<ofVec2f>& getTexCoords() { return texCoords; }
  const std::vector<ofVec2f>& getTexCoords() const { return texCoords; }
  std::vector<ofColor>& getColors() { return colors; }
  const std::vector<ofColor>& getColors() const { return colors; }
  std::vector<ofVec3f>& getNormals() { return normals; }
  const std::vector<ofVec3f>& getNormals() const { return normals; }
  std::vector<ofIndexType>& getIndices() { return indices; }
  const std::vector<ofIndexType>& getIndices() const { return indices; }

  int getNumVertices() const { return static_cast<int>(vertices.size()); }
  int getNumTexCoords() const { return static_cast<int>(texCoords.size()); }
  int getNumColors() const { return static_cast<int>(colors.size()); }
  int getNumNormals() const { return static_cast<int>(normals.size()); }
  int getNumIndices() const { return static_cast<int>(indices.size()); }

  // In the current colour unless the mesh has colours, filled or as lines by
  // its mode. Texture coordinates go to the bound texture unchanged: pixels
  // for the kit's rectangle textures. A mesh with an index out of range
  // draws nothing.
  void draw() const;

 private:
  ofPrimitiveMode mode = OF_PRIMITIVE_TRIANGLES;
  std::vector<ofVec3f> vertices;
  std::vector<ofVec2f> texCoords;
  std::vector<ofColor> colors;
  std::vector<ofVec3f> normals;
  std::vector<ofIndexType> indices;
};
