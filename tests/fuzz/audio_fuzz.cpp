// Sound files from a bundle: opened through the audio file layer, decoded in chunks, seeked and
// decoded again, as the audio cache and the streaming player do.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/audio/AudioDecoder.h"

namespace {

kelvo::fuzz::ScratchFile *scratch = nullptr;

// Enough to reach every decoder's main loop without letting a long file take seconds.
constexpr std::uint32_t kChunkFrames = 4096;
constexpr int kMaxChunks = 16;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    scratch = new kelvo::fuzz::ScratchFile("sound");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &path = scratch->write(data, size);
    kelvo::AudioDecoder decoder;
    if (!decoder.open(path.c_str())) {
        return 0;
    }
    const std::uint32_t bytesPerFrame = decoder.getBytesPerFrame();
    if (bytesPerFrame == 0 || bytesPerFrame > 4 || decoder.getTotalFrames() == 0) {
        __builtin_trap();
    }
    std::vector<char> pcm(std::size_t(kChunkFrames) * bytesPerFrame);
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        const std::uint32_t frames = decoder.read(kChunkFrames, pcm.data());
        if (frames > kChunkFrames) {
            __builtin_trap();
        }
        if (frames == 0) {
            break;
        }
    }
    if (decoder.seek(decoder.getTotalFrames() / 2)) {
        if (decoder.readExactFrames(kChunkFrames, pcm.data()) > kChunkFrames) {
            __builtin_trap();
        }
    }
    (void)decoder.seek(decoder.getTotalFrames());
    (void)decoder.read(kChunkFrames, pcm.data());
    decoder.close();
    return 0;
}
