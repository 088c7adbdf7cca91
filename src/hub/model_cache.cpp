#include "hub/model_cache.h"

#include "platform/paths.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace talmirone::hub {

namespace fs = std::filesystem;

const std::vector<std::string>& whisper_publishers() {
    // The second account carries the same repository names (the older conversions).
    static const std::vector<std::string> publishers{"Systran", "guillaumekln"};
    return publishers;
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

fs::path hub_cache_root() { return platform::home_dir() / ".cache" / "huggingface" / "hub"; }

std::optional<fs::path> find_whisper_model_entry(const std::string& size, const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return std::nullopt;
    for (const auto& publisher : whisper_publishers()) {
        fs::path entry = root / repo_folder_name(whisper_repo_id(size, publisher));
        if (fs::exists(entry, ec)) return entry;
    }
    return std::nullopt;
}

std::optional<fs::path> complete_snapshot(const fs::path& repo_entry) {
    std::ifstream ref(repo_entry / "refs" / "main", std::ios::binary);
    if (!ref) return std::nullopt;
    std::string revision;
    std::getline(ref, revision);
    while (!revision.empty() && (revision.back() == '\r' || revision.back() == ' ')) revision.pop_back();
    if (revision.empty() || revision.find('/') != std::string::npos || revision.find("..") != std::string::npos)
        return std::nullopt;
    fs::path snapshot = repo_entry / "snapshots" / revision;
    std::error_code ec;
    if (!fs::is_regular_file(snapshot / "model.bin", ec)) return std::nullopt;
    return snapshot;
}

std::optional<fs::path> find_whisper_snapshot(const std::string& size, const fs::path& root) {
    for (const auto& publisher : whisper_publishers()) {
        if (auto snap = complete_snapshot(root / repo_folder_name(whisper_repo_id(size, publisher)))) return snap;
    }
    return std::nullopt;
}

}  // namespace talmirone::hub
