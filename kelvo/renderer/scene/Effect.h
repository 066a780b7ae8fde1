#pragma once
// A material: techniques by render stage, named properties and shader defines, with the key text that
// selects compiled programs. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/Value.h"
#include "kelvo/renderer/scene/Technique.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

using PropertyMap = std::unordered_map<std::string, Technique::Parameter>;

class Effect : public Ref {
public:
    Effect();
    ~Effect() override;

    // Takes the techniques (retained), a copy of the properties, and each template's "name" and
    // "value" where the name is not defined yet.
    void init(const std::vector<Technique *> &techniques, const PropertyMap &properties,
              const std::vector<ValueMap> &defineTemplates);
    // Releases the techniques; properties and defines stay.
    void clear();

    // The first technique whose stage mask has the stage's bit; null for unknown stages.
    Technique *getTechnique(const std::string &stage) const;

    // A copy of the define's value; the null value when it is not defined.
    Value getDefine(const std::string &name) const;
    void define(const std::string &name, const Value &value);

    // The stored parameter, or an empty one (type UNKNOWN) shared by every miss and never changed.
    const Technique::Parameter &getProperty(const std::string &name) const;
    void setProperty(const std::string &name, const Technique::Parameter &parameter);

    // Appends copies of the other's techniques (with fresh passes) and takes its hash, defines,
    // properties and key text. Null does nothing.
    void copy(const Effect *other);

    // These act on every pass of the first technique only, and do nothing without techniques.
    void setCullMode(uint16_t mode);
    void setBlend(uint16_t equation, uint16_t src, uint16_t dst, uint16_t alphaEquation, uint16_t srcAlpha,
                  uint16_t dstAlpha, uint32_t color);
    void setStencilTest(bool on);
    void setStencil(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                    uint8_t writeMask);

    double getHash() const { return _hash; }
    void updateHash(double hash) { _hash = hash; }

    const std::vector<Technique *> &getTechniques() const { return _techniques; }
    const ValueMap &getDefines() const { return _defines; }
    PropertyMap &getProperties() { return _properties; }
    const PropertyMap &getProperties() const { return _properties; }
    const std::string &getDefinesKey() const { return _definesKey; }

private:
    void releaseTechniques();
    void generateDefinesKey();

    double _hash = 0;
    std::string _definesKey;
    std::vector<Technique *> _techniques; // retained
    ValueMap _defines;
    PropertyMap _properties;
};

} // namespace kelvo::renderer
