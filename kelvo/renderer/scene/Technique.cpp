/*
 * Holds typed material values and the pass lists of techniques. A Parameter keeps its value in one
 * of four forms: an owned byte block, one retained texture, an owned block of retained textures,
 * or a view into a held typed array. The type, the list flag and the count tell these apart, so
 * they must match the value whenever it is freed or copied. Assignments go through freeValue and
 * then copyValue or moveFrom. A Technique retains the passes it is given, but copy makes new ones.
 */
#include "kelvo/renderer/scene/Technique.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/gfx/Texture.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"

#include <cstring>
#include <utility>

namespace kelvo::renderer {

using Type = Technique::Parameter::Type;

namespace {

// Allocated as uint8_t[] because freeValue deletes number blocks as exactly that type.
uint8_t *copyBlock(const void *source, std::size_t bytes) {
    auto *block = new uint8_t[bytes];
    std::memcpy(block, source, bytes);
    return block;
}

} // namespace

bool Technique::Parameter::isIntType(Type type) {
    return type == Type::INT || type == Type::INT2 || type == Type::INT3 || type == Type::INT4;
}

bool Technique::Parameter::isFloatType(Type type) {
    switch (type) {
    case Type::FLOAT:
    case Type::FLOAT2:
    case Type::FLOAT3:
    case Type::FLOAT4:
    case Type::MAT2:
    case Type::MAT3:
    case Type::MAT4:
    case Type::COLOR3:
    case Type::COLOR4:
        return true;
    default:
        return false;
    }
}

// Callers multiply this by four bytes: MAT3 gives 9 numbers, 36 bytes. COLOR3 counts as three
// numbers, with no padding.
uint8_t Technique::Parameter::getElements(Type type) {
    switch (type) {
    case Type::INT:
    case Type::FLOAT:
        return 1;
    case Type::INT2:
    case Type::FLOAT2:
        return 2;
    case Type::INT3:
    case Type::FLOAT3:
    case Type::COLOR3:
        return 3;
    case Type::INT4:
    case Type::FLOAT4:
    case Type::MAT2:
    case Type::COLOR4:
        return 4;
    case Type::MAT3:
        return 9;
    case Type::MAT4:
        return 16;
    default:
        return 0;
    }
}

Technique::Parameter::Parameter(const std::string &name, Type type)
    : _name(name), _hashName(stringHash(name)), _count(1), _type(type) {
    if (type == Type::UNKNOWN || isTexture()) {
        return;
    }
    _bytes = static_cast<uint16_t>(getElements(type) * sizeof(float));
    // The trailing parentheses zero the block. A type code without elements still gets one byte,
    // so the value isn't null even though _bytes is 0.
    auto *block = new uint8_t[_bytes == 0 ? 1 : _bytes]();
    _value = block;
    if (type == Type::COLOR4) {
        reinterpret_cast<float *>(block)[3] = 1.0f;
    }
}

// A wrong type, null values or a zero count leave the parameter without a value, though its name,
// type and count are set. INT2 with count 3 copies 2 * 4 * 3 = 24 bytes.
Technique::Parameter::Parameter(const std::string &name, Type type, const int *values, uint8_t count)
    : _name(name), _hashName(stringHash(name)), _count(count), _type(type) {
    if (!isIntType(type)) {
        rendererLog("W/renderer (139): This constructor only supports INT/INT2/INT3/INT4.");
        return;
    }
    const std::size_t bytes = std::size_t{getElements(type)} * sizeof(int32_t) * count;
    if (values != nullptr && bytes > 0) {
        _value = copyBlock(values, bytes);
        _bytes = static_cast<uint16_t>(bytes);
    }
}

Technique::Parameter::Parameter(const std::string &name, Type type, const float *values, uint8_t count)
    : _name(name), _hashName(stringHash(name)), _count(count), _type(type) {
    if (!isFloatType(type)) {
        rendererLog("W/renderer (191): This constructor only supports "
                    "FLAOT/FLOAT2/FLOAT3/FLOAT4/MAT2/MAT3/MAT4/COLOR3/COLOR4.");
        return;
    }
    // The largest case, 255 MAT4 values, is 16 * 4 * 255 = 16320 bytes, which fits the 16-bit
    // _bytes.
    const std::size_t bytes = std::size_t{getElements(type)} * sizeof(float) * count;
    if (values != nullptr && bytes > 0) {
        _value = copyBlock(values, bytes);
        _bytes = static_cast<uint16_t>(bytes);
    }
}

// The count stays 1 however long the array is; getBytes tells the real extent.
Technique::Parameter::Parameter(const std::string &name, Type type, se::Object *typedArray)
    : _name(name), _hashName(stringHash(name)), _count(1), _type(type) {
    bind(typedArray);
}

Technique::Parameter::Parameter(const std::string &name, Type type, Texture *texture)
    : _name(name), _hashName(stringHash(name)), _count(1), _type(type), _value(texture) {
    if (texture != nullptr) {
        texture->retain();
    }
}

Technique::Parameter::Parameter(const std::string &name, Type type, const std::vector<Texture *> &textures)
    : _name(name), _hashName(stringHash(name)), _type(type) {
    // The count is 8 bits wide: a longer list cannot be described and is refused whole.
    if (textures.size() > 255) {
        rendererLog("W/renderer: Failed to set %zu textures for %s, at most 255 fit.\n", textures.size(), name.c_str());
        return;
    }
    _count = static_cast<uint8_t>(textures.size());
    if (textures.empty()) {
        return;
    }
    auto **block = new Texture *[textures.size()];
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // Null entries keep their slot, so positions in the list stay as the caller gave them.
        block[i] = textures[i];
        if (block[i] != nullptr) {
            block[i]->retain();
        }
    }
    _value = block;
    _textureList = true;
}

