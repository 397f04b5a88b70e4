/*
 * Loads every sentence folder's entries as images at start-up and answers bounded lookups.
 * imageCount returns 0 for an unknown sentence, and getImage relies on that to reject a bad
 * sentence and a bad image with one test.
 */
#include "kvImageManager.h"

#include <iostream>

void kvImageManager::setup() {
  folderCount = dir.listDir(kFolder);
  for (int i = 0; i < folderCount; ++i) {
    folderPaths.push_back(dir.getPath(i));
    std::cout << folderPaths.back() << std::endl;
  }
  for (const std::string& folderPath : folderPaths) {
    ofDirectory folder;
    const int count = folder.listDir(folderPath);
    ofPtr<kvSentence> sentence = std::make_shared<kvSentence>();
    sentences.push_back(sentence);
    // Every entry takes its place, so indices follow the listing even where
    // a file is not an image.
    for (int k = 0; k < count; ++k) {
      // The slot is added before loading, so images and paths keep the same length even when a
      // load fails.
      sentence->images.emplace_back();
      sentence->images.back().loadImage(folder.getPath(k));
      sentence->paths.push_back(folder.getPath(k));
    }
  }
  for (const ofPtr<kvSentence>& sentence : sentences) {
    std::cout << sentence->images.size() << std::endl;
    for (const std::string& path : sentence->paths) std::cout << path << std::endl;
  }
}

int kvImageManager::imageCount(int sentence) const {
  if (sentence < 0 || sentence >= int(sentences.size())) return 0;
  return int(sentences[sentence]->images.size());
}

const ofImage* kvImageManager::getImage(int sentence, int image) const {
  if (image < 0 || image >= imageCount(sentence)) return nullptr;
  return &sentences[sentence]->images[image];
}
