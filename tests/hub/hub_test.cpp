// The model cache's presence test, the sources table and the downloader against a local stand-in for
// the hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "hub/download/checksum.h"
#include "hub/download/downloader.h"
#include "hub/download/hub_client.h"
#include "hub/models/model_cache.h"
#include "hub/models/model_sources.h"
#include "hub/download/repo_listing.h"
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

// A small repository "Systran/faster-whisper-tiny": one large file and two small ones.
fs::path make_source_repo(const fs::path& root, std::size_t model_bytes = 3'000'000) {
    const fs::path snap = root / "models--Systran--faster-whisper-tiny" / "snapshots" / "r1";
    std::string model(model_bytes, '\0');
    std::mt19937 rng(7);
    for (auto& c : model) c = static_cast<char>(rng());
    write_file_bytes(snap / "model.bin", model);
    write_file_bytes(snap / "config.json", "{\"alignment_heads\": []}\n");
    write_file_bytes(snap / "vocabulary.txt", "a\nb\nc\n");
    write_file_bytes(root / "models--Systran--faster-whisper-tiny" / "refs" / "main", "r1");
    return snap;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// "openai/whisper-tiny" in the transformers layout, with the other frameworks' weights and files a
// public repository also carries beside the model.
fs::path make_checkpoint_repo(const fs::path& root) {
    const fs::path entry = root / "models--openai--whisper-tiny";
    const fs::path snap = entry / "snapshots" / "c1";
    write_file_bytes(snap / "model.safetensors", random_bytes(2'500'000, 1));
    write_file_bytes(snap / "config.json", "{\"d_model\": 384}\n");
    write_file_bytes(snap / "generation_config.json", "{\"suppress_tokens\": []}\n");
    write_file_bytes(snap / "tokenizer.json", "{\"model\": {}}\n");
    write_file_bytes(snap / "preprocessor_config.json", "{\"feature_size\": 80}\n");
    write_file_bytes(snap / "pytorch_model.bin", random_bytes(1'200'000, 2));
    write_file_bytes(snap / "tf_model.h5", random_bytes(300, 3));
    write_file_bytes(snap / "README.md", "# tiny\n");
    write_file_bytes(snap / "flax" / "flax_model.msgpack", random_bytes(300, 4));
    write_file_bytes(entry / "refs" / "main", "c1");
    return snap;
}

// The commit the fake hub gives revision "c1" (sha1 of its name).
const std::string kCheckpointCommit = "2f22765d04931a078909145ca628d2264c852d7d";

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

FakeHubFaults faults_with(const std::function<void(FakeHubFaults&)>& set) {
    FakeHubFaults f;
    set(f);
    return f;
}

void expect_same_files(const fs::path& source_snap, const fs::path& snap) {
    for (const auto& e : fs::directory_iterator(source_snap)) {
        const fs::path got = snap / e.path().filename();
        ASSERT_TRUE(fs::exists(got)) << got;
        EXPECT_EQ(read_file_bytes(got), read_file_bytes(e.path())) << got;
    }
}

}  // namespace

