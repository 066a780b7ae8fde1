#pragma once
// Helpers of the audio tests: tones written with libsndfile at test time, and OpenAL Soft's wave
// backend pointed at a file of the test's own so that what was played can be read back.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace kelvo::testing {

// One OpenAL device and context per suite, current while its tests run: buffers and sources need one.
class OpenALSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        device = alcOpenDevice(nullptr);
        ASSERT_NE(device, nullptr);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
    }
    static void TearDownTestSuite() {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
    }

    static inline ALCdevice *device = nullptr;
    static inline ALCcontext *context = nullptr;
};

struct Tone {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int sampleRate = 44100;
    int channels = 1;
    long frames = 4410;
    double frequency = 440.0;
    double amplitude = 0.5;
};

// Writes a sine tone; false when libsndfile cannot write the format.
inline bool writeTone(const std::filesystem::path &path, const Tone &tone) {
    SF_INFO info{};
    info.samplerate = tone.sampleRate;
    info.channels = tone.channels;
    info.format = tone.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    std::vector<float> samples(static_cast<std::size_t>(tone.frames) * tone.channels);
    for (long i = 0; i < tone.frames; ++i) {
        const float value =
            static_cast<float>(tone.amplitude * std::sin(2.0 * M_PI * tone.frequency * i / tone.sampleRate));
        for (int c = 0; c < tone.channels; ++c) {
            samples[static_cast<std::size_t>(i) * tone.channels + c] = value;
        }
    }
    const bool ok = sf_writef_float(file, samples.data(), tone.frames) == tone.frames;
    sf_close(file);
    return ok;
}

struct Recording {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved

    long frames() const { return channels == 0 ? 0 : static_cast<long>(samples.size() / channels); }
    float peak() const {
        float peak = 0.0f;
        for (float s : samples) {
            peak = std::max(peak, std::fabs(s));
        }
        return peak;
    }
    // The peak between two times counted from the first sounding sample.
    float peakBetween(double fromSeconds, double toSeconds, float threshold = 0.01f) const {
        long first = 0;
        while (first < static_cast<long>(samples.size()) &&
               std::fabs(samples[static_cast<std::size_t>(first)]) <= threshold) {
            ++first;
        }
        first /= channels;
        float peak = 0.0f;
        const long from = first + static_cast<long>(fromSeconds * sampleRate);
        const long to = std::min(frames(), first + static_cast<long>(toSeconds * sampleRate));
        for (long i = from * channels; i < to * channels; ++i) {
            peak = std::max(peak, std::fabs(samples[static_cast<std::size_t>(i)]));
        }
        return peak;
    }
    // Seconds between the first and the last sample louder than the threshold; 0 when none is.
    double soundingSeconds(float threshold = 0.01f) const {
        long first = -1;
        long last = -1;
        for (long i = 0; i < static_cast<long>(samples.size()); ++i) {
            if (std::fabs(samples[static_cast<std::size_t>(i)]) > threshold) {
                if (first < 0) {
                    first = i;
                }
                last = i;
            }
        }
        if (first < 0) {
            return 0.0;
        }
        return static_cast<double>(last / channels - first / channels + 1) / sampleRate;
    }
};

inline Recording readRecording(const std::filesystem::path &path) {
    Recording recording;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return recording;
    }
    recording.sampleRate = info.samplerate;
    recording.channels = info.channels;
    recording.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, recording.samples.data(), info.frames);
    recording.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * info.channels);
    sf_close(file);
    return recording;
}

// OpenAL Soft reads its configuration once per process, so the capture is set up before the first
// device opens and every device opened afterwards writes (and truncates) the same file.
class WaveCapture {
public:
    WaveCapture() {
        _output = _dir / "out.wav";
        const auto conf = _dir / "alsoft.conf";
        writeFile(conf, "[general]\ndrivers = wave\n\n[wave]\nfile = " + _output.string() + "\n");
        setenv("ALSOFT_CONF", conf.c_str(), 1);
    }
    const std::filesystem::path &output() const { return _output; }
    const TempDir &dir() const { return _dir; }

private:
    TempDir _dir;
    std::filesystem::path _output;
};

} // namespace kelvo::testing
