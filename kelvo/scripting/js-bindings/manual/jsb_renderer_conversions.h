#pragma once
// Script descriptions of renderer resources turned into native records: effect assets (JSON text),
// techniques and their passes, material parameters, define templates, shader program templates and
// pass lists. Each returns success and writes its own report on failure; none throws. Main thread only.
#include "kelvo/base/Value.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/ProgramLib.h"
#include "kelvo/renderer/scene/Technique.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <string>
#include <vector>

// Appends the object and takes a reference on it for the vector.
template <typename T> void ref_vector_push_back(std::vector<T *> &list, T *object) {
    list.push_back(object);
    if (object != nullptr) {
        object->retain();
    }
}

// Gives back the references a vector of counted objects holds and empties it.
template <typename T> void ref_vector_release(std::vector<T *> &list) {
    for (T *object : list) {
        if (object != nullptr) {
            object->release();
        }
    }
    list.clear();
}

// The "techniques" of an effect asset's JSON text, appended with one reference each. Text that is not
// a JSON object, or a technique that does not convert, fails; techniques converted before stay.
bool seval_to_EffectAsset(const std::string &json, std::vector<kelvo::renderer::Technique *> *techniques);
// A new technique (one reference, the caller's) from {stages, layer, passes}.
bool seval_to_EffectTechnique(const se::Value &v, kelvo::renderer::Technique **technique);
// New passes from pass descriptions, appended with one reference each; a state block that is not an
// object, or a description that is not one, fails.
bool seval_to_EffectPass(const kelvo::ValueVector &passes, std::vector<kelvo::renderer::Pass *> *list);
// An object of parameter descriptions by name; names already in the map keep their entry.
bool seval_to_EffectProperty(const se::Value &v, kelvo::renderer::PropertyMap *properties);
bool seval_to_TechniqueParameter(const se::Value &v, kelvo::renderer::Technique::Parameter *parameter);
// A new value for a parameter whose name and type are set. Bound directly, a number list shares the
// typed array's memory, which must hold at least one value of the type.
bool seval_to_TechniqueParameter_not_constructor(const se::Value &v, kelvo::renderer::Technique::Parameter *parameter,
                                                 bool directly = false);
bool seval_to_EffectDefineTemplate(const se::Value &v, std::vector<kelvo::ValueMap> *templates);
bool seval_to_ProgramLib_Template(const se::Value &v, kelvo::renderer::ProgramLib::Template *ret);
bool seval_to_std_vector_ProgramLib_Template(const se::Value &v,
                                             std::vector<kelvo::renderer::ProgramLib::Template> *ret);
// Script pass objects, each retained for the vector. An element that is not a bound pass empties the
// list and fails.
bool seval_to_std_vector_Pass(const se::Value &v, std::vector<kelvo::renderer::Pass *> *ret);
// {type, name} of a parameter.
bool EffectProperty_to_seval(const kelvo::renderer::Technique::Parameter &v, se::Value *ret);

// Drops default float precision statements and the lowp / mediump / highp qualifiers that stand
// between whitespace. One linear pass per rule, so text of any length is safe.
std::string strip_glsl_precision(const std::string &source);
