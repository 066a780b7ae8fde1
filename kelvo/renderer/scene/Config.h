#pragma once
// The registry of render stage names: each registered name gets one bit of a 32-bit stage mask.
// Process-wide; main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::renderer {

class Config {
public:
    // A known name keeps its bit; the n-th new name (from 0) gets 1 << (n mod 32).
    static void addStage(const std::string &name);
    // The name's bit, -1 when unknown.
    static int32_t getStageID(const std::string &name);
    // The OR of the bits of the known names; unknown names add nothing.
    static int32_t getStageIDs(const std::vector<std::string> &names);
};

} // namespace kelvo::renderer
