// Learning the tracking model from annotated photographs: the shape model
// with the canonical mesh's depth, the patch experts, the failure check and
// the detector's placement, written in the tracker's model format.
#pragma once

#include <string>
#include <vector>
#include <opencv2/core/core.hpp>

#include "Annotator.h"
#include "FaceFit/CLM.h"
#include "FaceFit/PDM.h"
#include "FaceFit/FCheck.h"
#include "FaceFit/Tracker.h"
#include "ModelWriter.h"
#include "ofxFaceFitter.h"

namespace facetrain {

// The frame size every face is brought into, and the distance of the outer
// eye corners there (pixels).
const cv::Size kFrame(640, 480);
constexpr double kEyeDistance = 117;

// Width of the mean shape from jaw end to jaw end, model units. The fit
// samples its 11 x 11 patches and its search windows in these units, so it
// sets how much of the face a patch sees, how finely a landmark is placed and
// how far a landmark is looked for. At 55 a tracking window of 7 still holds
// a landmark that moved 3 % of the face's width in both directions since the
// last frame (at 100 it lay at the window's corner).
constexpr double kModelWidth = 55;

// Landmark i of a 2n x 1 shape (all x, then all y).
inline cv::Point2d Landmark(const cv::Mat& shape, int i) {
  return {shape.at<double>(i), shape.at<double>(i + shape.rows / 2)};
}

// A face in a kFrame frame: 8-bit grey, with its 2n x 1 double shape (all x,
// then all y) in the frame's pixels.
struct Face {
  std::string name;
  cv::Mat grey, shape;
};

// The image scaled so the shape's outer eye corners are kEyeDistance apart
// and cut to kFrame around the face (edges repeated where the image ends).
Face Framed(const std::string& name, const cv::Mat& grey, const cv::Mat& shape);

// Distance of the outer eye corners (landmarks 36 and 45) of a 2n x 1 shape.
double EyeDistance(const cv::Mat& shape);

// The face mirrored left to right, its landmarks renumbered to match.
Face Mirrored(const Face& f);

// Each face, its mirror image, and `variants` copies of both, turned, scaled,
// blurred, brightened or darkened, lit from one side and noised at random
// (seeded).
std::vector<Face> Augmented(const std::vector<Face>& faces, int variants, uint64_t seed);

// Each eye's first landmark, eye 0's and eye 1's (the eye analyzers' parts 0
// and 1), of its six: a corner, the upper lid, the other corner, the lower lid.
constexpr int kEyeFirst[2] = {36, 42}, kEyeLandmarks = 6;

// The inner-lip landmarks whose distance is the mouth's opening: the centres
// of the upper and of the lower lip.
constexpr int kUpperLip = 61, kLowerLip = 64;

// The shape (2n x 1, frame pixels) with the jaw and the lower lip turned down
// about a hinge at the jaw's ends, so that the inner lips part by `opening`
// eye distances more; `jaw` (0 to 1) is the chin's share of the lower lip's drop.
cv::Mat OpenedShape(const cv::Mat& shape, double opening, double jaw);

// The face with its mouth opened so: its image warped piecewise affinely onto
// OpenedShape (the frame's edge and a ring well outside the face stay), the
// mouth between the inner lips filled dark.
Face Opened(const Face& f, double opening, double jaw);

// The face with one eye painted shut (0 or 1, as kEyeFirst numbers them): the eye and a margin
// filled with the lid's and the cheek's skin from above and below it, a dark lash line along the lower lid from
// corner to corner; the upper lid's landmarks (37, 38 or 43, 44) moved onto the lower lid's below them.
Face EyeShut(const Face& f, int eye);

// One opened copy of each face, its opening drawn evenly from `from` to `to`
// eye distances and the jaw's share from 0.4 to 1 (seeded).
std::vector<Face> OpenedAtRandom(const std::vector<Face>& faces, double from, double to, uint64_t seed);

// What a webcam viewer brings that the photographs seldom show. Each keeps
// the face's landmarks where they are, except the pitched head's.

// The face with spectacles drawn over the eyes from its landmarks: a lens rim
// round each eye, a bridge over the nose and the arms towards the ears, lines
// `thickness` eye distances wide in `grey` (0 to 255).
Face WithGlasses(const Face& f, double thickness, double grey);

// The face with a headset: a dark band over the head from ear to ear, an ear
// cup on side `side` (0: landmark 0's, 1: landmark 16's) and a boom from it
// to just beside that side's mouth corner, ending in a microphone.
Face WithHeadset(const Face& f, int side);

// The face re-rendered with the head pitched by `radians` (positive turns
// the head down: the nose towards the chin, as `pdm`'s depth has it): the 2D landmarks where
// the 3D shape puts them under that pitch, plus the annotation's own residual
// off the model, and the image warped onto them piecewise affinely as Opened
// warps it.
Face Pitched(const Face& f, const FACEFIT::PDM& pdm, double radians);

// The face as a small, cheap webcam shows it: its frame shrunk by `shrink`
// each way and noised (seeded), as the sensor sees it, compressed as JPEG at
// `quality` (1 to 100), as the stream carries it, and scaled back up.
Face Softened(const Face& f, double shrink, int quality, uint64_t seed);

// The face lit anew: every grey times `gain` and times a brightness changing
// linearly across the face, by `slope` per eye distance along `direction`
// (radians from the x axis), never below a fifth.
Face Relit(const Face& f, double gain, double slope, double direction);

// The looks the tool measures and trains on, in the order of kLookNames.
enum Look {
  kThinDarkGlasses,
  kThickDarkGlasses,
  kThickLightGlasses,
  kHeadset,
  kHeadDown,
  kHeadUp,
  kSoftPicture,
  kDim,
  kSideLight,
  kLooks
};
extern const char* const kLookNames[kLooks];

// The largest pitch of kHeadDown and kHeadUp, radians.
constexpr double kMostPitch = 20 * CV_PI / 180;

// The face in `look`, its free choices (the pitch from half of kMostPitch to
// all of it, the boom's side, the light's side, the noise) drawn from `rng`.
Face AsLook(const Face& f, Look look, const FACEFIT::PDM& pdm, cv::RNG& rng);

// grey (8-bit) with normal noise of `sigma` grey levels added, as a camera adds it.
cv::Mat Noised(const cv::Mat& grey, double sigma, cv::RNG& rng);

// The face's frame scaled so its outer eye corners are `eyes` pixels apart,
// about the frame's centre (the face's centre), laid over `scene` (an 8-bit
// kFrame image), its shape moved with it: a viewer further away, in a room.
// The face is left as it was.
Face ScaledOver(const Face& f, double eyes, const cv::Mat& scene);

// One copy of each face further away: its outer eye corners drawn evenly
// from `from` to `to` pixels apart, laid over scene k (modulo their count,
// 8-bit kFrame images) by ScaledOver, the shape moved with it (seeded).
std::vector<Face> FurtherAway(const std::vector<Face>& faces, const std::vector<cv::Mat>& scenes, double from,
                              double to, uint64_t seed);

// The source of a face by its name, its image's path (from the material's
// faces folder on, or whole; "#k" after it numbers the image's faces): the
// folder under faces/, but for dlib's two folders, whose photographs come
// from many places, the person (dlib-johns: "dlib-johns/John_Simm") or the
// photograph (dlib-faces: "dlib-faces/bald_guys.jpg").
std::string SourceOf(const std::string& name);

// Whether the face of that name belongs to a held-out source: the tool never
// trains on those, and its figures are theirs.
bool HeldOut(const std::string& name);

// The three files being learnt, written with WriteModelFiles: clm with one
// frontal view (model members only), and rshape the mean's x and y, 1 unit wide.
struct Model : modelwriter::ModelSet {
  // Loads what is written, as the installation would read it.
  void Load(FACEFIT::Tracker& tracker) const;
};

// Mean from the faces' aligned shapes with the depth of `meshLandmarks`
// (n x 3, the canonical mesh's points), made symmetric, kModelWidth units from jaw
// end to jaw end; at most `modes` modes from the deformations of the faces and
// of the `moving` shapes (a motion to learn, not a face at rest: opened
// mouths), with the rigid motions projected out. Also sets the reference
// shapes, the view, the visibility and the topology.
void BuildShapeModel(const std::vector<Face>& faces, const std::vector<Face>& moving, const cv::Mat& meshLandmarks,
                     int modes, Model& model);

// Raw-grey 11 x 11 patch experts of every landmark from the faces.
void TrainExperts(const std::vector<Face>& faces, Model& model);

// The placement of the reference shape in the detector's boxes of the faces;
// returns how many faces the detector found.
int TrainPlacement(const std::vector<Face>& faces, Model& model);

// The failure check, after the experts: annotated faces and fits from near
// them against displaced, turned and rescaled shapes, shapes and fits on the
// hair, the neck and beside the face, and fits started on the non-face frames
// (8-bit grey); the `distant` faces (small, blurred by the distance, where a
// shape a little off looks much like the face) count as faces only.
void TrainChecker(const std::vector<Face>& faces, const std::vector<Face>& distant,
                  const std::vector<cv::Mat>& nonFaces, Model& model);

// Shapes placed by the tracker's own rule into boxes spread over a frame:
// where the fit starts when the detector fires on something that is no face.
std::vector<cv::Mat> PlacedShapes(const Model& model, cv::Size frame, int count, uint64_t seed);

// The fit of the tracker's model from a 2n x 1 start shape with the given
// search windows; the result is a 2n x 1 shape in frame pixels.
cv::Mat FitFrom(FACEFIT::Tracker& tracker, const cv::Mat& grey, const cv::Mat& start, std::vector<int> windows);

// The true shape's parameters 3 % off in size and position: where tracking
// starts on a frame after the last one.
cv::Mat TrackingStart(FACEFIT::Tracker& tracker, const cv::Mat& truth);

// A fit has converged when its mean landmark error is below this share of the
// outer-eye distance.
constexpr double kConverged = 0.08;

// A fit has stayed off the face (a wrong lock) when its mean landmark error is
// at least this share of the outer-eye distance.
constexpr double kWrongLock = 0.3;

// Mean distance of the landmarks of two 2n x 1 shapes.
double MeanError(const cv::Mat& a, const cv::Mat& b);

}  // namespace facetrain
