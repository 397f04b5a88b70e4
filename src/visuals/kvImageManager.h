// The sentence images: the folder "sentence" of the data folder holds one
// folder per sentence, each holding one image per letter or word. Listed and
// loaded once at start-up, read only afterwards (main thread).
#pragma once

#include <string>
#include <vector>

#include "ofFileUtils.h"
#include "ofImage.h"
#include "ofTypes.h"

// One sentence folder: its entries in listing order, each loaded as an image
// (empty for a file that is not one), with the path of each.
class kvSentence {
 public:
  std::vector<ofImage> images;
  std::vector<std::string> paths;  // same order and length as images
};

class kvImageManager {
 public:
  // The folder of the data folder that holds the sentence folders.
  static constexpr const char* kFolder = "sentence";

  // Lists "sentence" (hidden entries left out, no sorting, files and folders
  // alike), loads every entry of every listed folder as an image and prints
  // on standard output every folder path, then for each sentence its image
  // count and its image paths, one per line. A missing "sentence" loads
  // nothing (the kit logs it). Call once; paths are the lister's, relative
  // to the data folder: "sentence/<folder>" and "sentence/<folder>/<file>".
  void setup();

  // The number of images of that sentence; 0 when there is no such sentence.
  int imageCount(int sentence) const;
  // That image of that sentence, or null when either does not exist.
  const ofImage* getImage(int sentence, int image) const;

  ofDirectory dir;
  int folderCount = 0;
  std::vector<std::string> folderPaths;
  std::vector<ofPtr<kvSentence>> sentences;  // sentence i from folderPaths[i]
};
