#include "hub/model_cache.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::hub {

namespace fs = std::filesystem;

const std::vector<std::string>& known_whisper_models() {
    static const std::vector<std::string> names{"tiny",     "tiny.en",  "base",     "base.en",
                                                "small",    "small.en", "medium",   "medium.en",
                                                "large-v1", "large-v2", "large-v3", "large"};
    return names;
}

bool is_known_whisper_model(const std::string& name) {
    const auto& known = known_whisper_models();
    return std::find(known.begin(), known.end(), name) != known.end();
}

const std::vector<std::string>& model_publishers() {
    static const std::vector<std::string> p{"Systran", "guillaumekln"};
    return p;
}

std::string whisper_repo_id(const std::string& size, const std::string& publisher) {
    return publisher + "/faster-whisper-" + size;
}

std::string repo_folder_name(const std::string& repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

namespace {

// A folder named by an environment variable, with "~" at its start standing for the home folder.
std::optional<fs::path> env_folder(const char* name) {
    auto value = platform::env_value(name);
    if (!value) return std::nullopt;
    if (*value == "~") return platform::home_dir();
    if (value->starts_with("~/") || value->starts_with("~\\"))
        return platform::home_dir() / platform::utf8_to_path(value->substr(2));
    return platform::utf8_to_path(*value);
}

bool has_model(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "model.bin", ec);
}

bool plain_name(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    return s.find_first_of("/\\:") == std::string::npos && s.find("..") == std::string::npos;
}

// The revision refs/main names, without line end or trailing spaces; empty when unreadable.
std::string main_revision(const fs::path& entry) {
    std::string rev;
    if (std::FILE* f = platform::open_file(entry / "refs" / "main", "rb")) {
        char buf[256];
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        rev.assign(buf, n);
    }
    if (const auto end = rev.find_first_of("\r\n"); end != std::string::npos) rev.resize(end);
    while (!rev.empty() && rev.back() == ' ') rev.pop_back();
    return rev;
}

std::optional<fs::path> snapshot_of(const fs::path& entry) {
    const fs::path snaps = entry / "snapshots";
    const std::string rev = main_revision(entry);
    if (plain_name(rev) && has_model(snaps / rev)) return snaps / rev;
    std::error_code ec;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(snaps, ec), end; !ec && it != end; it.increment(ec)) {
        if (!has_model(it->path())) continue;
        auto t = fs::last_write_time(it->path() / "model.bin", ec);
        if (!best || t > best_time) {
            best = it->path();
            best_time = t;
        }
    }
    return best;
}

}  // namespace

fs::path hub_cache_root() {
    if (auto v = env_folder("HF_HUB_CACHE")) return *v;
    if (auto v = env_folder("HUGGINGFACE_HUB_CACHE")) return *v;
    if (auto v = env_folder("HF_HOME")) return *v / "hub";
    if (auto v = env_folder("XDG_CACHE_HOME")) return *v / "huggingface" / "hub";
    return platform::home_dir() / ".cache" / "huggingface" / "hub";
}

std::optional<fs::path> find_whisper_model_entry(const std::string& size, const fs::path& root) {
    if (!plain_name(size)) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(root, ec)) return std::nullopt;
    for (const auto& publisher : model_publishers()) {
        fs::path entry = root / repo_folder_name(whisper_repo_id(size, publisher));
        if (fs::exists(entry, ec)) return entry;
    }
    return std::nullopt;
}

std::optional<fs::path> locate_whisper_model(const std::string& size_or_folder, const fs::path& root) {
    if (size_or_folder.empty()) return std::nullopt;
    const fs::path as_path = platform::utf8_to_path(size_or_folder);
    if (has_model(as_path)) return as_path;
    if (!plain_name(size_or_folder)) return std::nullopt;
    for (const auto& publisher : model_publishers()) {
        if (auto snap = snapshot_of(root / repo_folder_name(whisper_repo_id(size_or_folder, publisher))))
            return snap;
    }
    return std::nullopt;
}

}  // namespace talmirone::hub
