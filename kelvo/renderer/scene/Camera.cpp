/*
 * Works out a camera's matrices for a given target size, fills a view with them and maps points
 * between screen and world. extractView, screenToWorld and worldToScreen each call computeMatrices
 * first, so the matrix getters return the results for the size used last. With a node, the
 * transform is read afresh from it on each of these calls; without one, the stored world matrix
 * and position serve.
 */
#include "kelvo/renderer/scene/Camera.h"

#include "kelvo/base/math/MathUtil.h"
#include "kelvo/renderer/scene/View.h"

namespace kelvo::renderer {

namespace {

// Translation × rotation of a matrix, its scale dropped.
Mat4 rotationTranslation(const Mat4 &m, Vec3 *translation) {
    Quaternion rotation;
    m.decompose(nullptr, &rotation, translation);
    Mat4 out;
    Mat4::createTranslation(*translation, &out);
    out.rotate(rotation);
    return out;
}

} // namespace

void Camera::setWorldMatrix(const Mat4 &world) {
    // One call fills both the matrix and _position, so the two agree for a camera without a node.
    _worldRT = rotationTranslation(world, &_position);
}

void Camera::computeMatrices(int width, int height) {
    // Works on a copy, so a node's transform never overwrites the stored one, which applies again
    // once the node is removed.
    Mat4 worldRT = _worldRT;
    if (_node) {
        _node->computeWorldRotTrans(&worldRT);
    }
    _matView = worldRT.getInversed();
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    if (_projection != 0) {
        // _orthoHeight is half the visible height: with 10 and a 960 × 640 target, x is 15 and the
        // box spans -15 to 15 by -10 to 10.
        const float x = aspect * _orthoHeight;
        Mat4::createOrthographicOffCenter(-x, x, -_orthoHeight, _orthoHeight, _near, _far, &_matProj);
    } else {
        // The field of view is kept in radians, but createPerspective is given degrees: the
        // default 0.7853982 becomes about 45.
        const double degrees = static_cast<double>(_fov) / 3.1415926 * 180.0;
        Mat4::createPerspective(static_cast<float>(degrees), aspect, _near, _far, &_matProj);
    }
    Mat4::multiply(_matProj, _matView, &_matViewProj);
    // Must come last, since it inverts the product just made; screenToWorld depends on it.
    _matInvViewProj = _matViewProj.getInversed();
}

void Camera::updatePosition() {
    if (_node) {
        _node->computeWorldPosition(&_position);
    }
}

void Camera::extractView(View *view, int width, int height) {
    // Replaces the size before anything uses it, so both the pixel rectangle and the aspect ratio
    // follow the frame buffer.
    if (_frameBuffer) {
        width = _frameBuffer->getWidth();
        height = _frameBuffer->getHeight();
    }
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // _rect holds fractions of the target: an x of 0.5 on a width of 960 gives pixel 480.
    view->rect = Rect(_rect.origin.x * w, _rect.origin.y * h, _rect.size.width * w, _rect.size.height * h);
    view->color = _color;
    // The cast drops the fraction, so depths 1.2 and 1.9 both become 1.
    view->depth = static_cast<int32_t>(_depth);
    view->stencil = _stencil;
    view->clearFlags = _clearFlags;
    computeMatrices(width, height);
    view->matView = _matView;
    view->matProj = _matProj;
    view->matViewProj = _matViewProj;
    view->matInvViewProj = _matInvViewProj;
    view->stages = _stages;
    view->frameBuffer = _frameBuffer.get();
    view->cullingMask = _cullingMask;
    view->cullingByID = true;
    view->shadowLight = nullptr; // a pooled view may have been a shadow view
}

void Camera::screenToWorld(Vec3 *out, const Vec3 &screen, int width, int height) {
    computeMatrices(width, height);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Maps pixels inside the camera's rectangle to -1..1: with a full rectangle 960 wide, x = 480
    // gives 480 * 2 / 960 - 1 = 0.
    const float cx = (screen.x - _rect.origin.x * w) * 2.0f / (w * _rect.size.width) - 1.0f;
    const float cy = (screen.y - _rect.origin.y * h) * 2.0f / (h * _rect.size.height) - 1.0f;
    if (_projection != 0) {
        Vec3::transformMat4(Vec3(cx, cy, screen.z * 2.0f - 1.0f), _matInvViewProj, out);
        return;
    }
    Vec3 farPoint;
    Vec3::transformMat4(Vec3(cx, cy, 1.0f), _matInvViewProj, &farPoint);
    // computeMatrices leaves _position alone, so a node's current position has to be fetched
    // before it serves as the ray's start.
    updatePosition();
    // The point lies on the line from the camera to farPoint. Starting at near / far puts z = 0 on
    // the near plane: with 0.01 and 1000, t runs from 0.00001 to 1.
    const float t = MathUtil::lerp(_near / _far, 1.0f, screen.z);
    *out = Vec3(_position.x * (1 - t) + farPoint.x * t, _position.y * (1 - t) + farPoint.y * t,
                _position.z * (1 - t) + farPoint.z * t);
}

void Camera::worldToScreen(Vec3 *out, const Vec3 &world, int width, int height) {
    computeMatrices(width, height);
    Vec3 clip;
    Vec3::transformMat4(world, _matViewProj, &clip);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Reverses the pixel mapping of screenToWorld: a clip x of 0 in a full rectangle 960 wide
    // gives 480.
    out->x = (clip.x + 1.0f) * 0.5f * (w * _rect.size.width) + _rect.origin.x * w;
    out->y = (clip.y + 1.0f) * 0.5f * (h * _rect.size.height) + _rect.origin.y * h;
    out->z = clip.z * 0.5f + 0.5f;
}

} // namespace kelvo::renderer
