#include "hub/download/repo_listing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/ascii.h"
#include "hub/download/download_error.h"

namespace talmirone::hub {

namespace {

// More pages or files than any model repository has: a server that keeps paging is cut off.
constexpr int kMaxPages = 200;
constexpr std::size_t kMaxFiles = 100'000;

bool is_hex(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_content_id(const std::string& s) { return is_hex(s) && (s.size() == 40 || s.size() == 64); }

// "scheme://host[:port]" of an address.
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

[[noreturn]] void unusable(const std::string& url, const std::string& repo_id, const std::string& what) {
    throw DownloadError(FailureKind::server, "listing " + url + ": " + what, repo_id,
                        "Der Modell-Server hat eine unerwartete Antwort geschickt (" + what + ").");
}

// One listing request; anything but a 200 with a body ends the fetch with its kind.
std::string get_page(const std::string& url, const std::string& repo_id, const RequestOptions& options,
                     TransferResult& result) {
    std::string body;
    result = fetch_text(url, options, body);
    if (result.too_long)
        unusable(url, repo_id, "listing larger than " + std::to_string(options.max_bytes) + " bytes");
    if (!result.error.empty())
        throw DownloadError(FailureKind::unreachable, "listing " + url + ": " + result.error, repo_id,
                            "Keine Verbindung zum Modell-Server (" + result.error + ").");
    const long status = result.status;
    if (status != 200) {
        const FailureKind kind = kind_of_status(status);
        const std::string code = "HTTP " + std::to_string(status);
        std::string detail;
        if (kind == FailureKind::refused)
            detail = "Der Modell-Server lehnt das Modell ab (" + code + ").";
        else if (kind == FailureKind::not_found)
            detail = "Das Modell wurde auf dem Modell-Server nicht gefunden (" + code + ").";
        else
            detail = "Der Modell-Server meldet einen Fehler (" + code + ").";
        throw DownloadError(kind, "listing " + url + ": " + code, repo_id, detail);
    }
    return body;
}

void add_page(const std::string& url, const std::string& repo_id, const std::string& body,
              std::vector<RepoFile>& files) {
    try {
        const auto j = nlohmann::json::parse(body);
        if (!j.is_array()) unusable(url, repo_id, "tree listing is not a list");
        for (const auto& e : j) {
            if (!e.is_object()) unusable(url, repo_id, "tree entry is not an object");
            if (e.value("type", std::string("file")) != "file") continue;  // folders
            RepoFile f;
            f.path = e.at("path").get<std::string>();
            if (e.contains("lfs") && e["lfs"].is_object()) {
                const auto& lfs = e["lfs"];
                f.etag = ascii_lower(lfs.at("oid").get<std::string>());
                f.size = lfs.at("size").get<std::uint64_t>();
                if (e.contains("size") && e["size"].get<std::uint64_t>() != f.size)
                    unusable(url, repo_id, "two sizes for '" + f.path + "'");
            } else {
                f.etag = ascii_lower(e.at("oid").get<std::string>());
                f.size = e.at("size").get<std::uint64_t>();
            }
            if (!safe_relative_name(f.path)) unusable(url, repo_id, "unusable file name '" + f.path + "'");
            if (!is_content_id(f.etag)) unusable(url, repo_id, "unusable content id for '" + f.path + "'");
            files.push_back(std::move(f));
            if (files.size() > kMaxFiles)
                unusable(url, repo_id, "more than " + std::to_string(kMaxFiles) + " files");
        }
    } catch (const nlohmann::json::exception& e) {
        unusable(url, repo_id, std::string("unexpected answer: ") + e.what());
    }
}

}  // namespace

bool safe_relative_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(":") != std::string::npos || name.find("//") != std::string::npos || name.back() == '/' ||
        name.find('\0') != std::string::npos)
        return false;
    for (const auto& part : std::filesystem::path(name))
        if (part == ".." || part == "." || part.empty()) return false;
    return true;
}

std::string next_page_link(const std::string& link_header) {
    // Link: <url>; rel="next", <url>; rel="prev"
    std::size_t pos = 0;
    while ((pos = link_header.find('<', pos)) != std::string::npos) {
        const auto close = link_header.find('>', pos);
        if (close == std::string::npos) return {};
        const std::string target = link_header.substr(pos + 1, close - pos - 1);
        const auto end = link_header.find('<', close);
        std::string params = ascii_lower(
            link_header.substr(close + 1, end == std::string::npos ? std::string::npos : end - close - 1));
        params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
        if (params.find("rel=\"next\"") != std::string::npos || params.find("rel=next") != std::string::npos)
            return target;
        pos = close;
    }
    return {};
}

RepoListing fetch_repo_listing(const std::string& endpoint, const std::string& repo_id,
                               const std::string& revision, const RequestOptions& options) {
    RepoListing listing;
    TransferResult answer;
    const std::string info_url = endpoint + "/api/models/" + repo_id + "/revision/" + revision;
    const std::string info = get_page(info_url, repo_id, options, answer);
    try {
        const auto j = nlohmann::json::parse(info);
        if (j.is_object() && j.contains("sha") && j["sha"].is_string())
            listing.commit = j["sha"].get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        unusable(info_url, repo_id, std::string("unexpected answer: ") + e.what());
    }
    if (listing.commit.empty()) listing.commit = answer.header("x-repo-commit");
    listing.commit = ascii_lower(listing.commit);
    if (!is_hex(listing.commit) || listing.commit.size() > 64) unusable(info_url, repo_id, "no commit id");

    const std::string origin = origin_of(endpoint);
    std::string url = endpoint + "/api/models/" + repo_id + "/tree/" + listing.commit + "?recursive=true";
    std::set<std::string> seen;
    for (int page = 0; !url.empty(); ++page) {
        if (page >= kMaxPages || !seen.insert(url).second) unusable(url, repo_id, "the listing does not end");
        const std::string body = get_page(url, repo_id, options, answer);
        add_page(url, repo_id, body, listing.files);
        std::string next = next_page_link(answer.header("link"));
        if (next.starts_with("/")) next = origin + next;
        // A page is only taken from the endpoint itself: a listing cannot send the client elsewhere.
        if (!next.empty() && !next.starts_with(origin + "/"))
            unusable(url, repo_id, "next page on another server");
        url = next;
    }
    return listing;
}

}  // namespace talmirone::hub
