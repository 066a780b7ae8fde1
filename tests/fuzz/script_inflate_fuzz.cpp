// Enciphered ".jsc" scripts whose plain bytes are gzip, through the script loader's file delegate:
// the input is the plain text (given a gzip header when it has none), enciphered here with the
// build's script key the way tools/pack-script does, so every mutation reaches the inflate step.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/base/xxtea.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

namespace {

kelvo::fuzz::ScratchFile *scratch = nullptr;
std::uint32_t keyWords[4] = {};

// The plain bytes enciphered with their length word, as the loader expects them.
std::vector<std::uint8_t> encipher(const std::vector<std::uint8_t> &plain) {
    std::uint32_t count = 0;
    std::uint32_t *words = xxtea_bytes_to_words(plain.data(), static_cast<std::uint32_t>(plain.size()), true, &count);
    if (words == nullptr) {
        std::abort();
    }
    kelvo::xxteaEncipherWords(words, count, keyWords);
    std::vector<std::uint8_t> out(count * 4u);
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            out[i * 4u + static_cast<std::uint32_t>(b)] = static_cast<std::uint8_t>(words[i] >> (8 * b));
        }
    }
    std::free(words);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = new kelvo::fuzz::ScratchFile("script.jsc");
    jsb_set_script_key(KELVO_SCRIPT_KEY);
    jsb_init_file_operation_delegate();
    // The key as the loader uses it: its first 16 bytes, zero-padded, as little-endian words.
    unsigned char key[16] = {};
    std::memcpy(key, KELVO_SCRIPT_KEY, std::min<std::size_t>(sizeof key, std::strlen(KELVO_SCRIPT_KEY)));
    for (int i = 0; i < 4; ++i) {
        keyWords[i] = static_cast<std::uint32_t>(key[i * 4]) | static_cast<std::uint32_t>(key[i * 4 + 1]) << 8 |
                      static_cast<std::uint32_t>(key[i * 4 + 2]) << 16 |
                      static_cast<std::uint32_t>(key[i * 4 + 3]) << 24;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> plain;
    if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
        // A gzip header with deflate, so the rest is taken as a deflate stream.
        plain = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    }
    plain.insert(plain.end(), data, data + size);
    const std::vector<std::uint8_t> enciphered = encipher(plain);
    const std::string &path = scratch->write(enciphered.data(), enciphered.size());
    const std::string script = path.substr(0, path.size() - 1);
    const auto &access = se::ScriptEngine::getInstance()->scriptFileAccess();
    access.onGetDataFromFile(
        script, [](const std::uint8_t *bytes, std::size_t length) { kelvo::fuzz::readAll(bytes, length); });
    return 0;
}
