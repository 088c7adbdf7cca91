#include "hub/hub_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "hub/checksum.h"
#include "hub/model_cache.h"
#include "platform/paths.h"
#include "whisper/model_locator.h"

namespace talmirone::hub {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

struct Curl {
    CURL* h = nullptr;
    Curl() {
        global_init();
        h = curl_easy_init();
        if (!h) throw std::runtime_error("curl_easy_init failed");
    }
    ~Curl() { curl_easy_cleanup(h); }
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;
};

void common_options(CURL* h, const std::string& url, const DownloadOptions& o) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_s);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, o.stall_timeout_s);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Talmirone/0.1");
    // Checksums are computed over the bytes as stored; no transfer encoding may change them.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
}

size_t append_string(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<std::string*>(user);
    if (s->size() > (16u << 20)) return 0;  // a listing is never this large
    s->append(data, size * n);
    return size * n;
}

struct RepoFile {
    std::string name;
    std::string etag;  // sha256 (LFS) or git blob id
    std::uint64_t size = 0;
};

struct RepoListing {
    std::string commit;
    std::vector<RepoFile> files;
};

RepoListing fetch_listing(const std::string& endpoint, const std::string& repo_id, const DownloadOptions& o) {
    Curl c;
    std::string body;
    const std::string url = endpoint + "/api/models/" + repo_id + "/revision/" + o.revision + "?blobs=true";
    common_options(c.h, url, o);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, append_string);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 120L);
    const CURLcode rc = curl_easy_perform(c.h);
    if (rc != CURLE_OK)
        throw DownloadError("listing " + url + ": " + curl_easy_strerror(rc),
                            user_text(repo_id, std::string("Keine Verbindung zum Modell-Server (") +
                                                   curl_easy_strerror(rc) + ")."));
    long status = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 401 || status == 404)
        throw DownloadError("listing " + url + ": HTTP " + std::to_string(status),
                            user_text(repo_id, "Das Modell wurde auf dem Server nicht gefunden (HTTP " +
                                                   std::to_string(status) + "). Bitte wählen Sie in den "
                                                   "Settings ein anderes Modell."));
    if (status != 200)
        throw DownloadError("listing " + url + ": HTTP " + std::to_string(status),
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
                f.size = s["lfs"].value("size", s.value("size", std::uint64_t{0}));
            } else {
                f.etag = ascii_lower(s.at("blobId").get<std::string>());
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
            throw DownloadError("listing " + url + ": unusable entry '" + f.name + "'",
                                user_text(repo_id, "Der Modell-Server hat eine unerwartete Antwort geschickt."));
    }
    return listing;
}

// Paths in texts: UTF-8, whatever the characters of the user's folder.
std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// fopen for a path with any characters in its name (the wide form on Windows).
std::FILE* open_file(const fs::path& file, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(file.c_str(), wide_mode.c_str());
#else
    return std::fopen(file.c_str(), mode);
#endif
}

struct Transfer {
    std::FILE* out = nullptr;
    fs::path path;
    CURL* h = nullptr;
    std::uint64_t offset = 0;  // bytes in the file before this attempt
    std::uint64_t written = 0;
    bool restarted = false;    // the server ignored the range and sent everything
    bool wrong_status = false;
    std::uint64_t base_done = 0;  // bytes of earlier files
    std::uint64_t total = 0;
    std::uint64_t last_report = 0;
    const DownloadOptions* o = nullptr;
};

void report(Transfer& t, bool force) {
    if (!t.o->on_progress) return;
    const std::uint64_t done = t.base_done + t.offset + t.written;
    if (force || done - t.last_report >= (512u << 10) || done < t.last_report) {
        t.last_report = done;
        t.o->on_progress(done, t.total);
    }
}

size_t write_file(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && t->offset > 0 && t->written == 0 && !t->restarted) {
        // Range ignored: start the file over.
        t->restarted = true;
        std::fclose(t->out);
        t->out = open_file(t->path, "wb");
        if (!t->out) return 0;
        t->offset = 0;
    }
    if (status != 200 && status != 206) {
        t->wrong_status = true;
        return size * n;  // swallow the error body
    }
    const size_t got = std::fwrite(data, size, n, t->out);
    t->written += got * size;
    report(*t, false);
    return got * size;
}

// One attempt at the file: resumes from what the partial file holds. Returns an error text, or
// an empty text when the transfer finished.
std::string transfer_once(const std::string& url, const fs::path& partial, Transfer& t) {
    std::error_code ec;
    t.offset = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
    if (ec) t.offset = 0;
    t.written = 0;
    t.restarted = false;
    t.wrong_status = false;
    t.path = partial;
    t.out = open_file(partial, t.offset > 0 ? "ab" : "wb");
    if (!t.out) return "cannot write " + utf8(partial);

    Curl c;
    t.h = c.h;
    common_options(c.h, url, *t.o);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
    // A plain Range header rather than libcurl's resume: a server that ignores it and sends the
    // whole file is handled by starting the file over (see write_file).
    const std::string range = std::to_string(t.offset) + "-";
    if (t.offset > 0) curl_easy_setopt(c.h, CURLOPT_RANGE, range.c_str());
    const CURLcode rc = curl_easy_perform(c.h);
    long status = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    const bool flushed = t.out && std::fflush(t.out) == 0;
    if (t.out) std::fclose(t.out);
    t.out = nullptr;
    t.h = nullptr;
    if (!flushed) return "write error on " + utf8(partial);
    if (status == 416) return {};  // nothing left to send: the file is whole (the check decides)
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    if (t.wrong_status || (status != 200 && status != 206)) return "HTTP " + std::to_string(status);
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
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + utf8(tmp));
    }
    fs::rename(tmp, file);
}

}  // namespace

std::string default_endpoint() {
    const char* env = std::getenv("HF_ENDPOINT");
    std::string e = (env && *env) ? env : kPublicHub;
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
            std::string error;
            for (int attempt = 0; attempt < std::max(1, options.attempts_per_file); ++attempt) {
                // A partial file that already has every byte needs no request.
                if (f.size > 0 && fs::exists(partial, ec) && fs::file_size(partial, ec) == f.size) {
                    error.clear();
                    break;
                }
                error = transfer_once(url, partial, t);
                if (error.empty()) break;
            }
            if (!error.empty())
                throw DownloadError("download " + url + ": " + error,
                                    user_text(repo_id, "Die Übertragung von '" + f.name + "' ist fehlgeschlagen (" +
                                                           error + ")."));
            if (!file_matches_etag(partial, f.etag)) {
                fs::remove(partial, ec);
                throw DownloadError("checksum mismatch for " + f.name + " (expected " + f.etag + ")",
                                    user_text(repo_id, "Die Datei '" + f.name + "' kam beschädigt an (Prüfsumme "
                                                       "stimmt nicht) und wurde verworfen."));
            }
            fs::rename(partial, blob, ec);
            if (ec)
                throw DownloadError("cannot store " + utf8(blob) + ": " + ec.message(),
                                    user_text(repo_id, "Die Datei '" + f.name + "' kann nicht gespeichert werden (" +
                                                           ec.message() + ")."));
        }
        t.base_done += f.size;
        t.offset = t.written = 0;
        report(t, true);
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
    if (auto snap = whisper::locate_model(size, root)) return *snap;
    std::lock_guard lock(fetch_mutex());
    if (auto snap = whisper::locate_model(size, root)) return *snap;  // fetched while this one waited
    return download_repo_locked(whisper_repo_id(size, whisper::model_publishers().front()), options);
}

}  // namespace talmirone::hub
