#pragma once
// The one HTTP client of the program (libcurl): model listings, model files and the voice-activity
// model all come through here, under the same rules. No signals (safe in threads), at most five
// redirects, http and https only and a redirect from https never down to http, connect and stall
// timeouts, no transfer encoding (checksums are over the stored bytes), proxies from the environment
// (http_proxy, https_proxy, no_proxy), and a cap on the bytes taken from every response: a server
// that sends more than it should is cut off. Blocking; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talmirone::hub {

struct RequestOptions {
    long connect_timeout_s = 20;
    long stall_timeout_s = 60;      // a transfer below 1 byte/s for this long counts as cut
    long total_timeout_s = 0;       // whole request; 0: no limit
    std::uint64_t resume_from = 0;  // asks for the bytes from here on ("Range: bytes=N-") when not 0
    std::uint64_t max_bytes = 0;    // body bytes taken at most; one more byte ends the transfer
};

// How a request ended. status is the HTTP status of the last answer (0 when none came).
struct TransferResult {
    long status = 0;
    std::string error;          // the transport's error text; empty when the transfer completed
    bool too_long = false;      // the body went beyond max_bytes and was cut off
    bool sink_stopped = false;  // the sink asked to stop (for example a write error)
    // The header lines of the last answer (after redirects), names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of a header of the last answer; empty when it was not sent.
    std::string header(const std::string& lower_case_name) const;
};

// Receives the body in pieces, with the status of the answer it belongs to. Returns false to stop.
using BodySink = std::function<bool(const char* data, std::size_t size, long status)>;

// One GET request; the body goes to the sink.
TransferResult fetch(const std::string& url, const RequestOptions& options, const BodySink& sink);

// One GET request into memory (a listing): at most options.max_bytes (0: 16 MiB).
TransferResult fetch_text(const std::string& url, RequestOptions options, std::string& body);

// Downloads url into file (created or truncated). Throws std::runtime_error with an English technical
// text on a transport error, an HTTP status other than 200, a write error, or a body longer than
// max_bytes; the file is removed then.
void download_file(const std::string& url, const std::filesystem::path& file, std::uint64_t max_bytes,
                   RequestOptions options = {});

}  // namespace talmirone::hub
