/*
 * Turns script values and JSON text into renderer objects: techniques, passes, parameters and
 * shader program templates. An effect asset moves down in steps: seval_to_EffectAsset parses the
 * text and hands its elements to seval_to_EffectTechnique, which flattens one into a ValueMap from
 * which seval_to_EffectPass and describePass build the passes. Parameters have two routes: one
 * reads name and type from the description, the other keeps those the parameter already has and
 * replaces only its value. Techniques and passes are reference counted, so the order of appending,
 * failing and releasing matters throughout. Shader sources pass through strip_glsl_precision
 * before they reach a template.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_conversions.h"

#include "kelvo/renderer/gfx/Texture.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdint>
#include <string_view>
#include <utility>

using kelvo::Value;
using kelvo::ValueMap;
using kelvo::ValueVector;
using kelvo::renderer::Pass;
using kelvo::renderer::Technique;
using kelvo::renderer::Texture;
using Parameter = kelvo::renderer::Technique::Parameter;
using ParameterType = kelvo::renderer::Technique::Parameter::Type;

namespace {

// ---- Pass descriptions ----

const Value *find(const ValueMap &map, const char *key) {
    // The result points into the map, so it is good only while the map and that entry live. Null
    // means the key is missing, which differs from an entry that holds a null value.
    auto iter = map.find(key);
    return iter == map.end() ? nullptr : &iter->second;
}

// The fallback stands in for a missing key only. An entry that is present is read with
// asUnsignedInt, even when it holds null.
uint32_t unsignedOr(const ValueMap &map, const char *key, uint32_t fallback) {
    const Value *value = find(map, key);
    return value == nullptr ? fallback : value->asUnsignedInt();
}

// Keeps the low 16 bits without a range check: 0x10207 becomes 0x0207.
uint16_t u16(const ValueMap &map, const char *key, uint16_t fallback) {
    return static_cast<uint16_t>(unsignedOr(map, key, fallback));
}

// Keeps the low 8 bits: 0x1FF becomes 0xFF.
uint8_t u8(const ValueMap &map, const char *key, uint8_t fallback) {
    return static_cast<uint8_t>(unsignedOr(map, key, fallback));
}

// A missing key reads as off, so a test or write flag has to be switched on by the description.
bool flag(const ValueMap &map, const char *key) {
    const Value *value = find(map, key);
    return value != nullptr && value->asBool();
}

// A state block: absent (or null) gives none; anything but an object is refused rather than read.
bool block(const ValueMap &map, const char *key, const ValueMap **out) {
    *out = nullptr;
    // Absence and refusal both leave *out null; only the return value tells them apart, so callers
    // test it first and the pointer afterwards.
    const Value *value = find(map, key);
    if (value == nullptr || value->isNull()) {
        return true;
    }
    if (value->getType() != Value::Type::MAP) {
        return false;
    }
    *out = &value->asValueMap();
    return true;
}

// A list: absent (or null) gives none; anything but an array is refused.
bool list(const ValueMap &map, const char *key, const ValueVector **out) {
    *out = nullptr;
    // As with block, the vector found still belongs to the map, and the map has to outlive the
    // pointer.
    const Value *value = find(map, key);
    if (value == nullptr || value->isNull()) {
        return true;
    }
    if (value->getType() != Value::Type::VECTOR) {
        return false;
    }
    *out = &value->asValueVector();
    return true;
}

// A null target and an empty one give the same result, the full set of defaults.
void applyBlend(Pass *pass, const ValueMap *target) {
    // The shared empty map lets a missing target take the same path as a present one: every lookup
    // misses and yields its default.
    static const ValueMap kNone;
    const ValueMap &t = target != nullptr ? *target : kNone;
    // Defaults work key by key: {blendSrc: 1} passes 1 for that key and still 0x303 for blendDst.
    // The alpha keys have their own defaults and do not follow the colour keys.
    pass->setBlend(u16(t, "blendEq", 0x8006), u16(t, "blendSrc", 0x302), u16(t, "blendDst", 0x303),
                   u16(t, "blendAlphaEq", 0x8006), u16(t, "blendSrcAlpha", 0x302), u16(t, "blendDstAlpha", 0x303),
                   unsignedOr(t, "blendColor", 0xFFFFFFFF));
}

// Front and back read separate keys with equal defaults. A description that sets only the front
// keys leaves the back at its defaults, not at a copy of the front.
void applyStencil(Pass *pass, const ValueMap &d) {
    pass->setStencilFront(u16(d, "stencilFuncFront", 0x207), unsignedOr(d, "stencilRefFront", 0),
                          u8(d, "stencilMaskFront", 0xFF), u16(d, "stencilFailOpFront", 0x1E00),
                          u16(d, "stencilZFailOpFront", 0x1E00), u16(d, "stencilZPassOpFront", 0x1E00),
                          u8(d, "stencilWriteMaskFront", 0xFF));
    pass->setStencilBack(u16(d, "stencilFuncBack", 0x207), unsignedOr(d, "stencilRefBack", 0),
                         u8(d, "stencilMaskBack", 0xFF), u16(d, "stencilFailOpBack", 0x1E00),
                         u16(d, "stencilZFailOpBack", 0x1E00), u16(d, "stencilZPassOpBack", 0x1E00),
                         u8(d, "stencilWriteMaskBack", 0xFF));
}

// Fills a new pass from its description; false when a state block has the wrong kind.
bool describePass(Pass *pass, const ValueMap &desc) {
    // These point into desc. All three blocks are looked up before the first setter runs, so a
    // block of the wrong kind leaves the pass as constructed. A bad target list is found later,
    // after the cull mode has been set.
    const ValueMap *rasterizer = nullptr;
    const ValueMap *blend = nullptr;
    const ValueMap *depthStencil = nullptr;
    if (!block(desc, "rasterizerState", &rasterizer) || !block(desc, "blendState", &blend) ||
        !block(desc, "depthStencilState", &depthStencil)) {
        return false;
    }
    // Always set: a description without a cull mode draws both faces.
    pass->setCullMode(rasterizer != nullptr ? u16(*rasterizer, "cullMode", 0) : 0);
    // Without a blend block setBlend is not called and the pass keeps its constructed state. An
    // empty block does call it, with every default.
    if (blend != nullptr) {
        const ValueVector *targets = nullptr;
        if (!list(*blend, "targets", &targets)) {
            return false;
        }
        // Only the first target counts; later ones are not looked at, not even for their kind. No
        // targets leaves this null, which applyBlend reads as all defaults.
        const ValueMap *first = nullptr;
        if (targets != nullptr && !targets->empty()) {
            const Value &target = (*targets)[0];
            if (target.getType() != Value::Type::MAP) {
                return false;
            }
            first = &target.asValueMap();
        }
        applyBlend(pass, first);
    }
    // Once the block exists, depth is always set, and a missing depthTest or depthWrite turns that
    // part off.
    if (depthStencil != nullptr) {
        const ValueMap &d = *depthStencil;
        pass->setDepth(flag(d, "depthTest"), flag(d, "depthWrite"), u16(d, "depthFunc", 0x201));
        // Stencil keys have no effect unless stencilTest is true; the pass then keeps the stencil
        // state it was constructed with.
        if (flag(d, "stencilTest")) {
            applyStencil(pass, d);
        }
    }
    return true;
}

// ---- Parameters ----

bool isTextureType(ParameterType type) {
    return type == ParameterType::TEXTURE_2D || type == ParameterType::TEXTURE_CUBE;
}

// Values of the type that fit in the bytes, kept to the 8 bits a parameter's count has.
uint8_t valueCount(ParameterType type, size_t bytes) {
    // Elements are 4 bytes wide, and a partial value at the end is dropped: for a type of 4
    // elements, 64 bytes give 64 / 4 / 4 = 4 values and 20 bytes give 1. The zero test guards the
    // division for types that have no elements.
    const size_t elements = Parameter::getElements(type);
    return elements == 0 ? 0 : static_cast<uint8_t>(bytes / 4 / elements);
}

// The texture a script value wraps; anything else gives null.
Texture *textureOf(const se::Value &v) {
    Texture *texture = nullptr;
    return seval_to_native_pointer(v, &texture) ? texture : nullptr;
}

// Keeps one entry per array slot so that positions still match the script's: [a, 5, b] with two
// textures gives {a, null, b}. An unreadable length gives an empty list.
std::vector<Texture *> texturesOf(se::Object *array) {
    std::vector<Texture *> textures;
    uint32_t length = 0;
    if (!array->getArrayLength(&length)) {
        return textures;
    }
    textures.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        textures.push_back(array->getArrayElement(i, &element) ? textureOf(element) : nullptr);
    }
    return textures;
}

// Hands out a pointer to the script object's bytes without copying them, so it must be used while
// that object is alive. The length is in bytes, which is what valueCount expects. For any other
// object the outputs stay untouched.
bool bytesOf(se::Object *object, uint8_t **data, size_t *length) {
    if (object->isTypedArray()) {
        return object->getTypedArrayData(data, length);
    }
    return object->isArrayBuffer() && object->getArrayBufferData(data, length);
}

// ---- Precision qualifiers ----

bool isSpace(char c) {
    // A fixed set of characters, so the answer does not depend on the locale and any char value
    // may be passed, negative ones included.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// No entry is a prefix of another, so the order of the search does not affect the match.
constexpr std::string_view kQualifiers[] = {"lowp", "mediump", "highp"};

// The length of the qualifier starting at i, 0 when none does.
size_t qualifierAt(std::string_view text, size_t i) {
    // i may equal text.size(), where substr gives an empty view that matches nothing, but must not
    // exceed it, because substr then throws. Only the start of a word is compared: "highpx"
    // matches too, so callers check what follows.
    for (std::string_view q : kQualifiers) {
        if (text.substr(i, q.size()) == q) {
            return q.size();
        }
    }
    return 0;
}

// Returns i itself when there is no whitespace there; callers compare the two to see whether a
// required gap exists.
size_t skipSpaces(std::string_view text, size_t i) {
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    return i;
}

// The end of "precision <ws> qualifier <ws> float <ws*> ;" starting at i, 0 when there is none.
size_t precisionStatementEnd(std::string_view text, size_t i) {
    // In "precision mediump float;" the keyword ends at 9, the qualifier covers 10 to 16, "float"
    // covers 18 to 22 and the semicolon sits at 23, so the result is 24. A match always ends after
    // i, which leaves 0 free to mean none.
    constexpr std::string_view kPrecision = "precision";
    constexpr std::string_view kFloat = "float";
    if (text.substr(i, kPrecision.size()) != kPrecision) {
        return 0;
    }
    size_t j = i + kPrecision.size();
    size_t k = skipSpaces(text, j);
    // k > j demands at least one whitespace character, so "precisionhighp" is not taken for a
    // statement.
    const size_t qualifier = k > j ? qualifierAt(text, k) : 0;
    if (qualifier == 0) {
        return 0;
    }
    j = k + qualifier;
    k = skipSpaces(text, j);
    if (k == j || text.substr(k, kFloat.size()) != kFloat) {
        return 0;
    }
    k = skipSpaces(text, k + kFloat.size());
    return k < text.size() && text[k] == ';' ? k + 1 : 0;
}

} // namespace

bool seval_to_EffectAsset(const std::string &json, std::vector<Technique *> *techniques) {
    // The root keeps the parsed tree alive while its elements are read below. Text that does not
    // parse gives an empty root, which is tested first in the condition that follows.
    se::RootedObject asset(se::Object::parseJsonObject(json));
    se::Value list;
    SE_PRECONDITION_MESSAGE(asset && asset->getProperty("techniques", &list) && list.isObject() &&
                        list.toObject()->isArray(),
                    "Convert Effect Asset Failed!");
    uint32_t length = 0;
    if (!list.toObject()->getArrayLength(&length)) {
        return true;
    }
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        // Elements that are not objects are skipped without failing, so positions can shift:
        // [null, {...}] gives one technique, at index 0.
        if (!list.toObject()->getArrayElement(i, &element) || !element.isObject()) {
            continue;
        }
        Technique *technique = nullptr;
        // A failure here leaves the techniques already appended in the vector, so the caller has
        // to release them even when the result is false.
        SE_PRECONDITION_MESSAGE(seval_to_EffectTechnique(element, &technique), "Effect Technique Create Failed!");
        // The creation reference becomes the list's.
        techniques->push_back(technique);
    }
    return true;
}

bool seval_to_EffectTechnique(const se::Value &v, Technique **technique) {
    SE_PRECONDITION_MESSAGE(v.isObject(), "Convert Effect Technique failed!");
    ValueMap desc;
    desc.max_load_factor(1.0f);
    if (!seval_to_klvaluemap(v, &desc)) {
        return false;
    }
    // Both lists point into desc, which therefore has to stay unchanged until the technique is
    // built.
    const ValueVector *stageList = nullptr;
    const ValueVector *passList = nullptr;
    if (!list(desc, "stages", &stageList) || !list(desc, "passes", &passList)) {
        return false;
    }
    std::vector<std::string> stages;
    // The default stage applies only when the list is absent or null. An empty array is a list,
    // and gives a technique without stages.
    if (stageList != nullptr) {
        for (const Value &stage : *stageList) {
            stages.push_back(stage.asString());
        }
    } else {
        stages.emplace_back("opaque");
    }
    const Value *layer = find(desc, "layer");
    std::vector<Pass *> passes;
    // On failure the vector can already hold new passes, the half-described one among them;
    // releasing it here is what frees them.
    if (passList != nullptr && !seval_to_EffectPass(*passList, &passes)) {
        ref_vector_release(passes);
        return false;
    }
    *technique = new Technique(stages, passes, layer != nullptr ? layer->asInt() : 0);
    // Gives back the creation references, so from here the passes live on only through references
    // the technique took. The technique's own creation reference goes to the caller.
    ref_vector_release(passes);
    return true;
}

bool seval_to_EffectPass(const ValueVector &passes, std::vector<Pass *> *list) {
    for (const Value &element : passes) {
        if (element.getType() != Value::Type::MAP) {
            return false;
        }
        const ValueMap &desc = element.asValueMap();
        // A missing program is not an error; the pass gets an empty program name.
        const Value *program = find(desc, "program");
        auto *pass = new Pass(program != nullptr ? program->asString() : std::string());
        // The creation reference becomes the list's.
        list->push_back(pass);
        // The pass is already in the list when its description is applied, so if this fails the
        // caller's release covers it as well.
        if (!describePass(pass, desc)) {
            return false;
        }
    }
    return true;
}

bool seval_to_EffectProperty(const se::Value &v, kelvo::renderer::PropertyMap *properties) {
    // Null or undefined means no properties and empties the map, whereas an object only adds to
    // what is there.
    if (v.isNullOrUndefined()) {
        properties->clear();
        return true;
    }
    SE_PRECONDITION_MESSAGE(v.isObject(), "Convert parameter to EffectProperty failed!");
    se::Object *object = v.toObject();
    std::vector<std::string> names;
    if (!object->getAllKeys(&names)) {
        names.clear();
    }
    for (const std::string &name : names) {
        se::Value desc;
        if (!object->getProperty(name, &desc) || !desc.isObject()) {
            continue;
        }
        Parameter parameter;
        // The result is dropped on purpose: a description that does not convert still gets an
        // entry under its name, holding a default-constructed parameter.
        static_cast<void>(seval_to_TechniqueParameter(desc, &parameter));
        properties->try_emplace(name, std::move(parameter));
    }
    return true;
}

// Works in two halves: the fields and the value are first gathered into locals, then type and size
// decide which local builds the parameter. The failing checks all come before the assignment, so a
// failed call leaves *parameter as it was.
bool seval_to_TechniqueParameter(const se::Value &v, Parameter *parameter) {
    SE_PRECONDITION_MESSAGE(v.isObject(), "Convert parameter to TechniqueParameter failed!");
    se::Object *object = v.toObject();
    se::Value property;
    // A script texture handed over as the description itself.
    if (object->getProperty("updateSubImage", &property)) {
        *parameter = Parameter("", ParameterType::TEXTURE_2D, textureOf(v));
        // A texture matched this way gets an empty name, and none of its other properties are
        // read.
        return true;
    }
    std::string name;
    uint8_t typeCode = 0;
    uint8_t size = 0;
    if (object->getProperty("name", &property)) {
        seval_to_std_string(property, &name);
    }
    if (object->getProperty("type", &property)) {
        SE_PRECONDITION_MESSAGE(seval_to_uint8(property, &typeCode), "Convert Parameter type failed!");
    }
    if (object->getProperty("size", &property)) {
        SE_PRECONDITION_MESSAGE(seval_to_uint8(property, &size), "Convert Parameter size failed!");
    }
    const auto type = static_cast<ParameterType>(typeCode);

    // The kind of the value fills at most one of these. The rest keep their empty state, so a
    // missing value ends as 0, a null texture or an empty list.
    se::Value single;
    std::vector<Texture *> textureList;
    Texture *texture = nullptr;
    uint8_t *data = nullptr;
    size_t length = 0;
    if (object->getProperty("value", &property)) {
        if (property.isNumber()) {
            single = property;
        } else if (property.isObject() && property.toObject()->isArray()) {
            // A plain script array serves texture types only; number lists have to arrive as a
            // typed array or an array buffer.
            SE_PRECONDITION_MESSAGE(isTextureType(type), "Convert Parameter val failed!");
            textureList = texturesOf(property.toObject());
        } else if (property.isObject() && bytesOf(property.toObject(), &data, &length)) {
            // The list value.
        } else if (property.isObject() && isTextureType(type)) {
            texture = textureOf(property);
        }
    }

    if (Parameter::isIntType(type)) {
        // Size only separates one value from a list. For a list the count comes from the bytes: 32
        // bytes of a 2-element type give 4, whatever size says. Without a buffer, data is null and
        // the count is 0.
        if (size == 1) {
            // One value of the type: the number first, the other elements 0.
            int value[4] = {single.isNumber() ? single.toInt32() : 0, 0, 0, 0};
            *parameter = Parameter(name, type, value, 1);
        } else {
            *parameter = Parameter(name, type, reinterpret_cast<const int *>(data), valueCount(type, length));
        }
    } else if (Parameter::isFloatType(type)) {
        if (size == 1) {
            // The braces zero the 15 elements after the first, so a type of up to 16 elements is
            // read from defined memory.
            float value[16] = {single.isNumber() ? static_cast<float>(single.toNumber()) : 0.0f};
            *parameter = Parameter(name, type, value, 1);
        } else {
            *parameter = Parameter(name, type, reinterpret_cast<const float *>(data), valueCount(type, length));
        }
    } else if (isTextureType(type)) {
        *parameter = size == 1 ? Parameter(name, type, texture) : Parameter(name, type, textureList);
    }
    // A type that matches no branch leaves *parameter untouched and still counts as success.
    return true;
}

bool seval_to_TechniqueParameter_not_constructor(const se::Value &v, Parameter *parameter, bool directly) {
    // Null keeps the parameter as it came in, with its name, type and current value.
    if (v.isNull()) {
        return true;
    }
    const ParameterType type = parameter->getType();
    // A copy, because the assignments below overwrite the parameter it was read from.
    const std::string name = parameter->getName();
    // The two scalar types are picked out before the general int and float tests, so a plain
    // script number is enough for them and no typed array is asked for.
    if (type == ParameterType::INT) {
        int32_t value = 0;
        seval_to_int32(v, &value);
        *parameter = Parameter(name, type, &value, 1);
    } else if (type == ParameterType::FLOAT) {
        float value = 0.0f;
        seval_to_float(v, &value);
        *parameter = Parameter(name, type, &value, 1);
    } else if (Parameter::isIntType(type) || Parameter::isFloatType(type)) {
        uint8_t *data = nullptr;
        size_t length = 0;
        // Only typed arrays are accepted on this route; a bare array buffer fails, unlike in
        // seval_to_TechniqueParameter.
        SE_PRECONDITION_MESSAGE(v.isObject() && v.toObject()->isTypedArray() && v.toObject()->getTypedArrayData(&data, &length),
                        "Convert parameter to float array failed!");
        // Sharing applies to float types only; int types take the data route even when directly is
        // set. A type of 16 elements needs at least 16 * 4 = 64 bytes.
        if (directly && Parameter::isFloatType(type)) {
            // Uploads read one whole value of the type from the shared memory.
            SE_PRECONDITION_MESSAGE(length >= size_t{Parameter::getElements(type)} * sizeof(float),
                            "Convert parameter to float array failed!");
            *parameter = Parameter(name, type, v.toObject());
        } else if (Parameter::isIntType(type)) {
            *parameter = Parameter(name, type, reinterpret_cast<const int *>(data), valueCount(type, length));
        } else {
            *parameter = Parameter(name, type, reinterpret_cast<const float *>(data), valueCount(type, length));
        }
    } else if (isTextureType(type)) {
        // An array with one element is treated as a single texture, while an empty or longer one
        // becomes a list. A value that is not an array is taken as the texture itself, and becomes
        // null if it wraps none.
        uint32_t count = 0;
        if (v.isObject() && v.toObject()->isArray() && v.toObject()->getArrayLength(&count)) {
            se::Value first;
            if (count == 1 && v.toObject()->getArrayElement(0, &first)) {
                *parameter = Parameter(name, type, textureOf(first));
            } else {
                *parameter = Parameter(name, type, texturesOf(v.toObject()));
            }
        } else {
            *parameter = Parameter(name, type, textureOf(v));
        }
    }
    return true;
}

bool seval_to_EffectDefineTemplate(const se::Value &v, std::vector<ValueMap> *templates) {
    SE_PRECONDITION_MESSAGE(v.isObject() && v.toObject()->isArray(), "Convert parameter to EffectDefineTemplate failed!");
    uint32_t length = 0;
    if (!v.toObject()->getArrayLength(&length)) {
        return true;
    }
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        // A fresh map per element, so one that fails to convert leaves nothing behind. Such
        // elements are dropped and the call still succeeds, which can make the result shorter than
        // the array.
        ValueMap map;
        if (v.toObject()->getArrayElement(i, &element) && element.isObject() && seval_to_klvaluemap(element, &map)) {
            templates->push_back(std::move(map));
        }
    }
    return true;
}

// Fills the template in place: a missing key leaves its field as it was, and a failure on id or
// defines leaves the fields set before it.
bool seval_to_ProgramLib_Template(const se::Value &v, kelvo::renderer::ProgramLib::Template *ret) {
    SE_PRECONDITION_MESSAGE(v.isObject(), "Convert parameter to ProgramLib Template failed!");
    se::Object *object = v.toObject();
    se::Value property;
    if (object->getProperty("id", &property)) {
        SE_PRECONDITION_MESSAGE(seval_to_uint32(property, &ret->id), "Convert id failed!");
    }
    if (object->getProperty("name", &property)) {
        seval_to_std_string(property, &ret->name);
    }
    if (object->getProperty("vert", &property)) {
        seval_to_std_string(property, &ret->vert);
        ret->vert = strip_glsl_precision(ret->vert);
    }
    if (object->getProperty("frag", &property)) {
        seval_to_std_string(property, &ret->frag);
        ret->frag = strip_glsl_precision(ret->frag);
    }
    if (object->getProperty("defines", &property)) {
        SE_PRECONDITION_MESSAGE(seval_to_klvaluevector(property, &ret->defines), "Convert defines failed!");
    }
    return true;
}

bool seval_to_std_vector_ProgramLib_Template(const se::Value &v,
                                             std::vector<kelvo::renderer::ProgramLib::Template> *ret) {
    SE_PRECONDITION_MESSAGE(v.isObject(), "Convert parameter to vector of ProgramLib Template failed!");
    uint32_t length = 0;
    if (!v.toObject()->getArrayLength(&length)) {
        length = 0;
    }
    ret->reserve(ret->size() + length);
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        kelvo::renderer::ProgramLib::Template entry;
        // A failing element is left out and the loop goes on; the half-filled entry is discarded
        // with this iteration.
        if (v.toObject()->getArrayElement(i, &element) && seval_to_ProgramLib_Template(element, &entry)) {
            ret->push_back(std::move(entry));
        }
    }
    return true;
}

bool seval_to_std_vector_Pass(const se::Value &v, std::vector<Pass *> *ret) {
    SE_PRECONDITION_MESSAGE(v.isObject() && v.toObject()->isArray(), "Convert parameter to vector of Pass failed!");
    uint32_t length = 0;
    if (!v.toObject()->getArrayLength(&length)) {
        // An unreadable length counts as an empty list: the vector is emptied, passes the caller
        // put there before included, and the call succeeds.
        ref_vector_release(*ret);
        return true;
    }
    for (uint32_t i = 0; i < length; ++i) {
        se::Value element;
        Pass *pass = nullptr;
        // Only bound passes: a native call must never get an object of another class as one.
        if (!v.toObject()->getArrayElement(i, &element) || !element.isObject() ||
            !seval_to_native_pointer(element, &pass) || pass == nullptr) {
            // The release has to come before the macro, because the macro leaves the function.
            ref_vector_release(*ret);
            SE_PRECONDITION_MESSAGE(false, "Convert parameter to vector of Pass failed!");
        }
        // The extra reference keeps the pass alive for the vector independently of its script
        // object; the caller gives it back with ref_vector_release.
        ref_vector_push_back(*ret, pass);
    }
    return true;
}

bool EffectProperty_to_seval(const Parameter &v, se::Value *ret) {
    // Rooted so that the object survives the property writes until ret refers to it.
    se::RootedObject object(se::Object::newPlainObject());
    if (!object) {
        ret->setUndefined();
        return false;
    }
    object->setProperty("type", se::Value(static_cast<int32_t>(v.getType())));
    object->setProperty("name", se::Value(v.getName()));
    ret->setObject(object.get());
    return true;
}

// The statements have to go before the qualifiers. The other way round, "precision highp float;"
// would first shrink to "precision float;", which the statement rule no longer recognises.
std::string strip_glsl_precision(const std::string &source) {
    const std::string_view text(source);
    std::string statementsGone;
    statementsGone.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t end = precisionStatementEnd(text, i); end != 0) {
            i = end;
        } else {
            statementsGone.push_back(text[i++]);
        }
    }
    // A qualifier with one whitespace character on each side becomes one space; matches do not overlap.
    const std::string_view pass(statementsGone);
    std::string result;
    result.reserve(pass.size());
    for (size_t i = 0; i < pass.size();) {
        if (isSpace(pass[i])) {
            // In "uniform highp vec4 v" the space at 7 is followed by a qualifier of length 5 and
            // another space at 13. One space is written and i moves by 5 + 2 to 14, giving
            // "uniform vec4 v".
            const size_t qualifier = qualifierAt(pass, i + 1);
            // Both neighbours are required, so a qualifier right after "(" or at the end of the
            // text stays. In " highp highp " the first match uses up the middle space, so the
            // second qualifier stays too.
            if (qualifier != 0 && i + 1 + qualifier < pass.size() && isSpace(pass[i + 1 + qualifier])) {
                result.push_back(' ');
                i += qualifier + 2;
                continue;
            }
        }
        result.push_back(pass[i++]);
    }
    return result;
}
