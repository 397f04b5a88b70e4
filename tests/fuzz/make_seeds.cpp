// Writes the fuzzer's seed inputs into the directory given as argument: small
// valid models and files, and a few broken ones next to them.
#include <fstream>
#include <iostream>
#include <string>

#include "SmallModel.h"

namespace {

void write(const std::string& dir, const std::string& name, const std::string& content) {
  std::ofstream(dir + "/" + name, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds <directory>\n";
    return 2;
  }
  const std::string dir = argv[1];
  const testsupport::SmallModel one(4, 1, 1, 1, cv::Size(3, 3));
  const testsupport::SmallModel two(5, 2, 2, 2, cv::Size(3, 2));
  const std::string model = one.TrackerText();
  write(dir, "model-1-view", model);
  write(dir, "model-2-views", two.TrackerText());
  write(dir, "model-truncated", model.substr(0, model.size() / 2));
  write(dir, "model-wrong-tag", "4" + model.substr(1));
  write(dir, "tri", "T" + one.TriText());
  write(dir, "tri-label", "Tversion 1\nn_tri: 2 triangles {0 1 2 0 2 3}");
  write(dir, "tri-glued", "Tn_tri:2 { 0 1 2 0 2 3 }");
  write(dir, "con", "C" + two.ConText());
  write(dir, "con-no-brace", "Cn_connections: 2 3 4 7 9");
  return 0;
}
