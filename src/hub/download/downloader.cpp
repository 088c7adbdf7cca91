#include "hub/download/downloader.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::hub {

namespace {

bool global_init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

struct Request {
    CURL* h = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t taken = 0;
    bool too_long = false;
    bool sink_stopped = false;
    std::vector<std::pair<std::string, std::string>>* headers = nullptr;
};

// Header lines of every answer; a status line starts a new answer (a redirect's headers go).
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {
        r->headers->clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos && r->headers->size() < 200) {
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first);
        r->headers->emplace_back(ascii_lower(line.substr(0, colon)), std::move(value));
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Request*>(user);
    const std::size_t bytes = size * n;
    if (r->max_bytes > 0 && bytes > r->max_bytes - r->taken) {
        r->too_long = true;
        return 0;  // ends the transfer with a write error
    }
    long status = 0;
    curl_easy_getinfo(r->h, CURLINFO_RESPONSE_CODE, &status);
    r->taken += bytes;
    if (!(*r->sink)(data, bytes, status)) {
        r->sink_stopped = true;
        return 0;
    }
    return bytes;
}

}  // namespace

TransferResult fetch(const std::string& url, const RequestOptions& options, const BodySink& sink) {
    TransferResult result;
    if (!global_init()) {
        result.error = "libcurl could not be initialised";
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "libcurl could not be initialised";
        return result;
    }
    CURL* h = curl.get();
    Request r;
    r.h = h;
    r.sink = &sink;
    r.max_bytes = options.max_bytes;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A local plain-http server (tests, a company mirror) may redirect within http; an https
    // address is never led to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
#endif
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    if (options.total_timeout_s > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, options.total_timeout_s);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Talmirone/0.1");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    // A plain Range header rather than libcurl's resume: a server that ignores it answers 200 with
    // the whole file, which the sink sees from the status.
    const std::string range = std::to_string(options.resume_from) + "-";
    if (options.resume_from > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    r.headers = &result.headers;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    result.too_long = r.too_long;
    result.sink_stopped = r.sink_stopped;
    if (r.too_long)
        result.error = "response longer than " + std::to_string(options.max_bytes) + " bytes";
    else if (rc != CURLE_OK)
        result.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return result;
}

std::string TransferResult::header(const std::string& lower_case_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_case_name) return value;
    return {};
}

TransferResult fetch_text(const std::string& url, RequestOptions options, std::string& body) {
    if (options.max_bytes == 0) options.max_bytes = 16u << 20;
    body.clear();
    return fetch(url, options, [&body](const char* data, std::size_t size, long) {
        body.append(data, size);
        return true;
    });
}

void download_file(const std::string& url, const std::filesystem::path& file, std::uint64_t max_bytes,
                   RequestOptions options) {
    const std::string name = platform::path_to_utf8(file);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(platform::open_file(file, "wb"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
    options.max_bytes = max_bytes;
    bool write_failed = false;
    const TransferResult r = fetch(url, options, [&](const char* data, std::size_t size, long status) {
        if (status != 200) return true;  // an error page is not the file; the status decides below
        write_failed = std::fwrite(data, 1, size, out.get()) != size;
        return !write_failed;
    });
    const bool flushed = std::fflush(out.get()) == 0;
    out.reset();
    std::string error;
    if (write_failed || !flushed)
        error = "cannot write " + name;
    else if (!r.error.empty())
        error = "download of " + url + " failed: " + r.error;
    else if (r.status != 200)
        error = "download of " + url + " failed: HTTP " + std::to_string(r.status);
    if (!error.empty()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw std::runtime_error(error);
    }
}

}  // namespace talmirone::hub
