// The model cache's root, presence test and look-up, and the table of model sources: plain
// file-system queries, also run under wine by the Windows cross build.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/models/model_cache.h"
#include "hub/models/model_recommendation.h"
#include <map>
#include "hub/models/model_sources.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace talmirone;
using talmirone::test::ScratchDir;
using talmirone::test::write_file_bytes;

TEST(ModelCache, PresenceCountsAnyEntryOfTheSourcesTable) {
    ScratchDir dir("presence");
    const fs::path root = dir / "hub";
    EXPECT_FALSE(hub::find_whisper_model_entry("base", root)) << "missing root";
    fs::create_directories(root);
    EXPECT_FALSE(hub::find_whisper_model_entry("base", root));

    // An empty folder counts (a broken-off fetch), and so does the second publisher alone.
    fs::create_directories(root / "models--guillaumekln--faster-whisper-base");
    auto found = hub::find_whisper_model_entry("base", root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "models--guillaumekln--faster-whisper-base");
    fs::create_directories(root / "models--Systran--faster-whisper-base");
    EXPECT_EQ(hub::find_whisper_model_entry("base", root)->filename(),
              "models--Systran--faster-whisper-base");
    // The original checkpoints' entry counts as well.
    fs::create_directories(root / "models--openai--whisper-small");
    EXPECT_EQ(hub::find_whisper_model_entry("small", root)->filename(), "models--openai--whisper-small");
    // The size name is used unchanged, and nothing else becomes a path.
    fs::create_directories(root / "models--Systran--faster-whisper-..");
    for (const char* name : {"Base", "large-v2", "..", "../../etc", "base/../base"})
        EXPECT_FALSE(hub::find_whisper_model_entry(name, root)) << name;
}

