#pragma once
// A tiled-map layer: before the tiles of an entry it draws the child nodes listed for that entry,
// so objects stand between rows of tiles. Main thread only.
#include "kelvo/renderer/scene/Assembler.h"

#include <map>
#include <string>
#include <vector>

namespace kelvo::renderer {

class TiledMapAssembler : public Assembler {
public:
    void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;
    void beforeIA(std::size_t index) override;

    void updateNodes(std::size_t index, std::vector<std::string> ids) { _nodes[index] = std::move(ids); }
    void clearNodes(std::size_t index) { _nodes.erase(index); }

private:
    std::map<std::size_t, std::vector<std::string>> _nodes;
    NodeProxy *_node = nullptr;       // the node being walked, valid during handle
    ModelBatcher *_batcher = nullptr; // likewise
};

} // namespace kelvo::renderer
