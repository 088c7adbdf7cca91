#include "hub/models/model_cache.h"

#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::hub {

namespace fs = std::filesystem;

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

// The file whose time tells the newest snapshot.
fs::path model_file(const fs::path& snapshot) {
    const auto layout = folder_layout(snapshot);
    return snapshot / (layout == ModelLayout::transformers ? "model.safetensors" : "model.bin");
}

std::optional<fs::path> snapshot_of(const fs::path& entry) {
    const fs::path snaps = entry / "snapshots";
    const std::string rev = main_revision(entry);
    if (plain_name(rev) && folder_layout(snaps / rev)) return snaps / rev;
    std::error_code ec;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(snaps, ec), end; !ec && it != end; it.increment(ec)) {
        if (!folder_layout(it->path())) continue;
        auto t = fs::last_write_time(model_file(it->path()), ec);
        if (!best || t > best_time) {
            best = it->path();
            best_time = t;
        }
    }
    return best;
}

}  // namespace

ModelReference model_reference_kind(const std::string& model) {
    if (is_known_whisper_model(model)) return ModelReference::size;
    if (!model.empty() && platform::utf8_to_path(model).is_absolute()) return ModelReference::folder;
    if (is_valid_repo_id(model)) return ModelReference::repository;
    return ModelReference::invalid;
}

fs::path hub_cache_root() {
    if (auto v = env_folder("HF_HUB_CACHE")) return *v;
    if (auto v = env_folder("HUGGINGFACE_HUB_CACHE")) return *v;
    if (auto v = env_folder("HF_HOME")) return *v / "hub";
    if (auto v = env_folder("XDG_CACHE_HOME")) return *v / "huggingface" / "hub";
    return platform::home_dir() / ".cache" / "huggingface" / "hub";
}

std::vector<std::string> model_entry_names(const std::string& model) {
    std::vector<std::string> names;
    switch (model_reference_kind(model)) {
        case ModelReference::size:
            for (const auto& s : whisper_model_sources(model)) names.push_back(repo_folder_name(s.repo_id));
            break;
        case ModelReference::repository:
            names.push_back(repo_folder_name(model));
            break;
        case ModelReference::folder:
        case ModelReference::invalid:
            break;
    }
    return names;
}

std::optional<fs::path> find_whisper_model_entry(const std::string& model, const fs::path& root) {
    std::error_code ec;
    if (model_reference_kind(model) == ModelReference::folder) {
        const fs::path folder = platform::utf8_to_path(model);
        if (fs::is_directory(folder, ec)) return folder;
        return std::nullopt;
    }
    if (!fs::exists(root, ec)) return std::nullopt;
    for (const auto& name : model_entry_names(model))
        if (fs::exists(root / name, ec)) return root / name;
    return std::nullopt;
}

std::optional<fs::path> locate_whisper_model(const std::string& model, const fs::path& root) {
    if (model_reference_kind(model) == ModelReference::folder) {
        const fs::path folder = platform::utf8_to_path(model);
        if (folder_layout(folder)) return folder;
        return std::nullopt;
    }
    for (const auto& name : model_entry_names(model))
        if (auto snap = snapshot_of(root / name)) return snap;
    return std::nullopt;
}

}  // namespace talmirone::hub
