#pragma once
// Extended audio files: opens an audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3 and the other formats of
// libsndfile) and delivers 16-bit signed interleaved PCM at the file's own rate. Any thread; one file
// handle is used by one thread at a time.
#include <cstdint>

namespace kelvo::platform::audio_file {

struct File;

struct FileFormat {
    double sampleRate = 0.0;
    std::uint32_t channels = 0;
};

// The operations the decoder relies on. Each may be replaced for tests.
struct Service {
    // A file handle, or null with a nonzero status (the library's error code).
    File *(*open)(const char *path, long *status);
    FileFormat (*fileFormat)(File *file);
    // The declared length in frames; may be zero or more than 32 bits for odd or crafted files.
    std::int64_t (*lengthFrames)(File *file);
    // Up to `frames` interleaved frames into pcm; the frames delivered, 0 at the end, negative on error.
    std::int64_t (*read)(File *file, std::int16_t *pcm, std::uint32_t frames);
    bool (*seek)(File *file, std::int64_t frame);
    void (*dispose)(File *file);
};

const Service &service();

// Test seam: null restores the libsndfile service. The service must outlive its use.
void setServiceForTesting(const Service *service);

} // namespace kelvo::platform::audio_file
