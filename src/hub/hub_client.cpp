#include "hub/hub_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "hub/checksum.h"
#include "hub/downloader.h"
#include "hub/model_cache.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::hub {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";

// A file whose size the listing does not give is still cut off somewhere: beyond any model's size.
constexpr std::uint64_t kUnlistedFileCap = 8ull << 30;

bool is_hex(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A repository file name from the hub is used as a path below the snapshot: it must stay inside.
bool safe_relative_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        return false;
    for (const auto& part : fs::path(name))
        if (part == ".." || part == "." || part.empty()) return false;
    return true;
}

std::string user_text(const std::string& repo_id, const std::string& detail) {
    return "Das Sprachmodell '" + repo_id + "' konnte nicht heruntergeladen werden:\n" + detail +
           "\n\nBitte prüfen Sie die Internetverbindung (und gegebenenfalls den Proxy in http_proxy/"
           "https_proxy) und den freien Speicherplatz, und starten Sie Talmirone dann erneut. Ein "
           "abgebrochener Download wird an der Stelle fortgesetzt, an der er stehen geblieben ist.";
}

RequestOptions request_options(const DownloadOptions& o) {
    RequestOptions r;
    r.connect_timeout_s = o.connect_timeout_s;
    r.stall_timeout_s = o.stall_timeout_s;
    return r;
}

struct RepoFile {
    std::string name;
    std::string etag;  // sha256 (LFS) or git blob id
    std::uint64_t size = 0;
    bool size_known = false;  // the listing gave the size: no byte beyond it is taken
};

struct RepoListing {
    std::string commit;
    std::vector<RepoFile> files;
};

RepoListing fetch_listing(const std::string& endpoint, const std::string& repo_id, const DownloadOptions& o) {
    std::string body;
    const std::string url = endpoint + "/api/models/" + repo_id + "/revision/" + o.revision + "?blobs=true";
    RequestOptions request = request_options(o);
    request.total_timeout_s = 120;
    const TransferResult r = fetch_text(url, request, body);  // a listing is never larger than its cap
    if (r.too_long)
        throw DownloadError("listing " + url + ": " + r.error,
                            user_text(repo_id, "Der Modell-Server hat eine unerwartete Antwort geschickt."));
    if (!r.error.empty())
        throw DownloadError("listing " + url + ": " + r.error,
                            user_text(repo_id, "Keine Verbindung zum Modell-Server (" + r.error + ")."));
    const long status = r.status;
    if (status == 401 || status == 404)
        throw DownloadError("listing " + url + ": HTTP " + std::to_string(status),
                            user_text(repo_id, "Das Modell wurde auf dem Server nicht gefunden (HTTP " +
                                                   std::to_string(status) +
                                                   "). Bitte wählen Sie in den "
                                                   "Settings ein anderes Modell."));
    if (status != 200)
        throw DownloadError(
            "listing " + url + ": HTTP " + std::to_string(status),
            user_text(repo_id, "Der Modell-Server antwortet mit HTTP " + std::to_string(status) + "."));
    RepoListing listing;
    try {
        const auto j = nlohmann::json::parse(body);
        listing.commit = ascii_lower(j.at("sha").get<std::string>());
        for (const auto& s : j.at("siblings")) {
            RepoFile f;
            f.name = s.at("rfilename").get<std::string>();
            if (s.contains("lfs") && s["lfs"].is_object()) {
                f.etag = ascii_lower(s["lfs"].at("sha256").get<std::string>());
                const auto& lfs = s["lfs"];
                f.size_known = lfs.contains("size") || s.contains("size");
                f.size = lfs.value("size", s.value("size", std::uint64_t{0}));
            } else {
                f.etag = ascii_lower(s.at("blobId").get<std::string>());
                f.size_known = s.contains("size");
                f.size = s.value("size", std::uint64_t{0});
            }
            listing.files.push_back(std::move(f));
        }
    } catch (const nlohmann::json::exception& e) {
        throw DownloadError(std::string("listing ") + url + ": unexpected answer: " + e.what(),
                            user_text(repo_id, "Der Modell-Server hat eine unerwartete Antwort geschickt."));
    }
    if (!is_hex(listing.commit))
        throw DownloadError("listing " + url + ": bad commit id",
                            user_text(repo_id, "Der Modell-Server hat eine unerwartete Antwort geschickt."));
    for (const auto& f : listing.files) {
        if (!safe_relative_name(f.name) || !is_hex(f.etag) || (f.etag.size() != 40 && f.etag.size() != 64))
            throw DownloadError(
                "listing " + url + ": unusable entry '" + f.name + "'",
                user_text(repo_id, "Der Modell-Server hat eine unerwartete Antwort geschickt."));
    }
    return listing;
}

