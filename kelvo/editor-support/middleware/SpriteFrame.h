#pragma once
// A region of a middleware texture: where it lies, whether it is stored rotated, its trim offset and
// untrimmed size. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/base/math/Vec2.h"
#include "kelvo/editor-support/middleware/Texture2D.h"

namespace kelvo::middleware {

class SpriteFrame : public Ref {
public:
    // An autoreleased frame, initialised with initWithTexture.
    static SpriteFrame *createWithTexture(Texture2D *texture, const Rect &rect, bool rotated, const Vec2 &offset,
                                          const Size &untrimmedSize);

    SpriteFrame() = default;
    ~SpriteFrame() override;

    // Retains the texture and copies the rest; the anchor point becomes (NaN, NaN): not set.
    bool initWithTexture(Texture2D *texture, const Rect &rect, bool rotated, const Vec2 &offset,
                         const Size &untrimmedSize);

    Texture2D *getTexture() const { return _texture.get(); }
    const Vec2 &getAnchorPoint() const { return _anchorPoint; }
    void setAnchorPoint(const Vec2 &anchorPoint) { _anchorPoint = anchorPoint; }
    const Rect &getRect() const { return _rect; }
    bool isRotated() const { return _rotated; }
    const Vec2 &getOffset() const { return _offset; }
    const Size &getOriginalSize() const { return _untrimmedSize; }

private:
    Vec2 _anchorPoint;
    Rect _rect;
    bool _rotated = false;
    Vec2 _offset;
    Size _untrimmedSize;
    RefPtr<Texture2D> _texture;
};

} // namespace kelvo::middleware
