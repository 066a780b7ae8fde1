/*
 * Holds a material's techniques, properties and defines, and picks a technique by comparing its
 * stage mask with the bit Config gives a stage name. Technique references are counted by hand:
 * init retains what it is given, copy adds objects of its own, and releaseTechniques gives all of
 * them back. The key text is rebuilt when defines change, while properties have no part in it.
 */
#include "kelvo/renderer/scene/Effect.h"

#include "kelvo/renderer/scene/Config.h"

namespace kelvo::renderer {

Effect::Effect() {
    _defines.max_load_factor(1.0f);
    _properties.max_load_factor(1.0f);
}

Effect::~Effect() {
    releaseTechniques();
}

void Effect::releaseTechniques() {
    for (Technique *technique : _techniques) {
        if (technique != nullptr) {
            technique->release();
        }
    }
    // Emptying the list keeps the destructor from releasing the same techniques again after
    // clear().
    _techniques.clear();
}

void Effect::init(const std::vector<Technique *> &techniques, const PropertyMap &properties,
                  const std::vector<ValueMap> &defineTemplates) {
    // Retains the new techniques before releasing the old: one that is in both lists could
    // otherwise lose its last reference and be deleted before it is stored.
    for (Technique *technique : techniques) {
        if (technique != nullptr) {
            technique->retain();
        }
    }
    releaseTechniques();
    _techniques = techniques;
    _properties = properties;
    for (const ValueMap &entry : defineTemplates) {
        auto name = entry.find("name");
        auto value = entry.find("value");
        if (name == entry.end() || value == entry.end()) {
            continue;
        }
        // emplace leaves an existing entry alone, so the first of two templates with one name
        // counts, and a later init keeps values set through define.
        _defines.emplace(name->second.asString(), value->second);
    }
    generateDefinesKey();
}

void Effect::clear() {
    releaseTechniques();
}

Technique *Effect::getTechnique(const std::string &stage) const {
    const int32_t stageID = Config::getStageID(stage);
    // Without this check, -1 would match any technique with a non-zero mask, since all its bits
    // are set.
    if (stageID == -1) {
        return nullptr;
    }
    for (Technique *technique : _techniques) {
        // One shared bit is enough: a technique with mask 6 serves the stages with bits 2 and 4.
        // Among several matches, list order decides.
        if (technique != nullptr && (technique->getStageIDs() & stageID) != 0) {
            return technique;
        }
    }
    return nullptr;
}

Value Effect::getDefine(const std::string &name) const {
    auto found = _defines.find(name);
    return found == _defines.end() ? Value::Null : found->second;
}

void Effect::define(const std::string &name, const Value &value) {
    auto found = _defines.find(name);
    // Setting null on an undefined name does nothing, but null on a defined name is stored and the
    // name stays in the map.
    if (found == _defines.end() ? value.isNull() : found->second == value) {
        return;
    }
    _defines[name] = value;
    generateDefinesKey();
}

const Technique::Parameter &Effect::getProperty(const std::string &name) const {
    // Static, so the reference returned for a miss stays valid after the call.
    static const Technique::Parameter empty;
    auto found = _properties.find(name);
    return found == _properties.end() ? empty : found->second;
}

void Effect::setProperty(const std::string &name, const Technique::Parameter &parameter) {
    _properties[name] = parameter;
}

void Effect::copy(const Effect *other) {
    if (other == nullptr) {
        return;
    }
    _hash = other->_hash;
    // Copied first: appending to our own list while walking it would never end.
    std::vector<Technique *> copies;
    copies.reserve(other->_techniques.size());
    for (const Technique *source : other->_techniques) {
        if (source == nullptr) {
            continue;
        }
        // Not retained here, unlike in init: the list takes over the new object and
        // releaseTechniques lets it go.
        auto *technique = new Technique();
        technique->copy(*source);
        copies.push_back(technique);
    }
    // Existing techniques stay in front: copying two into an effect that has one gives three, and
    // setters such as setCullMode still act on the old first one.
    _techniques.insert(_techniques.end(), copies.begin(), copies.end());
    // Copying an effect onto itself only doubles its techniques; the maps and key already match.
    if (other != this) {
        _defines = other->_defines;
        _properties = other->_properties;
        _definesKey = other->_definesKey;
    }
}

void Effect::setCullMode(uint16_t mode) {
    if (_techniques.empty() || _techniques[0] == nullptr) {
        return;
    }
    for (Pass *pass : _techniques[0]->getPasses()) {
        pass->setCullMode(mode);
    }
}

void Effect::setBlend(uint16_t equation, uint16_t src, uint16_t dst, uint16_t alphaEquation, uint16_t srcAlpha,
                      uint16_t dstAlpha, uint32_t color) {
    if (_techniques.empty() || _techniques[0] == nullptr) {
        return;
    }
    for (Pass *pass : _techniques[0]->getPasses()) {
        pass->setBlend(equation, src, dst, alphaEquation, srcAlpha, dstAlpha, color);
    }
}

void Effect::setStencilTest(bool on) {
    if (_techniques.empty() || _techniques[0] == nullptr) {
        return;
    }
    for (Pass *pass : _techniques[0]->getPasses()) {
        pass->setStencilTest(on);
    }
}

void Effect::setStencil(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                        uint8_t writeMask) {
    if (_techniques.empty() || _techniques[0] == nullptr) {
        return;
    }
    for (Pass *pass : _techniques[0]->getPasses()) {
        // Front and back faces get the same values, so they cannot differ through this call.
        pass->setStencilFront(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
        pass->setStencilBack(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
    }
}

void Effect::generateDefinesKey() {
    std::string key;
    for (const auto &[name, value] : _defines) {
        key += name;
        // Booleans are written as 1 or 0, other values as unsigned integers: A = true and B = 4
        // give "A1B4" or "B4A1", depending on the map's order.
        key += value.getType() == Value::Type::BOOLEAN ? (value.asBool() ? "1" : "0")
                                                       : std::to_string(value.asUnsignedInt());
    }
    _definesKey = std::move(key);
}

} // namespace kelvo::renderer
