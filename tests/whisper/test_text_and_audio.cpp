// Tokenizer text, compression ratio and audio file input.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "support/scratch_dir.h"
#include "synthetic_vocabulary.h"
#include "whisper/compression.h"
#include "whisper/tokenizer.h"
#include "audio/files/wav_reader.h"

namespace talmirone::whisper {
namespace {

using namespace fixtures;
using talmirone::test::ScratchDir;

TEST(Tokenizer, FindsSpecialTokensByName) {
    const Tokenizer tok(synthetic_vocabulary());
    EXPECT_EQ(tok.eot(), kEot);
    EXPECT_EQ(tok.sot(), kSot);
    EXPECT_EQ(tok.transcribe(), kTranscribe);
    EXPECT_EQ(tok.sot_prev(), kSotPrev);
    EXPECT_EQ(tok.no_speech(), kNoSpeech);  // older vocabularies call it <|nocaptions|>
    EXPECT_EQ(tok.timestamp_begin(), kTimestampBegin);
    EXPECT_EQ(tok.timestamp_end(), kVocabularySize - 1);
    EXPECT_TRUE(tok.is_multilingual());
    EXPECT_EQ(tok.language_id("de"), kDe);
    EXPECT_EQ(tok.language_code(kDe), "de");
    EXPECT_FALSE(tok.language_id("xx").has_value());
    EXPECT_FALSE(tok.language_id("transcribe").has_value());  // a special, not a language
    EXPECT_FALSE(tok.language_id("").has_value());
}

TEST(Tokenizer, MissingSpecialTokenIsAnError) {
    auto v = synthetic_vocabulary();
    v[kSot] = "<|something|>";
    EXPECT_THROW(Tokenizer{v}, std::runtime_error);
}

TEST(Tokenizer, DecodesByteLevelTokensToUtf8) {
    // "ü" is C3 BC, "ß" C3 9F: each split over two tokens; "Ġ" is the space, "Ċ" the newline.
    const Tokenizer tok(synthetic_vocabulary({{10, "ĠGr"},
                                              {11, "Ã"},
                                              {12, "¼"},
                                              {13, "Ãĳ"},
                                              {14, "e"},
                                              {15, "ĠStra"},
                                              {16, "Ã"},
                                              {17, "Ł"},
                                              {18, "Ċ"},
                                              {19, "ðŁĳ"},
                                              {20, "ĭ"}}));
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const Case cases[] = {
        {{10, 11, 12, 14}, " Grüe"},
        {{15, 16, 17, 14}, " Straße"},
        {{kTimestampBegin, 10, 11, 12, kEot, kTimestampBegin + 5},
         " Grü"},  // specials and timestamps dropped
        {{18}, "\n"},
        {{19, 20}, "\xF0\x9F\x91\x8B"},  // a four-byte emoji over two tokens
        {{10, 11}, " Gr\xEF\xBF\xBD"},   // a character cut off at the end
        {{11, 14},
         "\xEF\xBF\xBD"
         "e"},  // a lead byte without its continuation
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tok.decode(c.ids), c.text);
}

TEST(Tokenizer, ByteAlphabetCoversAllBytes) {
    // Every byte maps to one code point and back: the 68 non-printable ones from U+0100 on.
    EXPECT_EQ(bytes_from_token_text("\xC4\x80"), std::string(1, '\0'));    // U+0100 -> 0x00
    EXPECT_EQ(bytes_from_token_text("\xC4\xA0"), " ");                     // U+0120 -> space
    EXPECT_EQ(bytes_from_token_text("\xC5\x83"), std::string(1, '\xAD'));  // U+0143 -> 0xAD
    EXPECT_EQ(bytes_from_token_text("\xC3\xBF"), std::string(1, '\xFF'));  // U+00FF -> 0xFF
    EXPECT_EQ(bytes_from_token_text("abc~"), "abc~");
}

TEST(CompressionRatio, MatchesZlibDefaultLevel) {
    struct Case {
        const char* text;
        double ratio;
    };
    // Values of len(utf8) / len(zlib.compress(utf8)) at the default level.
    const Case cases[] = {
        {"", 0.0},
        {"a", 1.0 / 9.0},
        {"Hallo Welt", 10.0 / 18.0},
        {"ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja ja", 59.0 / 14.0},
        {"Grüße aus Köln, schöne Straße.", 35.0 / 43.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(compression_ratio(c.text), c.ratio) << c.text;
}

std::filesystem::path write_wav(const std::filesystem::path& path, int rate, int channels,
                                const std::vector<float>& interleaved, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
    return path;
}

// Strength of frequency hz in the samples (single-bin DFT, amplitude).
double tone_level(const std::vector<float>& x, double hz, int rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(x.size());
}

TEST(AudioInput, Reads16kMonoPcmAsIs) {
    ScratchDir dir("audio");
    std::vector<float> x{0.0f, 0.5f, -0.5f, 0.25f, -1.0f};
    const auto path = write_wav(dir.path() / "a.wav", 16000, 1, x, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto got = read_audio_16k(path);
    ASSERT_EQ(got.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(got[i], x[i], 1.0 / 32768);
}

TEST(AudioInput, MixesChannelsAndResamplesKeepingTheTone) {
    ScratchDir dir("audio");
    for (int rate : {8000, 44100, 48000}) {
        // One second of 440 Hz on the left and silence on the right: mono is half the level.
        std::vector<float> x;
        for (int i = 0; i < rate; ++i) {
            x.push_back(0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
            x.push_back(0.0f);
        }
        const auto path = write_wav(dir.path() / ("s" + std::to_string(rate) + ".wav"), rate, 2, x,
                                    SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const auto got = read_audio_16k(path);
        EXPECT_NEAR(static_cast<double>(got.size()), 16000.0, 1.0) << rate;
        EXPECT_NEAR(tone_level(got, 440.0, 16000), 0.4, 0.02) << rate;
        EXPECT_LT(tone_level(got, 1000.0, 16000), 0.01) << rate;
    }
}

TEST(AudioInput, UnreadableFileNamesTheFile) {
    ScratchDir dir("audio");
    const auto junk = dir.path() / "junk.wav";
    std::ofstream(junk) << "not audio at all";
    for (const auto& path : {dir.path() / "missing.wav", junk}) {
        try {
            read_audio_16k(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << e.what();
        }
    }
}

TEST(AudioInput, SampleRatesOutsideTheSupportedRangeAreRefused) {
    ScratchDir dir("audio");
    const std::vector<float> x(3000, 0.25f);
    for (int rate : {1, 999, 1000, 384000, 384001, 2000000}) {
        SCOPED_TRACE(rate);
        const auto path = write_wav(dir.path() / ("r" + std::to_string(rate) + ".wav"), rate, 1, x,
                                    SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        if (rate >= kMinSampleRate && rate <= kMaxSampleRate) {
            const auto got = read_audio_16k(path);
            EXPECT_NEAR(static_cast<double>(got.size()), 3000.0 * 16000 / rate, 1.0);
            continue;
        }
        try {
            read_audio_16k(path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.filename().string()), std::string::npos) << what;
            EXPECT_NE(what.find("sample rate of " + std::to_string(rate) + " Hz; only 1000 to 384000 Hz"),
                      std::string::npos)
                << what;
        }
        EXPECT_THROW(resample(x, rate, 16000), std::invalid_argument);
    }
}

// Reading block by block and resampling piece by piece gives exactly the samples of resampling
// the whole file at once, across block borders and at both ends.
TEST(AudioInput, PiecewiseResamplingEqualsTheWholeAtOnce) {
    ScratchDir dir("audio");
    for (int rate : {1000, 8000, 44100, 48000, 384000}) {
        SCOPED_TRACE(rate);
        std::vector<float> mono;
        std::uint32_t seed = 7;
        for (int i = 0; i < rate * 2 + 123; ++i) {
            seed = seed * 1664525u + 1013904223u;
            mono.push_back(0.5f * static_cast<float>(std::sin(i * 0.01)) +
                           static_cast<float>(seed >> 8) / (1u << 25) - 0.25f);
        }
        const std::vector<float> whole = resample(mono, rate, 16000);
        for (std::size_t piece : {std::size_t{1}, std::size_t{777}, mono.size()}) {
            Resampler r(rate, 16000);
            std::vector<float> out;
            for (std::size_t at = 0; at < mono.size(); at += piece)
                r.push(mono.data() + at, std::min(piece, mono.size() - at), out);
            r.finish(out);
            EXPECT_EQ(out, whole) << "pieces of " << piece;
            if (rate == 1000 && piece == 1) break;  // 32000 outputs one input at a time are enough
        }
        // The file's stereo form (both channels equal) is read through the same blocks.
        std::vector<float> stereo;
        for (float v : mono) stereo.insert(stereo.end(), {v, v});
        const auto path = write_wav(dir.path() / "p.wav", rate, 2, stereo, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(read_audio_16k(path), whole);
    }
}

}  // namespace
}  // namespace talmirone::whisper
