#pragma once
// Fetching a model repository from the model hub into the local hub cache, laid out as the hub's
// own client lays it out: blobs/<etag>, snapshots/<commit>/<file> pointing at the blob (relative
// symbolic link, or a copy where links cannot be made) and refs/<revision> holding the commit.
//
// A broken-off transfer leaves blobs/<etag>.incomplete behind and the next attempt (in the same call
// or in a later run) resumes it with a byte range. Every file is checked against the hub's checksum
// (sha256 for large files, git blob id for small ones) before it counts as present; a file that
// fails the check is deleted and the download reports an error. Proxies come from the environment
// (http_proxy, https_proxy, no_proxy) as libcurl reads them.
//
// Blocking; call it from a background thread. Progress callbacks run on the calling thread. One
// fetch runs at a time in the process: a second caller waits, and a second ensure_whisper_model of
// the same model then takes the snapshot the first one fetched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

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
    // Bytes done and total bytes of the whole repository (total 0 when the hub did not say).
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
};

// A failed download. what() is an English technical text; user_message() is the German text for
// the user that says what to do.
class DownloadError : public std::runtime_error {
public:
    DownloadError(const std::string& technical, std::string user_message)
        : std::runtime_error(technical), user_message_(std::move(user_message)) {}
    const std::string& user_message() const { return user_message_; }

private:
    std::string user_message_;
};

// Fetches every file of the repository's revision; gives the snapshot folder. Throws DownloadError.
std::filesystem::path download_repo(const std::string& repo_id, const DownloadOptions& options = {});

// The Whisper model's loadable snapshot in the cache (locate_whisper_model), fetched from the
// first publisher when there is none. Throws DownloadError.
std::filesystem::path ensure_whisper_model(const std::string& size, const DownloadOptions& options = {});

// "12.3 MB von 145.0 MB" (decimal megabytes, one decimal); without a total just "12.3 MB".
std::string format_progress(std::uint64_t done, std::uint64_t total);

}  // namespace talmirone::hub
