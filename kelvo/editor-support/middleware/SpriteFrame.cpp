/*
 * Builds texture regions: the factory fills a new frame through initWithTexture and returns it
 * autoreleased, so a caller that keeps it must take its own reference.
 */
#include "kelvo/editor-support/middleware/SpriteFrame.h"

#include <limits>

namespace kelvo::middleware {

SpriteFrame *SpriteFrame::createWithTexture(Texture2D *texture, const Rect &rect, bool rotated, const Vec2 &offset,
                                            const Size &untrimmedSize) {
    auto *frame = new SpriteFrame();
    frame->initWithTexture(texture, rect, rotated, offset, untrimmedSize);
    frame->autorelease();
    return frame;
}

SpriteFrame::~SpriteFrame() = default;

bool SpriteFrame::initWithTexture(Texture2D *texture, const Rect &rect, bool rotated, const Vec2 &offset,
                                  const Size &untrimmedSize) {
    _texture = texture;
    _rect = rect;
    _rotated = rotated;
    _offset = offset;
    _untrimmedSize = untrimmedSize;
    // NaN equals nothing, itself included, so test for an unset anchor with isnan; (0, 0) stays a
    // valid anchor.
    const float notSet = std::numeric_limits<float>::quiet_NaN();
    _anchorPoint = Vec2(notSet, notSet);
    return true;
}

} // namespace kelvo::middleware
