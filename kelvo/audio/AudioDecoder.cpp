/*
 * Opens a sound through the platform's audio file service and hands out its PCM in 16-bit frames.
 * A successful open() fixes the rate, channel count, frame size and length; read(),
 * readExactFrames() and seek() then work on that one file, and both reads and seeks move its
 * position. Failures are logged and returned as false or 0. close(), the destructor and the
 * rejections inside open() all go through dispose(), which returns the object to its unopened
 * state.
 */
#include "kelvo/audio/AudioDecoder.h"

#include <cstdio>
#include <cstring>

#include "kelvo/audio/AudioLog.h"

namespace kelvo {

namespace audio_file = platform::audio_file;

AudioDecoder::~AudioDecoder() {
    close();
}

bool AudioDecoder::open(const char *path) {
    if (path == nullptr || std::strlen(path) == 0) {
        audioLog("E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!\n");
        return false;
    }
    const audio_file::Service &service = audio_file::service();
    long status = 0;
    _file = service.open(path, &status);
    if (_file == nullptr) {
        audioLog("E/AudioDecoder (65): (status != noErr) failed, message: ExtAudioFileOpenURL FAILED, Error = %ld\n",
                 status);
        return false;
    }
    const audio_file::FileFormat format = service.fileFormat(_file);
    if (format.channels > 2) {
        audioLog("E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported Format, "
                 "channel count is greater than stereo!\n");
        dispose();
        return false;
    }
    // Written as !(rate >= 0.0) so that NaN is rejected too, since every comparison with NaN is
    // false. The upper bound is 2^32: converting a larger double to the 32-bit _sampleRate would
    // be undefined.
    if (format.channels == 0 || !(format.sampleRate >= 0.0) || format.sampleRate >= 4294967296.0) {
        audioLog("E/AudioDecoder: (channels == 0 || sampleRate out of range) failed, message: Unsupported Format: %s\n",
                 path);
        dispose();
        return false;
    }
    _sampleRate = static_cast<std::uint32_t>(format.sampleRate);
    _channelCount = format.channels;
    // Two bytes per 16-bit sample: 2 for mono, 4 for stereo. readExactFrames() turns frame counts
    // into byte offsets with this.
    _bytesPerFrame = 2 * format.channels;

    const std::int64_t totalFrames = service.lengthFrames(_file);
    if (totalFrames <= 0) {
        audioLog("E/AudioDecoder (99): (totalFrames <= 0) failed, message: Total frames is 0, it's an invalid audio "
                 "file: %s\n",
                 path);
        dispose();
        return false;
    }
    // Frame counts and offsets are 32-bit everywhere behind the decoder, and the top value means "invalid".
    if (totalFrames >= static_cast<std::int64_t>(INVALID_FRAME_INDEX)) {
        audioLog(
            "E/AudioDecoder: (totalFrames >= INVALID_FRAME_INDEX) failed, message: Total frames %lld is too large, "
            "it's an invalid audio file: %s\n",
            static_cast<long long>(totalFrames), path);
        dispose();
        return false;
    }
    _totalFrames = static_cast<std::uint32_t>(totalFrames);
    // Set last, after every check has passed, so that a rejected file never makes isOpened() true.
    _opened = true;
    return true;
}

std::uint32_t AudioDecoder::read(std::uint32_t framesToRead, char *pcmBuf) {
    if (!isOpened()) {
        audioLog("E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned\n");
        return 0;
    }
    if (framesToRead == 0) {
        audioLog("E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0\n");
        return 0;
    }
    if (framesToRead == INVALID_FRAME_INDEX) {
        audioLog("E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
                 "INVALID_FRAME_INDEX\n");
        return 0;
    }
    if (pcmBuf == nullptr) {
        audioLog("E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr\n");
        return 0;
    }
    // pcmBuf needs room for framesToRead * _bytesPerFrame bytes and must be suitably aligned for
    // 16-bit samples.
    const std::int64_t got = audio_file::service().read(_file, reinterpret_cast<std::int16_t *>(pcmBuf), framesToRead);
    if (got <= 0) {
        return 0;
    }
    // The result never exceeds the request. readExactFrames() relies on this, because its unsigned
    // framesToRead - done would otherwise wrap around.
    return got > framesToRead ? framesToRead : static_cast<std::uint32_t>(got);
}

// Repeats read() because one call may deliver fewer frames than asked. For 100 stereo frames, a
// first read of 60 puts the next one at byte 240 with 40 frames to go; if that returns 0, the last
// 160 bytes become silence and the result is 60.
std::uint32_t AudioDecoder::readExactFrames(std::uint32_t framesToRead, char *pcmBuf) {
    std::uint32_t done = 0;
    while (done < framesToRead) {
        const std::uint32_t got = read(framesToRead - done, pcmBuf + static_cast<std::size_t>(done) * _bytesPerFrame);
        if (got == 0) {
            break;
        }
        done += got;
    }
    if (done < framesToRead && pcmBuf != nullptr) {
        std::memset(pcmBuf + static_cast<std::size_t>(done) * _bytesPerFrame, 0,
                    static_cast<std::size_t>(framesToRead - done) * _bytesPerFrame);
    }
    return done;
}

bool AudioDecoder::seek(std::uint32_t frameOffset) {
    if (!isOpened()) {
        audioLog("E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned\n");
        return false;
    }
    if (frameOffset == INVALID_FRAME_INDEX) {
        audioLog("E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
                 "INVALID_FRAME_INDEX\n");
        return false;
    }
    return audio_file::service().seek(_file, frameOffset);
}

// May be called repeatedly: once the file is gone it does nothing, so the destructor can follow an
// explicit close().
void AudioDecoder::close() {
    if (_file != nullptr) {
        dispose();
    }
}

// Needs a non-null _file. Clearing the format fields along with it keeps the getters from
// reporting the previous file.
void AudioDecoder::dispose() {
    audio_file::service().dispose(_file);
    _file = nullptr;
    _opened = false;
    _totalFrames = 0;
    _bytesPerFrame = 0;
    _sampleRate = 0;
    _channelCount = 0;
}

} // namespace kelvo
