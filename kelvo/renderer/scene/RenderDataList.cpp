/*
 * Keeps one RenderData per mesh index and points its two slots at vertex and index memory. Both
 * update calls go through slot, which creates entries on demand and refuses indices from
 * kMaxMeshes up; getRenderData only looks and never grows the list.
 */
#include "kelvo/renderer/scene/RenderDataList.h"

#include "kelvo/base/Log.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"

namespace kelvo::renderer {

void RenderData::setVertices(se::Object *array) {
    if (array != nullptr) {
        _vertices.attach(array);
    }
}

void RenderData::setIndices(se::Object *array) {
    if (array != nullptr) {
        _indices.attach(array);
    }
}

RenderData *RenderDataList::slot(std::size_t index) {
    if (index >= kMaxMeshes) {
        log("RenderDataList:updateMesh index:%zu is out of range", index);
        return nullptr;
    }
    // Fills gaps as well: index 3 on an empty list creates four entries, the first three with
    // nothing attached.
    while (_datas.size() <= index) {
        _datas.push_back(std::make_unique<RenderData>());
    }
    return _datas[index].get();
}

void RenderDataList::updateMesh(std::size_t index, se::Object *vertices, se::Object *indices) {
    se::AutoHandleScope scope;
    if (RenderData *data = slot(index)) {
        data->setVertices(vertices);
        data->setIndices(indices);
    }
}

// Unlike updateMesh, this replaces both sides whatever the pointers are.
void RenderDataList::updateMeshMemory(std::size_t index, void *vertices, std::size_t vertexBytes, void *indices,
                                      std::size_t indexBytes) {
    if (RenderData *data = slot(index)) {
        data->setVerticesMemory(vertices, vertexBytes);
        data->setIndicesMemory(indices, indexBytes);
    }
}

RenderData *RenderDataList::getRenderData(std::size_t index) {
    return index < _datas.size() ? _datas[index].get() : nullptr;
}

} // namespace kelvo::renderer
