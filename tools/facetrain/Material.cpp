#include "Material.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Annotator.h"
#include "ToolFailure.h"

namespace facetrain {

namespace {

constexpr tools::ToolFailure fail("facetrain");

constexpr int kMeshVertices = 468;

// A protocol-buffer message as far as the mesh needs it: a cursor over the
// bytes, reading field keys and values of the four wire types.
struct Wire {
  const unsigned char *at, *end;
  bool more() const { return at < end; }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
      const unsigned char c = *at++;
      v |= uint64_t(c & 0x7f) << shift;
      if (c < 0x80) return v;
    }
    fail("the face mesh file is truncated");
  }
  Wire bytes(uint64_t length) {
    if (length > uint64_t(end - at)) fail("the face mesh file is truncated");
    Wire w{at, at + length};
    at += length;
    return w;
  }
  float fixed32() {
    float f;
    if (end - at < 4) fail("the face mesh file is truncated");
    memcpy(&f, at, 4);
    at += 4;
    return f;
  }
};

// Field 3 of the mesh message is its vertex buffer: five floats per vertex
// (position, texture coordinate), written one by one or packed.
std::vector<float> vertexBuffer(Wire mesh) {
  std::vector<float> v;
  while (mesh.more()) {
    const uint64_t key = mesh.varint();
    const int field = int(key >> 3), type = int(key & 7);
    if (type == 0) {
      mesh.varint();
    } else if (type == 1) {
      mesh.bytes(8);
    } else if (type == 5) {
      const float f = mesh.fixed32();
      if (field == 3) v.push_back(f);
    } else if (type == 2) {
      Wire w = mesh.bytes(mesh.varint());
      if (field == 3)
        while (w.more()) v.push_back(w.fixed32());
    } else {
      fail("the face mesh file is not a protocol-buffer message");
    }
  }
  return v;
}

}  // namespace

cv::Mat CanonicalMesh(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open the face mesh " + path);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wire top{(const unsigned char*)data.data(), (const unsigned char*)data.data() + data.size()};
  // The metadata's field 1 is the canonical mesh.
  while (top.more()) {
    const uint64_t key = top.varint();
    const int field = int(key >> 3), type = int(key & 7);
    if (type != 2) fail("unexpected field in the face mesh file " + path);
    Wire w = top.bytes(top.varint());
    if (field != 1) continue;
    const std::vector<float> v = vertexBuffer(w);
    if (v.size() != 5 * kMeshVertices) fail("the face mesh in " + path + " does not have 468 vertices");
    cv::Mat mesh(kMeshVertices, 3, CV_64F);
    for (int i = 0; i < kMeshVertices; i++)
      for (int c = 0; c < 3; c++) mesh.at<double>(i, c) = v[5 * i + c];
    return mesh;
  }
  fail("no face mesh in " + path);
}

cv::Mat LandmarksOnMesh(const cv::Mat& mesh) {
  // The 68-point layout on the 468-vertex mesh, as npm @vladmandic/human
  // (MIT licence) maps it: jaw, brows, nose, eyes, outer and inner lip.
  static const int onMesh[68] = {127, 234, 132, 58,  172, 150, 149, 148, 152, 377, 378, 379, 397, 288,
                                 361, 454, 356, 70,  63,  105, 66,  107, 336, 296, 334, 293, 300, 168,
                                 6,   195, 4,   98,  97,  2,   326, 327, 33,  160, 158, 133, 153, 144,
                                 362, 385, 387, 263, 373, 380, 57,  40,  37,  0,   267, 270, 287, 321,
                                 314, 17,  84,  91,  78,  81,  13,  311, 308, 402, 14,  178};
  std::vector<cv::Point2d> xy;
  for (int i = 0; i < 68; i++) xy.emplace_back(onMesh[i], 0);
  const cv::Mat index = From68(xy);  // the same 66 the annotations keep
  cv::Mat out(n, 3, CV_64F);
  for (int i = 0; i < n; i++) mesh.row((int)index.at<double>(i)).copyTo(out.row(i));
  return out;
}

std::vector<std::string> ImageFiles(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    for (char& ch : ext) ch = (char)tolower(ch);
    if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace facetrain
