// The model cache's presence test and the downloader against a local stand-in for the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "hub/checksum.h"
#include "hub/downloader.h"
#include "hub/hub_client.h"
#include "hub/model_cache.h"
#include "support/fake_hub_server.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace talmirone;
using talmirone::test::FakeHubFaults;
using talmirone::test::FakeHubServer;
using talmirone::test::read_file_bytes;
using talmirone::test::ScratchDir;
using talmirone::test::write_file_bytes;

namespace {

// A small repository "Systran/faster-whisper-mini": one large file and two small ones.
fs::path make_source_repo(const fs::path& root, std::size_t model_bytes = 3'000'000) {
    const fs::path snap = root / "models--Systran--faster-whisper-mini" / "snapshots" / "r1";
    std::string model(model_bytes, '\0');
    std::mt19937 rng(7);
    for (auto& c : model) c = static_cast<char>(rng());
    write_file_bytes(snap / "model.bin", model);
    write_file_bytes(snap / "config.json", "{\"alignment_heads\": []}\n");
    write_file_bytes(snap / "vocabulary.txt", "a\nb\nc\n");
    write_file_bytes(root / "models--Systran--faster-whisper-mini" / "refs" / "main", "r1");
    return snap;
}

int count_with_range(const std::vector<std::string>& requests) {
    int n = 0;
    for (const auto& r : requests)
        if (r.find("bytes=") != std::string::npos) ++n;
    return n;
}

hub::DownloadOptions options_for(const FakeHubServer& server, const fs::path& cache) {
    hub::DownloadOptions o;
    o.endpoint = server.endpoint();
    o.cache_root = cache;
    o.stall_timeout_s = 10;
    return o;
}

void expect_same_files(const fs::path& source_snap, const fs::path& snap) {
    for (const auto& e : fs::directory_iterator(source_snap)) {
        const fs::path got = snap / e.path().filename();
        ASSERT_TRUE(fs::exists(got)) << got;
        EXPECT_EQ(read_file_bytes(got), read_file_bytes(e.path())) << got;
    }
}

}  // namespace

TEST(ModelCache, PresenceCountsAnyEntryUnderEitherPublisher) {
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
    // The size name is used unchanged.
    EXPECT_FALSE(hub::find_whisper_model_entry("Base", root));
    EXPECT_FALSE(hub::find_whisper_model_entry("large-v2", root));
}

