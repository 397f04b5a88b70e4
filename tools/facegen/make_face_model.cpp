// Writes face.model, face.tri and face.con of the synthetic face into a folder.
#include <cstdio>

#include "SyntheticFace.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  facegen::SyntheticFace face;
  return face.WriteModelFiles(argv[1]) ? 0 : 1;
}