TEST(RepoListing, LinkHeaderAndFileNames) {
    EXPECT_EQ(hub::next_page_link("<https://h/api/x?cursor=a>; rel=\"next\""), "https://h/api/x?cursor=a");
    EXPECT_EQ(hub::next_page_link("<https://h/p>; rel=\"prev\", <https://h/n>; rel=\"next\""), "https://h/n");
    EXPECT_EQ(hub::next_page_link("<https://h/p>; rel=\"prev\""), "");
    EXPECT_EQ(hub::next_page_link("<https://h/p"), "");
    EXPECT_EQ(hub::next_page_link(""), "");
    for (const char* ok : {"model.bin", "sub/config.json"}) EXPECT_TRUE(hub::safe_relative_name(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "a\\b", "C:x", "./x"})
        EXPECT_FALSE(hub::safe_relative_name(bad)) << bad;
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
    FakeHubServer server(dir / "source", dir / "requests.log",
                         faults_with([](FakeHubFaults& f) { f.cut_after = 1'000'000; }));
    auto o = options_for(server, dir / "cache");

    // With one attempt the cut ends the call; the partial blob stays for later.
    o.attempts_per_file = 1;
    EXPECT_THROW(hub::ensure_whisper_model("tiny", o), hub::DownloadError);
    const fs::path blobs = dir / "cache" / "models--Systran--faster-whisper-tiny" / "blobs";
    const std::string etag = hub::sha256_file(snap_src / "model.bin");
    ASSERT_TRUE(fs::exists(blobs / (etag + ".incomplete")));
    EXPECT_EQ(fs::file_size(blobs / (etag + ".incomplete")), 1'000'000u);
    EXPECT_FALSE(hub::locate_whisper_model("tiny", dir / "cache"));

    // The next run continues from byte 1000000 instead of starting over.
    o.attempts_per_file = 5;
    const fs::path snap = hub::ensure_whisper_model("tiny", o);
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
                snaps[i] = hub::ensure_whisper_model("tiny", o);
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
    FakeHubServer server(dir / "source", dir / "requests.log", faults_with([](FakeHubFaults& f) {
                             f.cut_after = 700'000;
                             f.no_range = true;
                         }));
    auto o = options_for(server, dir / "cache");
    const fs::path snap = hub::ensure_whisper_model("tiny", o);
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
            hub::ensure_whisper_model("tiny", o);
            ADD_FAILURE() << name << ": an endless answer was taken";
        } catch (const hub::DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find("more than the file's"), std::string::npos) << e.what();
            EXPECT_NE(e.user_message().find("mehr Daten"), std::string::npos) << e.user_message();
        }
        const fs::path blobs = dir / "cache" / "models--Systran--faster-whisper-tiny" / "blobs";
        for (const auto& e : fs::directory_iterator(blobs))
            EXPECT_NE(e.path().extension(), ".incomplete") << name << ": partial file left: " << e.path();
        EXPECT_FALSE(hub::locate_whisper_model("tiny", dir / "cache"));
    }
}