TEST(ModelCache, LocatesTheLoadableSnapshotBySizeOrFolder) {
    ScratchDir dir("locate");
    const fs::path root = dir / "hub";
    auto make = [&](const std::string& publisher, const std::string& size, const std::string& rev, bool ref) {
        const fs::path entry = root / hub::repo_folder_name(hub::whisper_repo_id(size, publisher));
        write_file_bytes(entry / "snapshots" / rev / "model.bin", "x");
        if (ref) write_file_bytes(entry / "refs" / "main", rev + "\n");
        return entry / "snapshots" / rev;
    };
    const auto systran_base = make("Systran", "base", "abc123", true);
    make("guillaumekln", "base", "zzz", true);
    const auto second_only = make("guillaumekln", "tiny", "t1", true);
    const auto no_ref = make("Systran", "small", "only", false);
    // refs/main names a snapshot that does not exist: the one that does is taken.
    const auto stale = make("Systran", "medium", "real", false);
    write_file_bytes(root / "models--Systran--faster-whisper-medium" / "refs" / "main", "gone");
    fs::create_directories(root / "models--Systran--faster-whisper-large-v2" /
                           "snapshots");  // broken-off fetch

    const struct {
        std::string name;
        std::optional<fs::path> want;
    } cases[] = {
        {"base", systran_base},   {"tiny", second_only},      {"small", no_ref},
        {"medium", stale},        {"large-v2", std::nullopt}, {systran_base.string(), systran_base},
        {"../hub", std::nullopt}, {"", std::nullopt},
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
        env.set("USERPROFILE", nullptr);
        env.set("HOME", "/home/u");
        env.set("HF_HUB_CACHE", c.hub_cache);
        env.set("HUGGINGFACE_HUB_CACHE", c.legacy_cache);
        env.set("HF_HOME", c.hf_home);
        env.set("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(hub::hub_cache_root(), c.want);
    }
}

TEST(ModelCache, KnownNames) {
    EXPECT_TRUE(hub::is_known_whisper_model("base"));
    EXPECT_TRUE(hub::is_known_whisper_model("large-v3"));
    EXPECT_FALSE(hub::is_known_whisper_model("Base"));
    EXPECT_FALSE(hub::is_known_whisper_model("../base"));
}

TEST(Checksum, MatchesHubIdentifiers) {
    ScratchDir dir("checksum");
    write_file_bytes(dir / "f", "hello\n");
    // `git hash-object` and sha256sum of "hello\n".
    EXPECT_EQ(hub::git_blob_sha1_file(dir / "f"), "ce013625030ba8dba906f756967f9e9ca394464a");
    EXPECT_TRUE(hub::file_matches_etag(dir / "f",
                                       "5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03"));
    EXPECT_FALSE(hub::file_matches_etag(dir / "f", std::string(64, '0')));
    EXPECT_FALSE(hub::file_matches_etag(dir / "f", "nothex"));
}

TEST(Download, FetchesTheBaseModelIntoTheHubLayout) {
    const fs::path source = test::test_hub_cache_root();
    const fs::path source_snap = source / "models--Systran--faster-whisper-base" / "snapshots" / "pypi-1.0.0";
    if (!fs::exists(source_snap / "model.bin"))
        GTEST_SKIP() << "test hub not laid out (scripts/assets/whisper_models.sh)";
    ScratchDir dir("download_base");
    FakeHubServer server(source, dir / "requests.log");
    auto o = options_for(server, dir / "cache");
    std::uint64_t last_done = 0, last_total = 0;
    o.on_progress = [&](std::uint64_t d, std::uint64_t t) {
        EXPECT_GE(d, last_done);
        last_done = d;
        last_total = t;
    };
    const fs::path snap = hub::ensure_whisper_model("base", o);

    const fs::path repo = dir / "cache" / "models--Systran--faster-whisper-base";
    EXPECT_EQ(snap.parent_path(), repo / "snapshots");
    EXPECT_EQ(read_file_bytes(repo / "refs" / "main"), snap.filename().string());
    expect_same_files(source_snap, snap);
    // Snapshot entries are relative links to blobs named by the hub's identifiers.
    const fs::path model = snap / "model.bin";
    ASSERT_TRUE(fs::is_symlink(model));
    const fs::path blob = fs::canonical(model);
    EXPECT_EQ(blob.parent_path(), fs::canonical(repo / "blobs"));
    EXPECT_EQ(hub::sha256_file(blob), blob.filename().string());
    EXPECT_TRUE(fs::read_symlink(model).is_relative());
    EXPECT_GT(last_total, 0u);
    EXPECT_EQ(last_done, last_total);

    // Once complete, the cache answers without asking the hub.
    const auto before = server.requests().size();
    EXPECT_EQ(hub::ensure_whisper_model("base", o), snap);
    EXPECT_EQ(server.requests().size(), before);
}

TEST(Download, ResumesAfterACut) {
    ScratchDir dir("download_resume");
    const fs::path snap_src = make_source_repo(dir / "source");
    FakeHubServer server(
        dir / "source", dir / "requests.log",
        FakeHubFaults{.cut_after = 1'000'000, .corrupt = {}, .no_range = false, .endless = {}});
    auto o = options_for(server, dir / "cache");

    // With one attempt the cut ends the call; the partial blob stays for later.
    o.attempts_per_file = 1;
    EXPECT_THROW(hub::ensure_whisper_model("mini", o), hub::DownloadError);
    const fs::path blobs = dir / "cache" / "models--Systran--faster-whisper-mini" / "blobs";
    const std::string etag = hub::sha256_file(snap_src / "model.bin");
    ASSERT_TRUE(fs::exists(blobs / (etag + ".incomplete")));
    EXPECT_EQ(fs::file_size(blobs / (etag + ".incomplete")), 1'000'000u);
    EXPECT_FALSE(hub::locate_whisper_model("mini", dir / "cache"));

    // The next run continues from byte 1000000 instead of starting over.
    o.attempts_per_file = 5;
    const fs::path snap = hub::ensure_whisper_model("mini", o);
    expect_same_files(snap_src, snap);
    bool resumed = false;
    for (const auto& r : server.requests()) resumed |= r.find("bytes=1000000-") != std::string::npos;
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(fs::exists(blobs / (etag + ".incomplete")));
}

TEST(Download, ConcurrentFetchesOfOneModelShareOneTransfer) {
    // A call start's service build and the start-up load can ask for the same missing model at
    // once; they must not write the same partial file side by side.
    ScratchDir dir("download_concurrent");
    const fs::path snap_src = make_source_repo(dir / "source", 20'000'000);
    FakeHubServer server(dir / "source", dir / "requests.log");
    const auto o = options_for(server, dir / "cache");
    std::vector<fs::path> snaps(3);
    std::vector<std::string> errors(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < snaps.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                snaps[i] = hub::ensure_whisper_model("mini", o);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < snaps.size(); ++i) {
        EXPECT_EQ(errors[i], "") << "fetch " << i;
        EXPECT_EQ(snaps[i], snaps[0]);
    }
    expect_same_files(snap_src, snaps[0]);
    int model_transfers = 0;
    for (const auto& r : server.requests())
        model_transfers += r.rfind("GET /cdn/", 0) == 0 && r.find("model.bin") != std::string::npos;
    EXPECT_EQ(model_transfers, 1);
}

TEST(Download, RestartsWhenTheServerIgnoresTheRange) {
    ScratchDir dir("download_norange");
    const fs::path snap_src = make_source_repo(dir / "source");
    FakeHubServer server(dir / "source", dir / "requests.log",
                         FakeHubFaults{.cut_after = 700'000, .corrupt = {}, .no_range = true, .endless = {}});
    auto o = options_for(server, dir / "cache");
    const fs::path snap = hub::ensure_whisper_model("mini", o);
    expect_same_files(snap_src, snap);
    EXPECT_GE(count_with_range(server.requests()), 1);
}

TEST(Download, CutsOffAnAnswerLongerThanTheListedSize) {
    // Large (redirected) and small files alike: no byte beyond the listed size reaches the disk,
    // and what was written is removed rather than resumed later.
    for (const std::string name : {"model.bin", "vocabulary.txt"}) {
        ScratchDir dir("download_endless");
        make_source_repo(dir / "source", 1'500'000);
        FakeHubFaults faults;
        faults.endless = name;
        FakeHubServer server(dir / "source", dir / "requests.log", faults);
        auto o = options_for(server, dir / "cache");
        try {
            hub::ensure_whisper_model("mini", o);
            ADD_FAILURE() << name << ": an endless answer was taken";
        } catch (const hub::DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find("more than the file's"), std::string::npos) << e.what();
            EXPECT_NE(e.user_message().find("mehr Daten"), std::string::npos) << e.user_message();
        }
        const fs::path blobs = dir / "cache" / "models--Systran--faster-whisper-mini" / "blobs";
        for (const auto& e : fs::directory_iterator(blobs))
            EXPECT_NE(e.path().extension(), ".incomplete") << name << ": partial file left: " << e.path();
        EXPECT_FALSE(hub::locate_whisper_model("mini", dir / "cache"));
    }
}

TEST(Downloader, FileDownloadStopsAtItsCapAndRemovesThePart) {
    ScratchDir dir("downloader_cap");
    make_source_repo(dir / "source", 1'500'000);
    FakeHubFaults faults;
    faults.endless = "model.bin";
    FakeHubServer server(dir / "source", dir / "requests.log", faults);
    const std::string url = server.endpoint() + "/cdn/Systran/faster-whisper-mini/model.bin";
    const fs::path file = dir / "out.bin";
    try {
        hub::download_file(url, file, 4'000'000);
        ADD_FAILURE() << "an endless answer was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("longer than 4000000 bytes"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(file));

    // Within the cap the file arrives whole; an error status leaves nothing behind.
    const std::string small = server.endpoint() + "/Systran/faster-whisper-mini/resolve/main/vocabulary.txt";
    hub::download_file(small, file, 1024);
    EXPECT_EQ(read_file_bytes(file), "a\nb\nc\n");
    EXPECT_THROW(hub::download_file(server.endpoint() + "/Systran/faster-whisper-mini/resolve/main/absent",
                                    file, 1024),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(file));
}

TEST(Download, RejectsAWrongChecksum) {
    ScratchDir dir("download_corrupt");
    make_source_repo(dir / "source");
    FakeHubServer server(
        dir / "source", dir / "requests.log",
        FakeHubFaults{.cut_after = 0, .corrupt = "model.bin", .no_range = false, .endless = {}});
    auto o = options_for(server, dir / "cache");
    try {
        hub::ensure_whisper_model("mini", o);
        FAIL() << "a corrupt file was accepted";
    } catch (const hub::DownloadError& e) {
        EXPECT_NE(e.user_message().find("Prüfsumme"), std::string::npos) << e.user_message();
        EXPECT_NE(e.user_message().find("starten Sie Talmirone dann erneut"), std::string::npos);
    }
    const fs::path repo = dir / "cache" / "models--Systran--faster-whisper-mini";
    EXPECT_FALSE(fs::exists(repo / "refs" / "main"));
    for (const auto& e : fs::directory_iterator(repo / "blobs"))
        EXPECT_EQ(e.path().filename().string().size(), 40u)
            << "only the small, correct files stay: " << e.path();
    EXPECT_FALSE(hub::locate_whisper_model("mini", dir / "cache"));
}

TEST(Download, ReportsAnUnknownModelAndAnUnreachableHub) {
    ScratchDir dir("download_errors");
    make_source_repo(dir / "source");
    {
        FakeHubServer server(dir / "source", dir / "requests.log");
        auto o = options_for(server, dir / "cache");
        try {
            hub::ensure_whisper_model("huge", o);
            FAIL();
        } catch (const hub::DownloadError& e) {
            EXPECT_NE(e.user_message().find("nicht gefunden"), std::string::npos) << e.user_message();
        }
    }
    hub::DownloadOptions o;
    o.endpoint = "http://127.0.0.1:9";  // discard port: nothing listens
    o.cache_root = dir / "cache";
    EXPECT_THROW(hub::ensure_whisper_model("mini", o), hub::DownloadError);
}

TEST(Download, GoesThroughTheProxyFromTheEnvironment) {
    ScratchDir dir("download_proxy");
    const fs::path snap_src = make_source_repo(dir / "source", 200'000);
    FakeHubServer proxy(dir / "source", dir / "requests.log");
    // The hub's name does not resolve; only the proxy can reach it.
    setenv("http_proxy", proxy.endpoint().c_str(), 1);
    hub::DownloadOptions o;
    o.endpoint = "http://models.invalid";
    o.cache_root = dir / "cache";
    const fs::path snap = hub::ensure_whisper_model("mini", o);
    unsetenv("http_proxy");
    expect_same_files(snap_src, snap);
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(
        proxy.requests()[0].rfind("GET http://models.invalid/api/models/Systran/faster-whisper-mini/", 0), 0u)
        << proxy.requests()[0];
}

TEST(Download, EndpointAndProgressText) {
    setenv("HF_ENDPOINT", "http://127.0.0.1:1234/", 1);
    EXPECT_EQ(hub::default_endpoint(), "http://127.0.0.1:1234");
    unsetenv("HF_ENDPOINT");
    EXPECT_EQ(hub::default_endpoint(), "https://huggingface.co");
    EXPECT_EQ(hub::format_progress(12'340'000, 145'000'000), "12.3 MB von 145.0 MB");
    EXPECT_EQ(hub::format_progress(500'000, 0), "0.5 MB");
}
