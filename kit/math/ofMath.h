#pragma once

#include <functional>

#ifndef PI
#define PI 3.14159265358979323846
#endif
#ifndef TWO_PI
#define TWO_PI 6.28318530717958647693
#endif
#ifndef DEG_TO_RAD
#define DEG_TO_RAD (PI / 180.0)
#endif
#ifndef RAD_TO_DEG
#define RAD_TO_DEG (180.0 / PI)
#endif

// Seeds the generator from the time of day and the process id, so runs differ.
void ofSeedRandom();
// Fixed seed, for reproducible sequences.
void ofSeedRandom(int seed);
// For tests: while set, ofRandom draws its uniform values in [0, 1) from `unit`
// (which must stay in that range) in place of the seeded generator; an empty
// function restores the generator.
void ofSetRandomSource(std::function<double()> unit);

// Uniform in [0, max) (in (max, 0] for a negative max; 0 for max 0).
float ofRandom(float max);
// Uniform between the two bounds whichever is larger; a when they are equal.
float ofRandom(float a, float b);

// Linear map of value from [inputMin, inputMax] to [outputMin, outputMax].
// An empty input range gives outputMin. With clamp the result is limited to the
// output range (either order of its bounds), and a NaN gives outputMin.
float ofMap(float value, float inputMin, float inputMax, float outputMin, float outputMax, bool clamp = false);

// value limited to [min, max] (either order of the bounds).
float ofClamp(float value, float min, float max);

// start + (stop - start) * amt.
float ofLerp(float start, float stop, float amt);

float ofRadToDeg(float radians);
float ofDegToRad(float degrees);
