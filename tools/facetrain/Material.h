// Reading the training material: the canonical face mesh that gives the mean
// shape its depth, and folders of images.
#pragma once

#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

namespace facetrain {

// The vertices of the canonical face mesh in MediaPipe's geometry pipeline
// metadata (a protocol-buffer file): 468 x 3 double, in the mesh's own frame
// and units. Ends the process with a message when the file holds no mesh.
cv::Mat CanonicalMesh(const std::string& path);

// The model's 66 landmarks on that mesh: 66 x 3 double in the mesh's frame.
cv::Mat LandmarksOnMesh(const cv::Mat& mesh);

// The image files (.jpg, .jpeg, .png) under a folder, at any depth, sorted by
// path; empty when the folder does not exist.
std::vector<std::string> ImageFiles(const std::string& dir);

}  // namespace facetrain
