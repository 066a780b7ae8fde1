// Renderer descriptions that scripts write: the first byte picks the form, the rest is its bytes.
//   0: effect asset JSON text, handed to an effect
//   1: a parameter description or a program template list as JSON
//   2: a packed sub-image option (header and pixels in one typed array)
//   3: texture options as JSON, images from typed arrays over the input
//   4: the 100-byte pass-state array of PassNative.init
// Checked: pointers handed on stay inside the script's bytes; a rebuilt effect keeps only whole passes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_manual.h"

namespace {

se::Value bytesArray(const std::uint8_t *data, std::size_t size) {
    se::Value v;
    se::Object *array = se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, data, size);
    v.setObject(array, true);
    if (array != nullptr) {
        array->decRef();
    }
    return v;
}

se::Value parsed(const std::string &json) {
    se::Value v;
    se::Object *object = se::Object::parseJsonObject(json);
    if (object != nullptr) {
        v.setObject(object, true);
        object->decRef();
    }
    return v;
}

void within(const std::uint8_t *pointer, std::size_t length, const std::uint8_t *begin, std::size_t size) {
    if (length > 0 && (pointer < begin || pointer + length > begin + size)) {
        __builtin_trap();
    }
    kelvo::fuzz::readAll(pointer, length);
}

void effectAsset(const std::string &text) {
    std::vector<kelvo::renderer::Technique *> techniques;
    static_cast<void>(seval_to_EffectAsset(text, &techniques));
    auto *effect = new kelvo::renderer::Effect();
    effect->init(techniques, {}, {});
    for (const kelvo::renderer::Technique *technique : effect->getTechniques()) {
        for (const kelvo::renderer::Pass *pass : technique->getPasses()) {
            if (pass == nullptr || pass->getReferenceCount() == 0) {
                __builtin_trap();
            }
        }
    }
    ref_vector_release(techniques);
    effect->release();
}

void parameterOrTemplates(const std::string &text) {
    se::Value v = parsed(text);
    kelvo::renderer::Technique::Parameter parameter;
    if (seval_to_TechniqueParameter(v, &parameter) && parameter.hasValue() && !parameter.isTexture()) {
        kelvo::fuzz::readAll(parameter.getValue(), parameter.getBytes());
    }
    std::vector<kelvo::renderer::ProgramLib::Template> templates;
    static_cast<void>(seval_to_std_vector_ProgramLib_Template(v, &templates));
}

void subImage(const std::uint8_t *data, std::size_t size) {
    se::Value array = bytesArray(data, size);
    uint8_t *bytes = nullptr;
    size_t length = 0;
    if (!array.isObject() || !array.toObject()->getTypedArrayData(&bytes, &length)) {
        return;
    }
    kelvo::renderer::Texture2D::SubImageOption option;
    if (seval_to_TextureSubImageOption(array, &option)) {
        within(option.imageData, option.imageDataLength, bytes, length);
    }
}

// The text up to the first NUL is the option object; each NUL-separated piece after it is an image.
void textureOptions(const std::uint8_t *data, std::size_t size) {
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t textSize = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    se::Value options = parsed(std::string(reinterpret_cast<const char *>(data), textSize));
    if (!options.isObject()) {
        return;
    }
    se::Value images;
    se::Object *list = se::Object::newArray(0);
    images.setObject(list, true);
    list->decRef();
    uint32_t index = 0;
    for (std::size_t from = textSize + 1; from < size && index < 8;) {
        const auto *next = static_cast<const std::uint8_t *>(std::memchr(data + from, 0, size - from));
        const std::size_t pieceEnd = next != nullptr ? static_cast<std::size_t>(next - data) : size;
        list->setArrayElement(index++, bytesArray(data + from, pieceEnd - from));
        from = pieceEnd + 1;
    }
    list->setArrayElement(index, se::Value::kNull);
    options.toObject()->setProperty("images", images);
    kelvo::renderer::Texture::Options out;
    if (seval_to_TextureOptions(options, &out)) {
        for (const auto &image : out.images) {
            kelvo::fuzz::readAll(image.data, image.length);
        }
    }
}

void passState(const std::uint8_t *data, std::size_t size) {
    se::Value pass;
    se::ScriptEngine::getInstance()->evalString("new renderer.PassNative()", -1, &pass);
    se::Value init;
    if (!pass.isObject() || !pass.toObject()->getProperty("init", &init) || !init.isObject()) {
        __builtin_trap();
    }
    static_cast<void>(init.toObject()->call({se::Value("p"), bytesArray(data, size)}, pass.toObject()));
}

} // namespace

// V8 keeps heap pages it grows into for the life of the engine, behind pointers the leak checker
// cannot follow.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libnode.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    engine->queueRegisterCallback(register_all_gfx);
    engine->queueRegisterCallback(register_all_renderer);
    engine->queueRegisterCallback(register_renderer_manual_bindings);
    if (!engine->start()) {
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 1u << 16) {
        return 0;
    }
    const std::uint8_t form = data[0];
    ++data;
    --size;
    const std::string text(reinterpret_cast<const char *>(data), size);
    switch (form % 5) {
    case 0:
        effectAsset(text);
        break;
    case 1:
        parameterOrTemplates(text);
        break;
    case 2:
        subImage(data, size);
        break;
    case 3:
        textureOptions(data, size);
        break;
    default:
        passState(data, size);
        break;
    }
    // Script objects made for the inputs go now and then, so the run's memory stays flat.
    static unsigned runs = 0;
    if (++runs % 256 == 0) {
        se::ScriptEngine::getInstance()->garbageCollect();
    }
    return 0;
}
