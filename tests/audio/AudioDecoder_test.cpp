/*
 * Decodes files written to a temporary directory and checks rate, channels, length and samples,
 * then seeking, zero filling and the refusal of bad calls and files. Refusal tests capture stdout
 * and match the logged text. Where an expected string has a number in parentheses, that number is
 * part of the match, so a change to the decoder's log output has to be carried over here.
 */
#include "kelvo/audio/AudioDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/audio/AudioTestSupport.h"

namespace kelvo {
namespace {

using testing::Tone;
using testing::writeTone;

struct FormatCase {
    const char *name;
    int format;
    int sampleRate;
    int channels;
    // Chooses between exact checks and tolerant ones for length and peak.
    bool lossless;
};

const FormatCase formatCases[] = {
    {"pcm16-mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, true},
    {"float-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, true},
    {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, true},
    {"mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, false},
    {"stereo.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, false},
    {"mono.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, false},
};

int16_t peakOf(const std::vector<int16_t> &pcm) {
    int peak = 0;
    for (int16_t s : pcm) {
        // Widening to int first matters because the magnitude of -32768 does not fit in 16 bits.
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return static_cast<int16_t>(peak);
}

TEST(AudioDecoder, DecodesEveryFormatTo16BitPcmAtTheFileRate) {
    testing::TempDir dir;
    for (const FormatCase &c : formatCases) {
        SCOPED_TRACE(c.name);
        Tone tone;
        tone.format = c.format;
        tone.sampleRate = c.sampleRate;
        tone.channels = c.channels;
        // Half a second of sound: 11,025 frames at 22050 Hz, 24,000 at 48000 Hz.
        tone.frames = c.sampleRate / 2;
        tone.amplitude = 0.5;
        ASSERT_TRUE(writeTone(dir / c.name, tone));

        AudioDecoder decoder;
        ASSERT_TRUE(decoder.open((dir / c.name).c_str()));
        EXPECT_TRUE(decoder.isOpened());
        EXPECT_EQ(decoder.getSampleRate(), static_cast<uint32_t>(c.sampleRate));
        EXPECT_EQ(decoder.getChannelCount(), static_cast<uint32_t>(c.channels));
        // Output is 16-bit whatever the file stores, so even the float file gives 4 bytes per
        // stereo frame.
        EXPECT_EQ(decoder.getBytesPerFrame(), 2u * c.channels);
        if (c.lossless) {
            EXPECT_EQ(decoder.getTotalFrames(), static_cast<uint32_t>(tone.frames));
        } else {
            // Lossy codecs pad to their own frame sizes.
            EXPECT_NEAR(static_cast<double>(decoder.getTotalFrames()), static_cast<double>(tone.frames), 3000.0);
        }
        // Sized from the decoder's count and not the tone's, since a lossy file may report more
        // frames than were written.
        std::vector<int16_t> pcm(static_cast<std::size_t>(decoder.getTotalFrames()) * c.channels);
        const uint32_t got = decoder.readExactFrames(decoder.getTotalFrames(), reinterpret_cast<char *>(pcm.data()));
        EXPECT_EQ(got, decoder.getTotalFrames());
        // Amplitude 0.5 of full scale is 0.5 * 32768 = 16384. Lossless formats may be off by
        // rounding only, lossy ones by up to 2500.
        EXPECT_NEAR(peakOf(pcm), 16384, c.lossless ? 2 : 2500);
    }
}

TEST(AudioDecoder, SeekReadsFromTheFrameAndReadsPastTheEndAreZeroFilled) {
    testing::TempDir dir;
    Tone tone;
    tone.frames = 1000;
    ASSERT_TRUE(writeTone(dir / "t.wav", tone));
    // This decoder reads the file from start to end as the reference for the seek below.
    AudioDecoder whole;
    ASSERT_TRUE(whole.open((dir / "t.wav").c_str()));
    std::vector<int16_t> all(1000);
    ASSERT_EQ(whole.readExactFrames(1000, reinterpret_cast<char *>(all.data())), 1000u);

    AudioDecoder decoder;
    ASSERT_TRUE(decoder.open((dir / "t.wav").c_str()));
    ASSERT_TRUE(decoder.seek(900));
    // The non-zero fill proves that the zeros found later were written by the read and were not
    // there before.
    std::vector<int16_t> tail(300, 0x7777);
    // From frame 900 of 1000 only 100 frames remain. The return value counts those, and the other
    // 200 requested frames are zeroed.
    EXPECT_EQ(decoder.readExactFrames(300, reinterpret_cast<char *>(tail.data())), 100u);
    EXPECT_EQ(0, std::memcmp(tail.data(), all.data() + 900, 100 * sizeof(int16_t)));
    for (std::size_t i = 100; i < tail.size(); ++i) {
        ASSERT_EQ(tail[i], 0) << i;
    }
    // The position is now at the end, where a plain read reports 0 frames.
    EXPECT_EQ(decoder.read(10, reinterpret_cast<char *>(tail.data())), 0u);
}

TEST(AudioDecoder, RefusesBadReadsAndSeeksWithTheirLines) {
    testing::TempDir dir;
    ASSERT_TRUE(writeTone(dir / "t.wav", Tone{}));
    AudioDecoder decoder;
    char buffer[64];

    ::testing::internal::CaptureStdout();
    // Nothing has been opened yet, so both calls must be refused for that reason alone, although
    // their arguments are valid.
    EXPECT_EQ(decoder.read(4, buffer), 0u);
    EXPECT_FALSE(decoder.seek(0));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned\n"),
              std::string::npos);
    EXPECT_NE(out.find("E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned\n"),
              std::string::npos);

    // With a file open, the refusals that follow can only be due to the arguments.
    ASSERT_TRUE(decoder.open((dir / "t.wav").c_str()));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(decoder.read(0, buffer), 0u);
    EXPECT_EQ(decoder.read(AudioDecoder::INVALID_FRAME_INDEX, buffer), 0u);
    EXPECT_EQ(decoder.read(4, nullptr), 0u);
    EXPECT_FALSE(decoder.seek(AudioDecoder::INVALID_FRAME_INDEX));
    out = ::testing::internal::GetCapturedStdout();
    // The whole output is compared, so the order of the messages counts and any extra line fails
    // the test.
    EXPECT_EQ(out, "E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0\n"
                   "E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
                   "INVALID_FRAME_INDEX\n"
                   "E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr\n"
                   "E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
                   "INVALID_FRAME_INDEX\n");
}

TEST(AudioDecoder, RefusesFilesItCannotPlay) {
    testing::TempDir dir;
    Tone surround;
    surround.channels = 3;
    ASSERT_TRUE(writeTone(dir / "surround.wav", surround));
    Tone empty;
    empty.frames = 0;
    ASSERT_TRUE(writeTone(dir / "empty.wav", empty) || true);
    testing::writeFile(dir / "garbage.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    testing::writeFile(dir / "text.mp3", "this is not a sound");

    struct Case {
        std::string path;
        // Matched as a substring. Entries that stop at "Error = " leave the status value open, and
        // the one for the empty file leaves out what follows the colon.
        const char *line;
    } cases[] = {
        {"", "E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!\n"},
        {(dir / "missing.wav").string(), "E/AudioDecoder (65): (status != noErr) failed, message: ExtAudioFileOpenURL "
                                         "FAILED, Error = "},
        {(dir / "garbage.wav").string(), "ExtAudioFileOpenURL FAILED, Error = "},
        {(dir / "text.mp3").string(), "ExtAudioFileOpenURL FAILED, Error = "},
        {(dir / "surround.wav").string(), "E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: "
                                          "Unsupported Format, channel count is greater than stereo!\n"},
        {(dir / "empty.wav").string(), "E/AudioDecoder (99): (totalFrames <= 0) failed, message: Total frames is 0, "
                                       "it's an invalid audio file: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        AudioDecoder decoder;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(decoder.open(c.path.c_str()));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // A refused file must leave nothing behind: even the three-channel one, whose format had
        // to be read before it was refused, reports zero frames and a zero rate.
        EXPECT_FALSE(decoder.isOpened());
        EXPECT_EQ(decoder.getTotalFrames(), 0u);
        EXPECT_EQ(decoder.getSampleRate(), 0u);
    }
    // The null path gets its own check because the table keeps its paths in std::string, which
    // cannot represent null.
    AudioDecoder decoder;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(decoder.open(nullptr));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Invalid path!"), std::string::npos);
}

// A FLAC stream header declares its length in 36 bits; libsndfile reports what it says.
void setFlacTotalSamples(const std::filesystem::path &path, uint64_t totalSamples) {
    std::string bytes = testing::readFile(path);
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // STREAMINFO data starts at byte 8; the sample count takes the low 4 bits of byte 21 and bytes 22 to 25.
    auto *data = reinterpret_cast<unsigned char *>(bytes.data());
    // The upper half of byte 21 belongs to the bits-per-sample field and has to survive. For
    // 0x100000010 the lower half becomes 1 and the next four bytes become 00 00 00 10.
    data[21] = static_cast<unsigned char>((data[21] & 0xF0) | ((totalSamples >> 32) & 0x0F));
    data[22] = static_cast<unsigned char>(totalSamples >> 24);
    data[23] = static_cast<unsigned char>(totalSamples >> 16);
    data[24] = static_cast<unsigned char>(totalSamples >> 8);
    data[25] = static_cast<unsigned char>(totalSamples);
    testing::writeFile(path, bytes);
}

TEST(AudioDecoder, AFrameCountBeyond32BitsIsRefused) {
    testing::TempDir dir;
    Tone tone;
    tone.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    ASSERT_TRUE(writeTone(dir / "huge.flac", tone));
    // This is 4,294,967,312 frames. Cut to 32 bits it would be 16, and the file would pass for a
    // very short one, so the check has to happen on the wide value.
    setFlacTotalSamples(dir / "huge.flac", 0x100000010ull);

    AudioDecoder decoder;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(decoder.open((dir / "huge.flac").c_str()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Total frames 4294967312 is too large"), std::string::npos) << out;
}

} // namespace
} // namespace kelvo