// All members start at their defaults, so there is no old value to free before copying.
Technique::Parameter::Parameter(const Parameter &other) {
    copyValue(other);
}

Technique::Parameter::Parameter(Parameter &&other) noexcept {
    moveFrom(other);
}

Technique::Parameter &Technique::Parameter::operator=(const Parameter &other) {
    // Without this check freeValue would destroy the very value about to be copied.
    if (this != &other) {
        freeValue();
        copyValue(other);
    }
    return *this;
}

Technique::Parameter &Technique::Parameter::operator=(Parameter &&other) noexcept {
    if (this != &other) {
        freeValue();
        moveFrom(other);
    }
    return *this;
}

Technique::Parameter::~Parameter() {
    freeValue();
}

// Ownership passes over with the pointers, so no count changes: the texture references and the
// hold on the bound array now belong to this object. The source is left without a value, and its
// destructor frees nothing. Any old value here must be freed first, since it is overwritten.
void Technique::Parameter::moveFrom(Parameter &other) noexcept {
    _boundData = std::exchange(other._boundData, nullptr);
    _boundArray = std::exchange(other._boundArray, nullptr);
    _name = std::move(other._name);
    _hashName = other._hashName;
    _count = other._count;
    _type = other._type;
    _value = std::exchange(other._value, nullptr);
    _bytes = std::exchange(other._bytes, 0);
    _textureList = std::exchange(other._textureList, false);
}

// Reads _type, _textureList and _count to choose how to free, so it must run before any of them
// changes. It leaves name, type and count as they were and can be called repeatedly.
void Technique::Parameter::freeValue() {
    if (_value != nullptr) {
        if (isTexture()) {
            if (_textureList) {
                auto **block = static_cast<Texture **>(_value);
                for (uint8_t i = 0; i < _count; ++i) {
                    if (block[i] != nullptr) {
                        block[i]->release();
                    }
                }
                delete[] block;
            } else {
                static_cast<Texture *>(_value)->release();
            }
        } else {
            delete[] static_cast<uint8_t *>(_value);
        }
        _value = nullptr;
    }
    _textureList = false;
    if (_boundArray != nullptr) {
        _boundArray->unpin();
        _boundArray->decRef();
        _boundArray = nullptr;
    }
    _boundData = nullptr;
    _bytes = 0;
}

