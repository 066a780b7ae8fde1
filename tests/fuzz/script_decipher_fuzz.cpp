// Enciphered ".jsc" scripts through the script loader's file delegate: XXTEA with the build's
// script key, then inflate when the plain bytes are gzip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

namespace {

kelvo::fuzz::ScratchFile *scratch = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = new kelvo::fuzz::ScratchFile("script.jsc");
    jsb_set_script_key(KELVO_SCRIPT_KEY);
    jsb_init_file_operation_delegate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &path = scratch->write(data, size);
    const std::string plain = path.substr(0, path.size() - 1);
    const auto &access = se::ScriptEngine::getInstance()->scriptFileAccess();
    access.onGetDataFromFile(plain, [](const std::uint8_t *script, std::size_t length) {
        kelvo::fuzz::readAll(script, length);
    });
    return 0;
}
