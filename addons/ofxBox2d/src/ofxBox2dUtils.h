// Window pixels and Box2D's world units: 30 pixels to the unit, both with y
// pointing down the screen.
#pragma once

#include <box2d/box2d.h>

#include "ofVec2f.h"

constexpr float OFX_BOX2D_SCALE = 30.0f;

inline b2Vec2 screenPtToWorldPt(float x, float y) { return b2Vec2(x / OFX_BOX2D_SCALE, y / OFX_BOX2D_SCALE); }
inline b2Vec2 screenPtToWorldPt(const ofVec2f& p) { return screenPtToWorldPt(p.x, p.y); }
inline ofVec2f worldPtToScreenPt(const b2Vec2& p) { return ofVec2f(p.x * OFX_BOX2D_SCALE, p.y * OFX_BOX2D_SCALE); }