// Paths in texts: UTF-8, whatever the characters of the user's folder.
std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

struct Transfer {
    std::uint64_t base_done = 0;  // bytes of earlier files
    std::uint64_t total = 0;
    std::uint64_t last_report = 0;
    const DownloadOptions* o = nullptr;
};

void report(Transfer& t, std::uint64_t file_done, bool force) {
    if (!t.o->on_progress) return;
    const std::uint64_t done = t.base_done + file_done;
    if (force || done - t.last_report >= (512u << 10) || done < t.last_report) {
        t.last_report = done;
        t.o->on_progress(done, t.total);
    }
}

// How one attempt at a file ended.
struct Attempt {
    std::string error;      // empty: the transfer finished (the checksum decides)
    bool too_long = false;  // the server sent more than the file's size: no retry
};

// One attempt at the file: resumes from what the partial file holds, and takes no byte beyond cap
// (the file's size as the listing gives it).
Attempt transfer_once(const std::string& url, const fs::path& partial, std::uint64_t cap, Transfer& t) {
    std::error_code ec;
    std::uint64_t offset = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
    if (ec || offset > cap) offset = 0;
    std::FILE* out = platform::open_file(partial, offset > 0 ? "ab" : "wb");
    if (!out) return {"cannot write " + utf8(partial)};

    RequestOptions request = request_options(*t.o);
    request.resume_from = offset;
    request.max_bytes = cap;  // no answer is longer than the whole file; the sink holds the exact bound
    std::uint64_t written = 0;
    bool restarted = false, wrong_status = false, write_failed = false, too_long = false;
    const TransferResult r = fetch(url, request, [&](const char* data, std::size_t size, long status) {
        if (status == 200 && offset > 0 && written == 0 && !restarted) {
            // Range ignored: the whole file comes, so start the file over.
            restarted = true;
            std::fclose(out);
            out = platform::open_file(partial, "wb");
            if (!out) return false;
            offset = 0;
        }
        if (status != 200 && status != 206) {
            wrong_status = true;
            return true;  // swallow the error body
        }
        if (size > cap - offset - written) {
            too_long = true;
            return false;
        }
        if (std::fwrite(data, 1, size, out) != size) {
            write_failed = true;
            return false;
        }
        written += size;
        report(t, offset + written, false);
        return true;
    });
    const bool flushed = out && std::fflush(out) == 0;
    if (out) std::fclose(out);
    if (write_failed || !flushed) return {"write error on " + utf8(partial)};
    if (too_long || r.too_long)
        return {"the server sent more than the file's " + std::to_string(cap) + " bytes", true};
    if (r.status == 416) return {};  // nothing left to send: the file is whole (the check decides)
    if (!r.error.empty()) return {r.error};
    if (wrong_status || (r.status != 200 && r.status != 206)) return {"HTTP " + std::to_string(r.status)};
    return {};
}

bool make_link_or_copy(const fs::path& blob, const fs::path& link) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::remove(link, ec);
    const fs::path relative = fs::relative(blob, link.parent_path(), ec);
    if (!ec) {
        fs::create_symlink(relative, link, ec);
        if (!ec) return true;
    }
    ec.clear();
    fs::copy_file(blob, link, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

void write_text_atomically(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    try {
        platform::write_file_replacing(file, text);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot write " + utf8(file) + ": " + e.code().message());
    }
}

}  // namespace

std::string default_endpoint() {
    std::string e = platform::env_value("HF_ENDPOINT").value_or(kPublicHub);
    while (!e.empty() && e.back() == '/') e.pop_back();
    return e;
}

