#pragma once
// Runs tests/hub/fake_hub.py (a local stand-in for the model hub on 127.0.0.1) for one test:
// started in the constructor, stopped in the destructor. Serves the repositories of `root`, a
// folder laid out like a hub cache (refs/main, snapshots/<rev>/), through the routes the hub's own
// client uses (revision, tree with pages, resolve), with the faults of FakeHubFaults.
#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::test {

struct FakeHubFaults {
    long cut_after = 0;                 // close the first transfer of each large file after this many bytes
    std::string corrupt;                // file name served with one byte changed
    bool no_range = false;              // ignore Range headers
    std::string endless;                // file name served as its bytes followed by zeros without end
    bool bare = false;                  // the revision route lists bare file names, as the hub's mirror does
    int page_size = 0;                  // tree route entries per page (0: all on one page)
    std::vector<std::string> statuses;  // "org/name=403": every request for the repository gets it
    std::string lie_size;               // file name listed one byte shorter than it is
    bool no_sha = false;  // the revision route leaves "sha" out (the X-Repo-Commit header names it)
};

class FakeHubServer {
public:
    FakeHubServer(const std::filesystem::path& root, const std::filesystem::path& log_file,
                  const FakeHubFaults& faults = {});
    ~FakeHubServer();
    FakeHubServer(const FakeHubServer&) = delete;
    FakeHubServer& operator=(const FakeHubServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string endpoint() const;
    int port() const { return port_; }
    // Requests so far, one "METHOD PATH RANGE" per entry.
    std::vector<std::string> requests() const;

private:
    std::filesystem::path log_;
    int pid_ = -1;
    int port_ = 0;
};

// The hub cache that scripts/assets/whisper_models.sh lays out (TALMIRONE_TEST_HUB or
// ~/.cache/talmirone-test-assets/hub), as it was at the first call.
std::filesystem::path test_hub_cache_root();

}  // namespace talmirone::test
