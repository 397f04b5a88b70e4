/*
 * Resolves paths against a process-wide data root and wraps POSIX calls for existence checks,
 * folder listing and moving to the executable's folder. ofFile and ofDirectory both pass their
 * paths through ofToDataPath, so changing the root or the working directory changes what later
 * calls reach.
 */
#include "ofFileUtils.h"

#include "ofLog.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A function-local static, so the root exists on first use whatever the static initialisation
// order.
std::string& dataRoot() {
  static std::string root = "data/";
  return root;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string workingDirectory() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return "";
  return buffer;
}

bool validEntry(int i, int size, const char* caller) {
  if (i >= 0 && i < size) return true;
  ofLogError("ofDirectory") << caller << "(): index " << i << " out of range 0.." << size - 1;
  return false;
}

}  // namespace

void ofSetDataPathRoot(const std::string& root) {
  dataRoot() = root;
  // Adds the missing slash: "assets" becomes "assets/"; an empty root stays empty, and paths are
  // then used as given.
  if (!root.empty() && root.back() != '/') dataRoot() += '/';
}

std::string ofGetDataPathRoot() { return dataRoot(); }

std::string ofToDataPath(const std::string& path, bool makeAbsolute) {
  std::string result = path;
  // With root "data/", "img.png" becomes "data/img.png", while "/tmp/a" and "data/img.png" are
  // left unchanged.
  if (!startsWith(path, "/") && !startsWith(path, dataRoot())) result = dataRoot() + path;
  if (makeAbsolute && !startsWith(result, "/")) {
    // With root "./data/", "img.png" ends up as the working directory plus "/data/img.png" rather
    // than "/./data/img.png".
    if (startsWith(result, "./")) result.erase(0, 2);
    result = workingDirectory() + "/" + result;
  }
  return result;
}

bool ofSetWorkingDirectoryToDefault() {
  char exe[PATH_MAX];
  // readlink does not terminate its output, hence the reserved byte and the explicit length n used
  // to build the string.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ofLogError("ofUtils") << "ofSetWorkingDirectoryToDefault(): cannot read /proc/self/exe";
    return false;
  }
  std::string folder(exe, size_t(n));
  // Keeps everything up to and including the last slash: "/opt/app/bin/run" becomes
  // "/opt/app/bin/".
  folder.erase(folder.find_last_of('/') + 1);
  if (chdir(folder.c_str()) != 0) {
    ofLogError("ofUtils") << "ofSetWorkingDirectoryToDefault(): cannot change to \"" << folder << "\"";
    return false;
  }
  return true;
}

ofFile::ofFile(const std::string& path, bool relativeToData) { open(path, relativeToData); }

void ofFile::open(const std::string& path, bool relativeToData) {
  filePath = relativeToData ? ofToDataPath(path) : path;
}

bool ofFile::exists() const {
  struct stat info;
  return !filePath.empty() && stat(filePath.c_str(), &info) == 0;
}

bool ofFile::doesFileExist(const std::string& path, bool relativeToData) {
  return ofFile(path, relativeToData).exists();
}

ofDirectory::ofDirectory(const std::string& path) { open(path); }

void ofDirectory::open(const std::string& path) {
  folderPath = path;
  // Entry paths add their own slash.
  while (folderPath.size() > 1 && folderPath.back() == '/') folderPath.pop_back();
  names.clear();
}

int ofDirectory::listDir(const std::string& path) {
  open(path);
  return listDir();
}

int ofDirectory::listDir() {
  names.clear();
  // Resolved at listing time, so a change of data root affects the next listDir.
  const std::string resolved = ofToDataPath(folderPath);
  DIR* dir = opendir(resolved.c_str());
  if (!dir) {
    ofLogError("ofDirectory") << "listDir(): cannot read folder \"" << resolved << "\"";
    return 0;
  }
  while (dirent* entry = readdir(dir)) {
    // Skips ".", ".." and every other name beginning with a dot.
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  return size();
}

std::string ofDirectory::getPath(int i) const {
  if (!validEntry(i, size(), "getPath")) return "";
  if (folderPath.empty()) return names[i];  // the data folder itself
  // Only a root "/" keeps its slash after open's trimming, so it gets no second one: "/" and "etc"
  // give "/etc".
  return folderPath == "/" ? "/" + names[i] : folderPath + "/" + names[i];
}

std::string ofDirectory::getName(int i) const {
  if (!validEntry(i, size(), "getName")) return "";
  return names[i];
}
