#pragma once
// Fetching a model repository from the model hub into the local hub cache, laid out as the hub's
// own client lays it out: blobs/<etag>, snapshots/<commit>/<file> pointing at the blob (relative
// symbolic link, or a copy where links cannot be made) and refs/<revision> holding the commit. A
// folder the hub's Python client wrote is used as it is, and the other way round.
//
// Only the files of the model's layout are fetched (model_sources.h), each bounded by the size the
// listing gives and checked against its sha256 or git blob id before it counts as present; a file
// that fails is deleted. A broken-off transfer leaves blobs/<etag>.incomplete behind and the next
// attempt (in the same call or in a later run) resumes it with a byte range. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy) as libcurl reads them.
//
// Blocking; call it from a background thread. Progress callbacks run on the calling thread. One
// fetch runs at a time in the process: a second caller waits, and a second ensure_whisper_model of
// the same model then takes the snapshot the first one fetched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "hub/download/download_error.h"

namespace talmirone::hub {

// HF_ENDPOINT when set (without a trailing slash), else the public hub.
std::string default_endpoint();

struct DownloadOptions {
    std::string endpoint;              // empty: default_endpoint()
    std::filesystem::path cache_root;  // empty: hub_cache_root()
    std::string revision = "main";
    int attempts_per_file = 5;  // each attempt after the first resumes where the last stopped
    long connect_timeout_s = 20;
    long stall_timeout_s = 60;  // a transfer below 1 byte/s for this long counts as cut
    // Bytes done and total bytes of the model's files (total 0 before the listing is known).
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
    // The repository now being tried (a source that refuses moves on to the next one).
    std::function<void(const std::string& repo_id)> on_source;
};

// Fetches the model files of the repository's revision; gives the snapshot folder. Throws
// DownloadError (an invalid repository id never reaches an address: not_found).
std::filesystem::path download_repo(const std::string& repo_id, const DownloadOptions& options = {});

// The loadable model folder for a configured model, fetched when the cache has none. `model` is a
// size name (its sources in order: a refused or missing repository moves on to the next, any other
// failure stops there), a repository id, or a local folder holding a model of either layout.
// Throws DownloadError.
std::filesystem::path ensure_whisper_model(const std::string& model, const DownloadOptions& options = {});

// "12.3 MB von 145.0 MB" (decimal megabytes, one decimal); without a total just "12.3 MB".
std::string format_progress(std::uint64_t done, std::uint64_t total);

// The progress line of one fetch with its rate and the time left:
// "12.3 MB von 145.0 MB · 4.1 MB/s · noch etwa 33 s". The rate counts the bytes since the first
// update (bytes of a resumed file that were already on the disk do not make it look faster); the
// rate and the time left appear once a second has passed. One thread at a time.
class TransferMeter {
public:
    std::string update(std::uint64_t done, std::uint64_t total);
    // The same with the time since the first update given (tests).
    std::string update_at(std::uint64_t done, std::uint64_t total, double seconds);

private:
    bool started_ = false;
    std::uint64_t first_done_ = 0;
    std::int64_t start_ms_ = 0;
};

}  // namespace talmirone::hub
