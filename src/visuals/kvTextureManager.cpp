/*
 * Places launched sprites in turn over three layouts and owns them as shared pointers in launch
 * order. add derives a target from slot, layout and the window size at that moment, advances both,
 * and creates the sprite. update and draw walk the same vector, and update also erases the dead
 * sprites.
 */
#include "kvTextureManager.h"

#include <algorithm>
#include <cmath>

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofMath.h"

void kvTextureManager::setup(kvImageManager* images) {
  imageManager = images;
  slot = 0;
  layout = CIRCLE;
}

void kvTextureManager::add(const ofVec2f& position, float size, int sentence, int image) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(size)) return;
  spawnPos = position;
  const float s = size / 5;
  const float W = float(ofGetWidth()), H = float(ofGetHeight());
  const float mX = W / 20, mY = H / 20;
  // Half the size the sprite is finally drawn at keeps it inside the margins.
  const float inset = (W / 80 + 1) * s * 0.5f;
  ofVec2f slotTarget;
  int lastSlot;
  switch (layout) {
    case GRID_9X4:
      // The column is slot % 9 and the row is slot / 9, spread across the window less a 1/20
      // margin on each side. Slot 10 is column 1, row 1.
      slotTarget.set(mX + inset + (slot % 9) * (W - 2 * mX) / 9, mY + inset + (slot / 9) * (H - 2 * mY) / 4);
      slot %= 36;
      lastSlot = 35;
      break;
    case GRID_8X5:
      slotTarget.set(W - mX - inset - (slot / 5) * (W - 2 * mX) / 8, mY + inset + (slot % 5) * (H - 2 * mY) / 5);
      lastSlot = 39;
      break;
    default: {
      const int radius = int(H / 2.5f);
      const double angle = TWO_PI * slot / 18;
      slotTarget.set(float(W / 2 + radius * std::cos(angle)), float(H / 2 + radius * std::sin(angle)));
      lastSlot = 17;
    }
  }
  // Reaching the layout's last slot moves on to the next layout, with 2 wrapping to 0. slot is set
  // to -1 so that the increment below starts that layout at 0.
  if (slot == lastSlot) {
    layout = (layout + 1) % 3;
    slot = -1;
  }
  sprites.push_back(std::make_shared<kvTexture>());
  kvTexture& sprite = *sprites.back();
  sprite.setup(imageManager, sentence, image, slotTarget);
  // setup does not set pos, so it is set here, after setup, starting at depth 0.
  sprite.pos = ofVec3f(spawnPos.x, spawnPos.y, 0);
  sprite.size = s;
  ++slot;
}

void kvTextureManager::update() {
  for (const ofPtr<kvTexture>& sprite : sprites) sprite->update();
  // The erase of remove_if's result drops dead sprites while keeping the order of the rest.
  sprites.erase(std::remove_if(sprites.begin(), sprites.end(),
                               [](const ofPtr<kvTexture>& sprite) { return removeShapeOffScreen(sprite); }),
                sprites.end());
}

void kvTextureManager::draw() {
  ofPushMatrix();
  for (const ofPtr<kvTexture>& sprite : sprites) sprite->draw();
  ofPopMatrix();
}
