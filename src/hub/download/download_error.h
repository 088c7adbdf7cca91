#pragma once
// Why a model could not be obtained, by kind, with the German texts the user reads: what went
// wrong and what the user can do about it. The kinds are told apart because their remedies differ:
// a refusal or a missing repository is not cured by checking the cable. Any thread.
#include <stdexcept>
#include <string>

namespace talmirone::hub {

enum class FailureKind {
    unreachable,  // no answer: name resolution, connection, timeout, connection lost
    refused,      // the server answers but will not give the repository (HTTP 401, 403)
    not_found,    // no such repository or file there (HTTP 404), or no model in it
    server,       // the server failed (HTTP 5xx) or answered something unusable
    integrity,    // a file came with another size or checksum than listed
    disk,         // the model folder cannot be created or written (full, no rights)
};

// "unreachable", "refused", ... (log lines and tests).
const char* failure_kind_name(FailureKind kind);

// The kind of an HTTP status that ends a request: 401/403 refused, 404 not_found, anything else
// server.
FailureKind kind_of_status(long status);

// A short German text for the status line: "Modell-Server lehnt das Modell ab", ...
std::string failure_status_text(FailureKind kind);

// German advice for the kind: what the user can do now.
std::string failure_advice(FailureKind kind);

// A failed fetch. what() is an English technical text; user_message() is the German text for the
// user: which model, what happened, and the advice of its kind.
class DownloadError : public std::runtime_error {
public:
    DownloadError(FailureKind kind, const std::string& technical, const std::string& model,
                  const std::string& detail);
    FailureKind kind() const { return kind_; }
    const std::string& user_message() const { return user_message_; }

private:
    FailureKind kind_;
    std::string user_message_;
};

}  // namespace talmirone::hub
