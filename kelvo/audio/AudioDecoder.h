#pragma once
// Decodes one audio file to 16-bit signed interleaved PCM at the file's own rate, one or two channels.
// Any thread; one decoder belongs to one thread at a time.
#include <cstdint>

#include "kelvo/platform/linux/audio_file.h"

namespace kelvo {

class AudioDecoder {
public:
    static constexpr std::uint32_t INVALID_FRAME_INDEX = 0xFFFFFFFF;

    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    [[nodiscard]] bool open(const char *path);
    // Frames delivered into pcmBuf, 0 at the end or on error.
    std::uint32_t read(std::uint32_t framesToRead, char *pcmBuf);
    // Frames really read; the rest of the request is zero-filled.
    std::uint32_t readExactFrames(std::uint32_t framesToRead, char *pcmBuf);
    [[nodiscard]] bool seek(std::uint32_t frameOffset);
    void close();

    bool isOpened() const { return _opened; }
    std::uint32_t getTotalFrames() const { return _totalFrames; }
    std::uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    std::uint32_t getSampleRate() const { return _sampleRate; }
    std::uint32_t getChannelCount() const { return _channelCount; }

private:
    void dispose();

    bool _opened = false;
    platform::audio_file::File *_file = nullptr;
    std::uint32_t _totalFrames = 0;
    std::uint32_t _bytesPerFrame = 0;
    std::uint32_t _sampleRate = 0;
    std::uint32_t _channelCount = 0;
};

} // namespace kelvo
