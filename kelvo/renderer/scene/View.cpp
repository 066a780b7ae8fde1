/*
 * Numbers views from 0 in construction order and reads direction and position out of matView on
 * each call, caching neither.
 */
#include "kelvo/renderer/scene/View.h"

namespace kelvo::renderer {

namespace {

uint32_t s_nextViewID = 0;

} // namespace

View::View() : _id(s_nextViewID++) {}

void View::getForward(Vec3 *out) const {
    *out = Vec3(matView.m[2], matView.m[6], matView.m[10]);
}

void View::getPosition(Vec3 *out) const {
    matView.getInversed().getTranslation(out);
}

} // namespace kelvo::renderer
