// Temporary utterance files: written under our own prefix, removed after use, all removed at quit
// (and none written after it), and leftovers of an earlier run removed at start without touching
// anything else. The quit closes the process-wide registry, so that case runs last in this program.
#include "engine/utterance_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "audio/files/wav_file.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(UtteranceFiles, NamesOfOurOwnFiles) {
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {"talmirone-utterance-ab_9xyz0.wav", true},  {"talmirone-utterance-ab_9xyz0.WAV", false},
        {"talmirone-utterance-abc.wav", false},      {"talmirone-utterance-ab_9xyz01.wav", false},
        {"talmirone-utterance-AB_9XYZ0.wav", false}, {"tmpab_9xyz0.wav", false},
        {"talmirone-utterance-ab/9xyz0.wav", false}, {"xtalmirone-utterance-ab_9xyz.wav", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utterance_files::is_utterance_file_name(c.name), c.ours) << c.name;
}

TEST(UtteranceFiles, WrittenUnderOurPrefixAndRemovedAfterUse) {
    test::ScratchDir dir("utterance_files");
    const std::vector<float> samples(1600, 0.25f);
    const fs::path p = utterance_files::write(dir.path(), samples, 16000);
    EXPECT_EQ(p.parent_path(), dir.path());
    EXPECT_TRUE(utterance_files::is_utterance_file_name(p.filename().string()));
    EXPECT_EQ(audio::read_wav(p).samples.size(), samples.size());
    utterance_files::remove(p);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_NO_THROW(utterance_files::remove(p));  // already gone (removed at quit): nothing to do
    EXPECT_THROW(utterance_files::write(dir / "missing", samples, 16000), std::runtime_error);
}

TEST(UtteranceFiles, LeftoversOfAnEarlierRunGoAtStartAndNothingElse) {
    test::ScratchDir dir("utterance_leftovers");
    const fs::path in_use = utterance_files::write(dir.path(), std::vector<float>(160, 0.1f), 16000);
    const fs::path left1 = dir / "talmirone-utterance-aaaaaaaa.wav",
                   left2 = dir / "talmirone-utterance-b_c0d1e2.wav";
    touch(left1);
    touch(left2);
    const fs::path others[] = {dir / "tmpaaaaaaaa.wav", dir / "talmirone-utterance-aaaaaaaa.txt",
                               dir / "notes.wav", dir / "talmirone-utterance-aaaaaaaa.wav.keep"};
    for (const auto& o : others) touch(o);
    fs::create_directory(dir / "talmirone-utterance-cccccccc.wav");  // a folder of that name stays

    EXPECT_EQ(utterance_files::remove_leftovers(dir.path()), 2u);
    EXPECT_FALSE(fs::exists(left1));
    EXPECT_FALSE(fs::exists(left2));
    EXPECT_TRUE(fs::exists(in_use));  // this run's own file is in use
    for (const auto& o : others) EXPECT_TRUE(fs::exists(o)) << o;
    EXPECT_TRUE(fs::is_directory(dir / "talmirone-utterance-cccccccc.wav"));
    EXPECT_EQ(utterance_files::remove_leftovers(dir / "missing"), 0u);
    utterance_files::remove(in_use);
}

TEST(UtteranceFilesAtQuit, FilesInUseAreRemovedAndNoNewOneIsWritten) {
    test::ScratchDir dir("utterance_quit");
    const std::vector<float> samples(160, 0.1f);
    const fs::path a = utterance_files::write(dir.path(), samples, 16000);
    const fs::path b = utterance_files::write(dir.path(), samples, 16000);
    EXPECT_EQ(utterance_files::remove_in_use(), 2u);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_THROW(utterance_files::write(dir.path(), samples, 16000), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_NO_THROW(utterance_files::remove(a));  // the transcription that used it ends later
}

}  // namespace
}  // namespace talmirone
