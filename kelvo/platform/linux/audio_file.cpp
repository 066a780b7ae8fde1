/*
 * Decodes audio through libsndfile behind a table of function pointers. A caller takes the table
 * from service(), opens a path to get a File, passes it to the other operations and ends with
 * dispose. Reads advance the position in the file and seeks move it, so their order decides which
 * frames come next.
 */
#include "kelvo/platform/linux/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

namespace kelvo::platform::audio_file {

struct File {
    SNDFILE *handle = nullptr;
    // Zeroed because sf_open wants the format field at 0 when opening for reading; it then fills
    // in rate, channels and length.
    SF_INFO info{};
    std::vector<float> scratch;
};

namespace {

File *openFile(const char *path, long *status) {
    auto *file = new (std::nothrow) File;
    if (file == nullptr) {
        *status = SF_ERR_SYSTEM;
        return nullptr;
    }
    file->handle = sf_open(path, SFM_READ, &file->info);
    if (file->handle == nullptr) {
        *status = sf_error(nullptr);
        // A null handle must come with a nonzero status.
        if (*status == SF_ERR_NO_ERROR) {
            *status = SF_ERR_UNRECOGNISED_FORMAT;
        }
        delete file;
        return nullptr;
    }
    *status = 0;
    return file;
}

FileFormat fileFormat(File *file) {
    return FileFormat{static_cast<double>(file->info.samplerate),
                      file->info.channels > 0 ? static_cast<std::uint32_t>(file->info.channels) : 0u};
}

std::int64_t lengthFrames(File *file) {
    return file->info.frames;
}

// Read as normalised floats and converted here: libsndfile's own short reads of floating-point files
// (float WAV, and so on) are not scaled and come out silent.
std::int64_t readFrames(File *file, std::int16_t *pcm, std::uint32_t frames) {
    constexpr std::uint32_t kChunkFrames = 4096;
    const auto channels = static_cast<std::size_t>(file->info.channels);
    std::int64_t delivered = 0;
    while (delivered < frames) {
        // 10000 frames go in chunks of 4096, 4096 and 1808, which bounds the scratch buffer by the
        // chunk, not by the request.
        const std::uint32_t want =
            std::min<std::uint32_t>(kChunkFrames, frames - static_cast<std::uint32_t>(delivered));
        file->scratch.resize(static_cast<std::size_t>(want) * channels);
        const sf_count_t got = sf_readf_float(file->handle, file->scratch.data(), want);
        if (got <= 0) {
            // An error after some frames still returns those frames; -1 is kept for a call that
            // delivered nothing.
            if (delivered == 0 && sf_error(file->handle) != SF_ERR_NO_ERROR) {
                return -1;
            }
            break;
        }
        std::int16_t *out = pcm + static_cast<std::size_t>(delivered) * channels;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) * channels; ++i) {
            // A float file may hold NaN, which no clamp brings into range: it plays as silence.
            const float scaled = std::nearbyint(file->scratch[i] * 32768.0f);
            // A sample of 1.0 scales to 32768, one above the 16-bit maximum, and is clamped to
            // 32767; -1.0 scales to -32768 and fits.
            out[i] = std::isnan(scaled) ? 0 : static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        }
        delivered += got;
        if (got < want) {
            break;
        }
    }
    return delivered;
}

bool seekFrame(File *file, std::int64_t frame) {
    return sf_seek(file->handle, frame, SEEK_SET) == frame;
}

void dispose(File *file) {
    if (file != nullptr) {
        sf_close(file->handle);
        delete file;
    }
}

const Service libsndfileService{&openFile, &fileFormat, &lengthFrames, &readFrames, &seekFrame, &dispose};
std::atomic<const Service *> current{&libsndfileService};

} // namespace

const Service &service() {
    // Pairs with the release store in setServiceForTesting: a thread that sees a replacement
    // pointer also sees the table contents written before it was stored.
    return *current.load(std::memory_order_acquire);
}

void setServiceForTesting(const Service *replacement) {
    current.store(replacement != nullptr ? replacement : &libsndfileService, std::memory_order_release);
}

} // namespace kelvo::platform::audio_file
