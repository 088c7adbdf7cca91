#include "hub/model_cache.h"

#include "platform/paths.h"
#include "whisper/model_locator.h"

#include <system_error>

namespace talmirone::hub {

namespace fs = std::filesystem;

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
    for (const auto& publisher : whisper::model_publishers()) {
        fs::path entry = root / repo_folder_name(whisper_repo_id(size, publisher));
        if (fs::exists(entry, ec)) return entry;
    }
    return std::nullopt;
}

}  // namespace talmirone::hub