TEST(ModelCache, LocatesTheLoadableSnapshotBySizeOrFolder) {
    ScratchDir dir("locate");
    const fs::path root = dir / "hub";
    auto make = [&](const std::string& repo, const std::string& rev, bool ref,
                    std::vector<std::string> files = {"model.bin"}) {
        const fs::path entry = root / hub::repo_folder_name(repo);
        for (const auto& f : files) write_file_bytes(entry / "snapshots" / rev / f, "x");
        if (ref) write_file_bytes(entry / "refs" / "main", rev + "\n");
        return entry / "snapshots" / rev;
    };
    const std::vector<std::string> checkpoint{"model.safetensors", "config.json"};
    const auto systran_base = make("Systran/faster-whisper-base", "abc123", true);
    make("guillaumekln/faster-whisper-base", "zzz", true);
    make("openai/whisper-base", "o1", true, checkpoint);
    const auto second_only = make("guillaumekln/faster-whisper-tiny", "t1", true);
    const auto no_ref = make("Systran/faster-whisper-small", "only", false);
    // refs/main names a snapshot that does not exist: the one that does is taken.
    const auto stale = make("Systran/faster-whisper-medium", "real", false);
    write_file_bytes(root / "models--Systran--faster-whisper-medium" / "refs" / "main", "gone");
    fs::create_directories(root / "models--Systran--faster-whisper-large-v2" /
                           "snapshots");  // broken-off fetch
    // The checkpoint is taken when the conversion's entry holds no model; a snapshot without its
    // config is not a checkpoint.
    make("Systran/faster-whisper-large-v3", "broken", true, {"config.json"});
    const auto checkpoint_only = make("openai/whisper-large-v3", "c1", true, checkpoint);
    make("openai/whisper-large-v1", "c1", true, {"model.safetensors"});
    const auto own_repo = make("someone/whisper-de", "d1", true, checkpoint);

    const struct {
        std::string name;
        std::optional<fs::path> want;
    } cases[] = {
        {"base", systran_base},
        {"tiny", second_only},
        {"small", no_ref},
        {"medium", stale},
        {"large-v2", std::nullopt},
        {"large-v3", checkpoint_only},
        {"large-v1", std::nullopt},
        {"someone/whisper-de", own_repo},
        {"someone/whisper-en", std::nullopt},
        {systran_base.string(), systran_base},
        {checkpoint_only.string(), checkpoint_only},
        {(root / "models--openai--whisper-large-v1").string(), std::nullopt},
        {"../hub", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hub::locate_whisper_model(c.name, root), c.want) << c.name;
}

TEST(ModelCache, RootFollowsTheHubVariablesInTheirOrder) {
    const struct {
        const char* hub_cache;
        const char* legacy_cache;
        const char* hf_home;
        const char* xdg;
        fs::path want;
    } cases[] = {
        {"/c/hub", "/old", "/h", "/x", "/c/hub"},
        {nullptr, "/old", "/h", "/x", "/old"},
        {nullptr, nullptr, "/h", "/x", "/h/hub"},
        {nullptr, nullptr, nullptr, "/x", "/x/huggingface/hub"},
        {nullptr, nullptr, nullptr, nullptr, "/home/u/.cache/huggingface/hub"},
        {"", nullptr, "~/hf", nullptr, "/home/u/hf/hub"},  // empty counts as unset; ~ is the home folder
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("USERPROFILE", "/home/u");
        env.set("HOME", "/home/u");
        env.set("HF_HUB_CACHE", c.hub_cache);
        env.set("HUGGINGFACE_HUB_CACHE", c.legacy_cache);
        env.set("HF_HOME", c.hf_home);
        env.set("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(hub::hub_cache_root(), c.want);
    }
}

TEST(ModelSources, OneTableInOrderAndNothingElseBecomesARepository) {
    const auto sources = hub::whisper_model_sources("small");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].repo_id, "Systran/faster-whisper-small");
    EXPECT_EQ(sources[0].layout, hub::ModelLayout::ctranslate2);
    EXPECT_EQ(sources[1].repo_id, "guillaumekln/faster-whisper-small");
    EXPECT_FALSE(sources[1].fetched);
    EXPECT_EQ(sources[2].repo_id, "openai/whisper-small");
    EXPECT_EQ(sources[2].layout, hub::ModelLayout::transformers);
    for (const char* name : {"Base", "../base", "../../etc", "", "tiny/../../x"})
        EXPECT_TRUE(hub::whisper_model_sources(name).empty()) << name;

    const struct {
        std::string model;
        hub::ModelReference kind;
    } cases[] = {
        {"large-v3", hub::ModelReference::size},
        {"someone/whisper-de", hub::ModelReference::repository},
        {"Some_One/whisper.de-v2", hub::ModelReference::repository},
        {"../../etc", hub::ModelReference::invalid},
        {"someone/../etc", hub::ModelReference::invalid},
        {"someone/whisper/extra", hub::ModelReference::invalid},
        {"some--one/whisper", hub::ModelReference::invalid},
        {"-someone/whisper", hub::ModelReference::invalid},
        {"someone/whisper.git", hub::ModelReference::invalid},
        {"someone/whisper de", hub::ModelReference::invalid},
        {"someone/whisper?x=1", hub::ModelReference::invalid},
        {"someone/" + std::string(90, 'a'), hub::ModelReference::invalid},
        {"Base", hub::ModelReference::invalid},
        {"", hub::ModelReference::invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(hub::model_reference_kind(c.model), c.kind) << c.model;
    // An absolute path (in this system's form) is a folder of the user's choice.
    const std::string folder = (fs::temp_directory_path() / "models" / "whisper-de").string();
    EXPECT_EQ(hub::model_reference_kind(folder), hub::ModelReference::folder) << folder;
}

TEST(ModelSources, SizesOfEveryKnownNameAndHowTheyRead) {
    // Every known name has a size, the English-only and large variants their family's.
    for (const std::string& name : hub::known_whisper_models())
        EXPECT_TRUE(hub::whisper_model_megabytes(name)) << name;
    EXPECT_EQ(hub::whisper_model_megabytes("medium.en"), hub::whisper_model_megabytes("medium"));
    EXPECT_EQ(hub::whisper_model_megabytes("large-v3"), hub::whisper_model_megabytes("large-v2"));
    EXPECT_EQ(hub::whisper_model_megabytes("huge"), std::nullopt);
    EXPECT_EQ(hub::whisper_model_megabytes("someone/whisper-de"), std::nullopt);
    // The offered sizes grow with the model.
    int previous = 0;
    for (const hub::WhisperModelSize& s : hub::offered_whisper_models()) {
        EXPECT_GT(s.download_megabytes, previous) << s.name;
        previous = s.download_megabytes;
    }
    const std::pair<int, const char*> texts[] = {{75, "75 MB"},    {999, "999 MB"},   {1000, "1,0 GB"},
                                                 {1530, "1,5 GB"}, {1549, "1,5 GB"},  {1550, "1,6 GB"},
                                                 {3090, "3,1 GB"}, {12345, "12,3 GB"}};
    for (const auto& [mb, text] : texts) EXPECT_EQ(hub::approximate_size_text(mb), text) << mb;
}

TEST(ModelRecommendation, LargestModelThatKeepsUpAndTheStoredRecord) {
    // 0.8 x 5 s = 4 s per utterance at most.
    const struct {
        std::map<std::string, double> seconds;
        const char* recommended;
    } cases[] = {
        {{{"tiny", 0.3}, {"base", 0.6}, {"small", 1.5}, {"medium", 3.9}, {"large-v2", 6.0}}, "medium"},
        {{{"tiny", 0.5}, {"base", 1.0}, {"small", 2.5}, {"medium", 4.6}, {"large-v2", 7.0}}, "small"},
        {{{"tiny", 0.2}, {"base", 0.4}, {"small", 0.9}, {"medium", 2.0}, {"large-v2", 3.0}}, "large-v2"},
        {{{"tiny", 9.0}, {"base", 19.0}}, "tiny"},  // none keeps up: the smallest
        {{}, "tiny"},
    };
    for (const auto& c : cases) EXPECT_EQ(hub::recommend_model(c.seconds), c.recommended);

    test::ScratchDir dir("speed-record");
    const fs::path file = hub::speed_record_file(dir.path());
    EXPECT_EQ(hub::read_speed_record(file), std::nullopt);
    hub::SpeedRecord r{"small", 4, "2027-01-02T14:00:00", {{"tiny", 0.5}, {"small", 2.5}}};
    hub::write_speed_record(file, r);
    const auto back = hub::read_speed_record(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recommended, "small");
    EXPECT_EQ(back->threads, 4);
    EXPECT_EQ(back->seconds_per_utterance, r.seconds_per_utterance);
    // A damaged or foreign file counts as no record (measured again), and stays as it is.
    for (const char* text : {"{", "[]", R"({"recommended": "huge"})", R"({"recommended": 5})"}) {
        test::write_file_bytes(file, text);
        EXPECT_EQ(hub::read_speed_record(file), std::nullopt) << text;
    }
}

TEST(ModelSources, AllowListPerLayout) {
    for (const char* f : {"model.bin", "config.json", "vocabulary.json", "tokenizer.json"})
        EXPECT_TRUE(hub::is_model_file(hub::ModelLayout::ctranslate2, f)) << f;
    for (const char* f : {"model.safetensors", "config.json", "generation_config.json", "tokenizer.json"})
        EXPECT_TRUE(hub::is_model_file(hub::ModelLayout::transformers, f)) << f;
    // Other frameworks' weights and anything else of the public repositories stay on the server.
    for (const char* f :
         {"pytorch_model.bin", "tf_model.h5", "flax_model.msgpack", "README.md", "sub/model.bin"}) {
        EXPECT_FALSE(hub::is_model_file(hub::ModelLayout::ctranslate2, f)) << f;
        EXPECT_FALSE(hub::is_model_file(hub::ModelLayout::transformers, f)) << f;
    }
    EXPECT_EQ(hub::listing_layout({"README.md", "pytorch_model.bin", "model.safetensors", "config.json"}),
              hub::ModelLayout::transformers);
    EXPECT_EQ(hub::listing_layout({"model.bin", "config.json"}), hub::ModelLayout::ctranslate2);
    EXPECT_EQ(hub::listing_layout({"pytorch_model.bin", "config.json"}), std::nullopt);
}