TEST(Downloader, FileDownloadStopsAtItsCapAndRemovesThePart) {
    ScratchDir dir("downloader_cap");
    make_source_repo(dir / "source", 1'500'000);
    FakeHubFaults faults;
    faults.endless = "model.bin";
    FakeHubServer server(dir / "source", dir / "requests.log", faults);
    const std::string url = server.endpoint() + "/cdn/Systran/faster-whisper-tiny/model.bin";
    const fs::path file = dir / "out.bin";
    try {
        hub::download_file(url, file, 4'000'000);
        ADD_FAILURE() << "an endless answer was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("longer than 4000000 bytes"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(file));

    // Within the cap the file arrives whole; an error status leaves nothing behind.
    const std::string small = server.endpoint() + "/Systran/faster-whisper-tiny/resolve/main/vocabulary.txt";
    hub::download_file(small, file, 1024);
    EXPECT_EQ(read_file_bytes(file), "a\nb\nc\n");
    EXPECT_THROW(hub::download_file(server.endpoint() + "/Systran/faster-whisper-tiny/resolve/main/absent",
                                    file, 1024),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(file));
}

TEST(Download, RejectsAWrongChecksum) {
    ScratchDir dir("download_corrupt");
    make_source_repo(dir / "source");
    FakeHubServer server(dir / "source", dir / "requests.log",
                         faults_with([](FakeHubFaults& f) { f.corrupt = "model.bin"; }));
    auto o = options_for(server, dir / "cache");
    try {
        hub::ensure_whisper_model("tiny", o);
        FAIL() << "a corrupt file was accepted";
    } catch (const hub::DownloadError& e) {
        EXPECT_EQ(e.kind(), hub::FailureKind::integrity);
        EXPECT_NE(e.user_message().find("Prüfsumme"), std::string::npos) << e.user_message();
    }
    const fs::path repo = dir / "cache" / "models--Systran--faster-whisper-tiny";
    EXPECT_FALSE(fs::exists(repo / "refs" / "main"));
    for (const auto& e : fs::directory_iterator(repo / "blobs"))
        EXPECT_EQ(e.path().filename().string().size(), 40u)
            << "only the small, correct files stay: " << e.path();
    EXPECT_FALSE(hub::locate_whisper_model("tiny", dir / "cache"));
}

TEST(Download, ABareMirrorThatRefusesTheConversionGivesTheCheckpoint) {
    // As the hub's mirror answers: the conversion's repository refused (403), the revision route
    // with bare file names, the tree route paged.
    ScratchDir dir("download_mirror");
    make_source_repo(dir / "source");
    const fs::path snap_src = make_checkpoint_repo(dir / "source");
    FakeHubServer server(dir / "source", dir / "requests.log", faults_with([](FakeHubFaults& f) {
                             f.bare = true;
                             f.page_size = 3;
                             f.statuses = {"Systran/faster-whisper-tiny=403"};
                         }));
    auto o = options_for(server, dir / "cache");
    std::vector<std::string> sources;
    o.on_source = [&](const std::string& repo) { sources.push_back(repo); };
    std::uint64_t last_done = 0, last_total = 0;
    o.on_progress = [&](std::uint64_t d, std::uint64_t t) {
        last_done = d;
        last_total = t;
    };
    const fs::path snap = hub::ensure_whisper_model("tiny", o);
    EXPECT_EQ(sources, (std::vector<std::string>{"Systran/faster-whisper-tiny", "openai/whisper-tiny"}));

    // The hub client's own layout: refs/main holds the commit, the snapshot is named by it, every
    // entry is a relative link to a blob named by the file's sha256 or git blob id.
    const fs::path repo = dir / "cache" / "models--openai--whisper-tiny";
    EXPECT_EQ(read_file_bytes(repo / "refs" / "main"), kCheckpointCommit);
    EXPECT_EQ(snap, repo / "snapshots" / kCheckpointCommit);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(snap)) {
        names.push_back(e.path().filename().string());
        ASSERT_TRUE(fs::is_symlink(e.path())) << e.path();
        const fs::path target = fs::read_symlink(e.path());
        EXPECT_EQ(target.parent_path(), fs::path("../../blobs")) << target;
        EXPECT_TRUE(hub::file_matches_etag(e.path(), target.filename().string())) << e.path();
        EXPECT_EQ(read_file_bytes(e.path()), read_file_bytes(snap_src / e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "generation_config.json", "model.safetensors",
                                               "preprocessor_config.json", "tokenizer.json"}));
    EXPECT_EQ(hub::folder_layout(snap), hub::ModelLayout::transformers);
    EXPECT_EQ(last_total, 2'500'000u + fs::file_size(snap_src / "config.json") +
                              fs::file_size(snap_src / "generation_config.json") +
                              fs::file_size(snap_src / "tokenizer.json") +
                              fs::file_size(snap_src / "preprocessor_config.json"));
    EXPECT_EQ(last_done, last_total);

    // Every page was read, and nothing outside the allow-list was asked for.
    int pages = 0;
    for (const auto& r : server.requests()) {
        pages += r.find("/tree/") != std::string::npos;
        for (const char* other : {"pytorch_model.bin", "tf_model.h5", "README.md", "flax"})
            EXPECT_EQ(r.find(other), std::string::npos) << r;
    }
    EXPECT_EQ(pages, 3);  // 9 files, 3 per page
}

