// Temporary utterance files: unique names that never replace a file, 16-bit PCM that clips.
#include "audio/files/wav_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/scratch_dir.h"

namespace talmirone::audio {
namespace {

TEST(WavFileTest, TempNamesAreNewAndShapedLikeTmpFiles) {
    test::ScratchDir dir("wav_names");
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const auto p = create_temp_wav_path(dir.path());
        EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("tmp[a-z0-9_]{8}\\.wav")));
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        names.insert(p.string());
    }
    EXPECT_EQ(names.size(), 50u);
    EXPECT_THROW(create_temp_wav_path(dir / "missing"), std::runtime_error);
}

TEST(WavFileTest, WritesMonoPcm16AndClipsOutOfRangeSamples) {
    test::ScratchDir dir("wav_write");
    const auto file = dir / "a.wav";
    write_wav_pcm16(file, std::vector<float>{0.5f, -0.25f, 1.5f, -2.0f, 0.0f}, 16000);
    const auto wav = read_wav(file);
    EXPECT_EQ(wav.sample_rate, 16000);
    EXPECT_EQ(wav.channels, 1);
    const float expected[] = {0.5f, -0.25f, 1.0f, -1.0f, 0.0f};
    ASSERT_EQ(wav.samples.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(wav.samples[i], expected[i], 1.0f / 16384) << i;
    const std::string bytes = test::read_file_bytes(file);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.size(), 44u + 10u);
    EXPECT_THROW(write_wav_pcm16(dir / "no" / "x.wav", std::vector<float>{0.0f}, 16000), std::runtime_error);
}

}  // namespace
}  // namespace talmirone::audio