// Expects a target whose value was already freed. Textures are shared with one more reference
// each, number blocks are duplicated, and a bound array stays shared, so later writes to it show
// in both parameters.
void Technique::Parameter::copyValue(const Parameter &other) {
    _name = other._name;
    _hashName = other._hashName;
    _type = other._type;
    _count = other._count;
    _bytes = other._bytes;
    if (other.isTexture()) {
        if (other._value == nullptr) {
            return;
        }
        if (other._textureList) {
            auto **source = static_cast<Texture **>(other._value);
            // The block itself is duplicated because each parameter deletes its own.
            auto **block = new Texture *[_count];
            for (uint8_t i = 0; i < _count; ++i) {
                block[i] = source[i];
                if (block[i] != nullptr) {
                    block[i]->retain();
                }
            }
            _value = block;
            _textureList = true;
        } else {
            _value = other._value;
            static_cast<Texture *>(_value)->retain();
        }
        return;
    }
    if (other._boundArray != nullptr) {
        // Takes its own hold on the array and reads the length again, replacing the _bytes copied
        // above.
        bind(other._boundArray);
    } else if (other._value != nullptr) {
        // The one-byte case matches the block the constructor makes for a type without elements.
        _value = copyBlock(other._value, other._bytes == 0 ? 1 : other._bytes);
    }
}

// Swaps the held array and leaves _value alone. Binding the array already held returns early,
// without a second hold and without reading its data pointer or length again.
void Technique::Parameter::bind(se::Object *typedArray) {
    if (typedArray == _boundArray) {
        return;
    }
    if (_boundArray != nullptr) {
        _boundArray->unpin();
        _boundArray->decRef();
    }
    _boundArray = typedArray;
    _boundData = nullptr;
    _bytes = 0;
    if (typedArray == nullptr) {
        return;
    }
    typedArray->incRef();
    typedArray->pin();
    uint8_t *data = nullptr;
    std::size_t length = 0;
    // If the array yields no data it is still held, but getValue finds no bound memory.
    if (typedArray->getTypedArrayData(&data, &length)) {
        _boundData = data;
        // The byte count is 16 bits wide; uploads never read past what it says.
        _bytes = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    }
}

// Names and counts don't take part. Two parameters holding the same single texture or the same
// bound memory are equal, as are two of one type without values; a copy of a number block is not
// equal to its source.
bool Technique::Parameter::operator==(const Parameter &other) const {
    return this == &other || (_type == other._type && getValue() == other.getValue());
}

void Technique::Parameter::setTexture(Texture *texture) {
    // Retained before the old value goes: if this parameter holds the last reference to the same
    // texture, freeing first would delete it. A null texture leaves an empty TEXTURE_2D. Name and
    // hash stay.
    if (texture != nullptr) {
        texture->retain();
    }
    freeValue();
    _type = Type::TEXTURE_2D;
    _count = 1;
    _value = texture;
}

Texture *Technique::Parameter::getTexture() const {
    if (!isTexture() || _textureList) {
        return nullptr;
    }
    return static_cast<Texture *>(_value);
}

// The pointers are borrowed: no references are added, and null slots of a list come through as
// null.
std::vector<Texture *> Technique::Parameter::getTextureArray() const {
    if (!isTexture() || _value == nullptr) {
        return {};
    }
    if (!_textureList) {
        return {static_cast<Texture *>(_value)};
    }
    auto **block = static_cast<Texture **>(_value);
    return std::vector<Texture *>(block, block + _count);
}

// Technique

Technique::Technique(const std::vector<std::string> &stages, const std::vector<Pass *> &passes, int32_t layer)
    : _stageIDs(Config::getStageIDs(stages)), _layer(layer) {
    _passes.reserve(passes.size());
    for (Pass *pass : passes) {
        // Nulls are dropped here, so the loops over _passes can dereference without a check. The
        // passes stay shared with the caller.
        if (pass != nullptr) {
            pass->retain();
            _passes.push_back(pass);
        }
    }
}

Technique::~Technique() {
    releasePasses();
}

void Technique::releasePasses() {
    for (Pass *pass : _passes) {
        pass->release();
    }
    _passes.clear();
}

void Technique::setStages(const std::vector<std::string> &stages) {
    _stageIDs = Config::getStageIDs(stages);
}

void Technique::copy(const Technique &other) {
    // Releasing the passes below would otherwise empty the list that is about to be copied.
    if (this == &other) {
        return;
    }
    _stageIDs = other._stageIDs;
    _layer = other._layer;
    releasePasses();
    _passes.reserve(other._passes.size());
    for (const Pass *source : other._passes) {
        if (source == nullptr) {
            continue;
        }
        // Not retained, unlike in the constructor: the new pass belongs to this list from the
        // start. Being separate objects, passes of the copy can be changed without replacing those
        // of the other technique.
        auto *pass = new Pass();
        pass->copy(*source);
        _passes.push_back(pass);
    }
}

} // namespace kelvo::renderer
