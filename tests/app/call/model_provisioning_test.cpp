// The start-up presence test and the model loader look in the same cache, wherever the hub
// variables put it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/call/model_provisioning.h"
#include "hub/models/model_cache.h"
#include "support/fake_hub_server.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace talmirone;

TEST(ModelProvisioning, PresenceTestAndLoaderAgreeWhenHfHomeNamesTheCache) {
    const fs::path assets = test::test_hub_cache_root() / "models--openai--whisper-base";
    ASSERT_TRUE(fs::exists(assets)) << "test assets missing: " << assets;
    test::ScratchDir dir("hf_home");
    // The home folder's cache is empty; HF_HOME's holds the model; no hub is reachable.
    fs::create_directories(dir / "home" / ".cache" / "huggingface" / "hub");
    fs::create_directories(dir / "hf" / "hub");
    fs::create_directory_symlink(assets, dir / "hf" / "hub" / "models--openai--whisper-base");
    test::ScopedEnv env;
    env.set("HOME", (dir / "home").string());
    env.set("USERPROFILE", (dir / "home").string());
    env.set("HF_HUB_CACHE", nullptr);
    env.set("HUGGINGFACE_HUB_CACHE", nullptr);
    env.set("XDG_CACHE_HOME", nullptr);
    env.set("HF_HOME", (dir / "hf").string());
    env.set("HF_ENDPOINT", "http://127.0.0.1:9");

    EXPECT_EQ(hub::hub_cache_root(), dir / "hf" / "hub");
    EXPECT_TRUE(check_whisper_model_exists("base"));
    std::shared_ptr<const whisper::WhisperModel> model;
    EXPECT_NO_THROW(model = fetch_and_load_whisper_model("base"));
    EXPECT_TRUE(model);
    EXPECT_NO_THROW(load_whisper_model_by_name("base"));

    // A model in neither place: both say so, and the loader's message names the cache it looked in.
    EXPECT_FALSE(check_whisper_model_exists("tiny"));
    try {
        load_whisper_model_by_name("tiny");
        ADD_FAILURE() << "tiny loaded";
    } catch (const ServiceError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "hf" / "hub").string()), std::string::npos) << e.what();
    }
}