TEST(Download, EachFailureHasItsKindAndOnlyARefusalOrAbsenceMovesOn) {
    ScratchDir dir("download_kinds");
    make_source_repo(dir / "source");
    make_checkpoint_repo(dir / "source");
    const struct {
        std::vector<std::string> statuses;
        std::optional<hub::FailureKind> kind;  // nothing: the checkpoint arrives
        bool second_source_asked;
    } cases[] = {
        {{"Systran/faster-whisper-tiny=401"}, std::nullopt, true},
        {{"Systran/faster-whisper-tiny=404"}, std::nullopt, true},
        {{"Systran/faster-whisper-tiny=403", "openai/whisper-tiny=403"}, hub::FailureKind::refused, true},
        {{"Systran/faster-whisper-tiny=404", "openai/whisper-tiny=404"}, hub::FailureKind::not_found, true},
        {{"Systran/faster-whisper-tiny=403", "openai/whisper-tiny=404"}, hub::FailureKind::refused, true},
        {{"Systran/faster-whisper-tiny=500"}, hub::FailureKind::server, false},
        {{"Systran/faster-whisper-tiny=403", "openai/whisper-tiny=503"}, hub::FailureKind::server, true},
    };
    for (const auto& c : cases) {
        const std::string label = c.statuses.front() + (c.statuses.size() > 1 ? " " + c.statuses.back() : "");
        ScratchDir cache("download_kinds_cache");
        FakeHubServer server(dir / "source", cache / "requests.log",
                             faults_with([&](FakeHubFaults& f) { f.statuses = c.statuses; }));
        auto o = options_for(server, cache / "hub");
        try {
            const fs::path snap = hub::ensure_whisper_model("tiny", o);
            EXPECT_FALSE(c.kind) << label << ": no error";
            EXPECT_EQ(snap.parent_path().parent_path().filename(), "models--openai--whisper-tiny") << label;
        } catch (const hub::DownloadError& e) {
            ASSERT_TRUE(c.kind) << label << ": " << e.what();
            EXPECT_EQ(e.kind(), *c.kind) << label << ": " << e.what();
            EXPECT_NE(e.user_message().find(hub::failure_advice(*c.kind)), std::string::npos) << label;
            if (c.kind == hub::FailureKind::refused) {
                // Both repositories are named, and the text does not blame the connection.
                EXPECT_NE(e.user_message().find("Systran/faster-whisper-tiny"), std::string::npos);
                EXPECT_NE(e.user_message().find("openai/whisper-tiny"), std::string::npos);
                EXPECT_NE(e.user_message().find("lehnt das Modell ab"), std::string::npos);
                EXPECT_EQ(e.user_message().find("Bitte prüfen Sie die Internetverbindung"),
                          std::string::npos);
            }
        }
        bool asked = false;
        for (const auto& r : server.requests()) asked |= r.find("openai") != std::string::npos;
        EXPECT_EQ(asked, c.second_source_asked) << label;
    }

    hub::DownloadOptions o;
    o.endpoint = "http://127.0.0.1:9";  // discard port: nothing listens
    o.cache_root = dir / "cache";
    try {
        hub::ensure_whisper_model("tiny", o);
        ADD_FAILURE() << "no hub, yet no error";
    } catch (const hub::DownloadError& e) {
        EXPECT_EQ(e.kind(), hub::FailureKind::unreachable) << e.what();
    }
    // A name that is no size, repository or folder never reaches an address.
    for (const char* bad : {"huge", "../../etc", "tiny/../../etc"}) {
        try {
            hub::ensure_whisper_model(bad, o);
            ADD_FAILURE() << bad;
        } catch (const hub::DownloadError& e) {
            EXPECT_EQ(e.kind(), hub::FailureKind::not_found) << bad;
            EXPECT_EQ(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        }
    }
}

TEST(Download, ALyingSizeIsRefusedAndLeavesNothingBehind) {
    for (const std::string name : {"model.bin", "config.json"}) {
        ScratchDir dir("download_lying_size");
        make_source_repo(dir / "source");
        FakeHubServer server(dir / "source", dir / "requests.log",
                             faults_with([&](FakeHubFaults& f) { f.lie_size = name; }));
        auto o = options_for(server, dir / "cache");
        try {
            hub::ensure_whisper_model("tiny", o);
            ADD_FAILURE() << name << ": a file longer than listed was taken";
        } catch (const hub::DownloadError& e) {
            EXPECT_EQ(e.kind(), hub::FailureKind::integrity) << name << ": " << e.what();
        }
        const fs::path repo = dir / "cache" / "models--Systran--faster-whisper-tiny";
        EXPECT_FALSE(fs::exists(repo / "refs")) << name;
        EXPECT_FALSE(fs::exists(repo / "snapshots")) << name;
        for (const auto& e : fs::directory_iterator(repo / "blobs"))
            EXPECT_TRUE(hub::file_matches_etag(e.path(), e.path().filename().string()))
                << name << ": left behind: " << e.path();
    }
}

TEST(Download, TakesTheCommitFromTheHeaderWhenTheRevisionAnswerHasNone) {
    ScratchDir dir("download_commit_header");
    make_checkpoint_repo(dir / "source");
    FakeHubServer server(dir / "source", dir / "requests.log", faults_with([](FakeHubFaults& f) {
                             f.no_sha = true;
                             f.bare = true;
                         }));
    const fs::path snap = hub::download_repo("openai/whisper-tiny", options_for(server, dir / "cache"));
    EXPECT_EQ(snap.filename(), kCheckpointCommit);
}

TEST(ModelCache, AFolderThePythonClientWroteIsUsedAsItIs) {
    // Its layout: blobs named by content id, snapshot entries as relative links, refs/main with the
    // bare commit. Nothing is asked of any server.
    ScratchDir dir("python_layout");
    const fs::path repo = dir / "hub" / "models--openai--whisper-base";
    const std::string commit(40, 'e');
    const std::vector<std::pair<std::string, std::string>> files{
        {"model.safetensors", random_bytes(2'000, 5)}, {"config.json", "{}"}, {"tokenizer.json", "{}"}};
    for (const auto& [name, bytes] : files) {
        write_file_bytes(dir / "tmp", bytes);
        const std::string etag = name == "model.safetensors" ? hub::sha256_file(dir / "tmp")
                                                             : hub::git_blob_sha1_file(dir / "tmp");
        write_file_bytes(repo / "blobs" / etag, bytes);
        fs::create_directories(repo / "snapshots" / commit);
        fs::create_symlink(fs::path("../../blobs") / etag, repo / "snapshots" / commit / name);
    }
    write_file_bytes(repo / "refs" / "main", commit);
    hub::DownloadOptions o;
    o.endpoint = "http://127.0.0.1:9";
    o.cache_root = dir / "hub";
    EXPECT_EQ(hub::ensure_whisper_model("base", o), repo / "snapshots" / commit);
}

TEST(Download, ProgressLine) {
    hub::TransferMeter meter;
    EXPECT_EQ(meter.update_at(10'000'000, 150'000'000, 0.0), "10.0 MB von 150.0 MB");
    // 20 MB in 5 s: 4 MB/s, 120 MB left: 30 s.
    EXPECT_EQ(meter.update_at(30'000'000, 150'000'000, 5.0),
              "30.0 MB von 150.0 MB · 4.0 MB/s · noch etwa 30 s");
    EXPECT_EQ(meter.update_at(50'000'000, 3'100'000'000, 10.0),
              "50.0 MB von 3100.0 MB · 4.0 MB/s · noch etwa 13 min");
    EXPECT_EQ(meter.update_at(150'000'000, 150'000'000, 35.0), "150.0 MB von 150.0 MB · 4.0 MB/s");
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
    const fs::path snap = hub::ensure_whisper_model("tiny", o);
    unsetenv("http_proxy");
    expect_same_files(snap_src, snap);
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(
        proxy.requests()[0].rfind("GET http://models.invalid/api/models/Systran/faster-whisper-tiny/", 0), 0u)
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
