/*
 * Keeps one process-wide table from stage name to mask bit, created by whichever call comes first.
 * addStage fills it and the lookups only read it, so a stage has to be added before its name can
 * select anything.
 */
#include "kelvo/renderer/scene/Config.h"

#include <unordered_map>

namespace kelvo::renderer {

namespace {

struct StageRegistry {
    StageRegistry() { stages.max_load_factor(1.0f); }
    std::unordered_map<std::string, int32_t> stages;
    uint32_t count = 0;
};

StageRegistry &registry() {
    static StageRegistry instance;
    return instance;
}

} // namespace

void Config::addStage(const std::string &name) {
    StageRegistry &reg = registry();
    if (reg.stages.count(name) != 0) {
        return;
    }
    // The third new name finds count at 2 and gets 1 << 2 = 4; the 33rd wraps round to bit 0 and
    // shares it with the first.
    reg.stages.emplace(name, static_cast<int32_t>(1u << (reg.count % 32)));
    ++reg.count;
}

int32_t Config::getStageID(const std::string &name) {
    const StageRegistry &reg = registry();
    auto found = reg.stages.find(name);
    return found == reg.stages.end() ? -1 : found->second;
}

int32_t Config::getStageIDs(const std::vector<std::string> &names) {
    int32_t mask = 0;
    for (const std::string &name : names) {
        const int32_t id = getStageID(name);
        // -1 has all bits set, so OR-ing it in would select every stage.
        if (id != -1) {
            mask |= id;
        }
    }
    return mask;
}

} // namespace kelvo::renderer