std::string format_progress(std::uint64_t done, std::uint64_t total) {
    char buf[96];
    if (total > 0)
        std::snprintf(buf, sizeof buf, "%.1f MB von %.1f MB", done / 1e6, total / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", done / 1e6);
    return buf;
}

namespace {

// One fetch at a time in this process: two fetches of one repository would write the same partial
// files and snapshot entries side by side. A caller that waited finds the finished model in the
// cache (ensure_whisper_model) or only re-checks what is there (download_repo).
std::mutex& fetch_mutex() {
    static std::mutex m;
    return m;
}

fs::path download_repo_locked(const std::string& repo_id, const DownloadOptions& options) {
    const std::string endpoint = options.endpoint.empty() ? default_endpoint() : options.endpoint;
    const fs::path root = options.cache_root.empty() ? hub_cache_root() : options.cache_root;
    const RepoListing listing = fetch_listing(endpoint, repo_id, options);

    const fs::path repo_dir = root / repo_folder_name(repo_id);
    const fs::path blobs = repo_dir / "blobs";
    const fs::path snapshot = repo_dir / "snapshots" / listing.commit;
    std::error_code ec;
    fs::create_directories(blobs, ec);
    if (ec)
        throw DownloadError("cannot create " + utf8(blobs) + ": " + ec.message(),
                            user_text(repo_id, "Der Modell-Ordner " + utf8(blobs) +
                                                   " kann nicht angelegt werden (" + ec.message() + ")."));

    Transfer t;
    t.o = &options;
    for (const auto& f : listing.files) t.total += f.size;

    for (const auto& f : listing.files) {
        const fs::path blob = blobs / f.etag;
        const fs::path partial = blobs / (f.etag + ".incomplete");
        if (!fs::exists(blob, ec)) {
            const std::string url = endpoint + "/" + repo_id + "/resolve/" + listing.commit + "/" + f.name;
            const std::uint64_t cap = f.size_known ? f.size : kUnlistedFileCap;
            Attempt result;
            for (int attempt = 0; attempt < std::max(1, options.attempts_per_file); ++attempt) {
                // A partial file that already has every byte needs no request.
                if (f.size > 0 && fs::exists(partial, ec) && fs::file_size(partial, ec) == f.size) {
                    result = {};
                    break;
                }
                result = transfer_once(url, partial, cap, t);
                if (result.error.empty() || result.too_long) break;
            }
            if (result.too_long) {
                // An endless or oversized answer is not resumed: what it wrote is not the file.
                fs::remove(partial, ec);
                throw DownloadError(
                    "download " + url + ": " + result.error,
                    user_text(repo_id, "Der Modell-Server hat für '" + f.name +
                                           "' mehr Daten geschickt, als die Datei groß ist; der "
                                           "Download wurde abgebrochen und verworfen."));
            }
            const std::string& error = result.error;
            if (!error.empty())
                throw DownloadError("download " + url + ": " + error,
                                    user_text(repo_id, "Die Übertragung von '" + f.name +
                                                           "' ist fehlgeschlagen (" + error + ")."));
            if (!file_matches_etag(partial, f.etag)) {
                fs::remove(partial, ec);
                throw DownloadError("checksum mismatch for " + f.name + " (expected " + f.etag + ")",
                                    user_text(repo_id, "Die Datei '" + f.name +
                                                           "' kam beschädigt an (Prüfsumme "
                                                           "stimmt nicht) und wurde verworfen."));
            }
            fs::rename(partial, blob, ec);
            if (ec)
                throw DownloadError(
                    "cannot store " + utf8(blob) + ": " + ec.message(),
                    user_text(repo_id, "Die Datei '" + f.name + "' kann nicht gespeichert werden (" +
                                           ec.message() + ")."));
        }
        t.base_done += f.size;
        report(t, 0, true);
    }
    // Snapshot entries appear only once every blob is in place, so that no reader ever takes a
    // half-fetched snapshot for a model.
    for (const auto& f : listing.files) {
        if (!make_link_or_copy(blobs / f.etag, snapshot / f.name))
            throw DownloadError("cannot place " + utf8(snapshot / f.name),
                                user_text(repo_id, "Die Datei '" + f.name + "' kann nicht abgelegt werden."));
    }
    // The ref is written last: a snapshot that refs/main names is complete.
    try {
        write_text_atomically(repo_dir / "refs" / options.revision, listing.commit);
    } catch (const std::exception& e) {
        throw DownloadError(e.what(), user_text(repo_id, "Der Modell-Ordner kann nicht beschrieben werden."));
    }
    return snapshot;
}

}  // namespace

fs::path download_repo(const std::string& repo_id, const DownloadOptions& options) {
    std::lock_guard lock(fetch_mutex());
    return download_repo_locked(repo_id, options);
}

fs::path ensure_whisper_model(const std::string& size, const DownloadOptions& options) {
    const fs::path root = options.cache_root.empty() ? hub_cache_root() : options.cache_root;
    if (auto snap = locate_whisper_model(size, root)) return *snap;
    std::lock_guard lock(fetch_mutex());
    if (auto snap = locate_whisper_model(size, root)) return *snap;  // fetched while this one waited
    return download_repo_locked(whisper_repo_id(size, model_publishers().front()), options);
}

}  // namespace talmirone::hub
