#pragma once
// A technique: the render stages it belongs to, its sort layer and its passes; and the typed
// material value (Technique::Parameter) that effects carry as properties. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/renderer/scene/Pass.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace se {
class Object;
}

namespace kelvo::renderer {

class Texture;

class Technique : public Ref {
public:
    class Parameter {
    public:
        enum class Type : uint8_t {
            UNKNOWN = 0,
            INT = 5,
            INT2 = 6,
            INT3 = 7,
            INT4 = 8,
            FLOAT = 13,
            FLOAT2 = 14,
            FLOAT3 = 15,
            FLOAT4 = 16,
            MAT2 = 18,
            MAT3 = 22,
            MAT4 = 26,
            TEXTURE_2D = 29,
            TEXTURE_CUBE = 31,
            COLOR3 = 99,
            COLOR4 = 100,
        };

        // Numbers per value of the type; 0 for textures and unknown codes.
        static uint8_t getElements(Type type);
        // INT to INT4; FLOAT to FLOAT4, MAT2 to MAT4, COLOR3 and COLOR4.
        static bool isIntType(Type type);
        static bool isFloatType(Type type);

        Parameter() = default;
        // Count 1 and a zero value of the type (COLOR4 with alpha 1); textures start without one.
        Parameter(const std::string &name, Type type);
        // INT to INT4 only.
        Parameter(const std::string &name, Type type, const int *values, uint8_t count);
        // FLOAT to FLOAT4, MAT2 to MAT4, COLOR3 and COLOR4 only.
        Parameter(const std::string &name, Type type, const float *values, uint8_t count);
        // Reads its values from the typed array's memory at every use; keeps the array alive.
        Parameter(const std::string &name, Type type, se::Object *typedArray);
        Parameter(const std::string &name, Type type, Texture *texture);
        // Up to 255 textures; a longer list is refused and leaves the parameter without a value.
        Parameter(const std::string &name, Type type, const std::vector<Texture *> &textures);

        Parameter(const Parameter &other);
        Parameter(Parameter &&other) noexcept;
        Parameter &operator=(const Parameter &other);
        Parameter &operator=(Parameter &&other) noexcept;
        ~Parameter();

        // The same object, or the same type over the same value storage: values are compared by
        // identity, not content.
        bool operator==(const Parameter &other) const;
        bool operator!=(const Parameter &other) const { return !(*this == other); }

        // Becomes a single TEXTURE_2D holding the texture.
        void setTexture(Texture *texture);
        // The one texture of a single-texture parameter, else null.
        Texture *getTexture() const;
        std::vector<Texture *> getTextureArray() const;

        const std::string &getName() const { return _name; }
        std::size_t getHashName() const { return _hashName; }
        Type getType() const { return _type; }
        uint8_t getCount() const { return _count; }
        // The bytes of a number type (the bound array's memory when bound); null when there are none.
        void *getValue() const { return _boundData != nullptr ? _boundData : _value; }
        uint16_t getBytes() const { return _bytes; }
        bool isTexture() const { return _type == Type::TEXTURE_2D || _type == Type::TEXTURE_CUBE; }
        bool hasValue() const { return getValue() != nullptr; }
        se::Object *getBoundArray() const { return _boundArray; }

    private:
        void freeValue();
        void copyValue(const Parameter &other);
        void bind(se::Object *typedArray);
        void moveFrom(Parameter &other) noexcept;

        uint8_t *_boundData = nullptr;
        se::Object *_boundArray = nullptr; // rooted and counted while held
        std::string _name;
        std::size_t _hashName = 0;
        uint8_t _count = 0;
        Type _type = Type::UNKNOWN;
        // Number types: a byte block; single texture: a Texture*; texture list: a block of Texture*.
        void *_value = nullptr;
        uint16_t _bytes = 0;
        bool _textureList = false;
    };

    Technique() = default;
    Technique(const std::vector<std::string> &stages, const std::vector<Pass *> &passes, int32_t layer = 0);
    ~Technique() override;

    void setStages(const std::vector<std::string> &stages);
    // Takes the other's mask and layer and fresh copies of its passes; its own passes go.
    void copy(const Technique &other);

    int32_t getStageIDs() const { return _stageIDs; }
    int32_t getLayer() const { return _layer; }
    void setLayer(int32_t layer) { _layer = layer; }
    // Never holds null.
    const std::vector<Pass *> &getPasses() const { return _passes; }

private:
    void releasePasses();

    int32_t _stageIDs = 0;
    int32_t _layer = 0;
    std::vector<Pass *> _passes; // retained
};

} // namespace kelvo::renderer
