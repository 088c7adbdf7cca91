#include "uninstall/removal/removal.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "base/utf8.h"
#include "hub/models/model_cache.h"
#include "hub/models/model_sources.h"
#include "platform/paths.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

namespace {
constexpr double kBytesPerMegabyte = 1048576.0;
constexpr std::size_t kErrorLength = 80;

bool exists_or_link(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

RemovalResult failure(const std::string& error) {
    return {false, "Fehler: " + first_characters(error, kErrorLength)};
}

RemovalResult remove_checked(const fs::path& path, const char* missing_message) {
    try {
        if (!exists_or_link(path)) return {true, missing_message};
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) throw fs::filesystem_error("Entfernen fehlgeschlagen", path, ec);
        return {true, "Erfolgreich entfernt"};
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
}  // namespace

double calculate_dir_size(const fs::path& folder) {
    try {
        std::uintmax_t bytes = 0;
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return 0.0;
        for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return 0.0;
            std::error_code entry_error;
            if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
            const std::uintmax_t size = it->file_size(entry_error);
            if (!entry_error) bytes += size;
        }
        if (ec) return 0.0;
        return static_cast<double>(bytes) / kBytesPerMegabyte;
    } catch (const std::exception&) {
        return 0.0;
    }
}

std::size_t count_files(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (it->is_regular_file(entry_error) && !it->is_symlink(entry_error)) ++count;
    }
    return count;
}

std::size_t count_json_files(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (it->path().extension() == ".json" && it->is_regular_file(entry_error)) ++count;
    }
    return count;
}

RemovalResult remove_directory_safe(const fs::path& folder) {
    return remove_checked(folder, "Verzeichnis existiert nicht");
}

RemovalResult remove_file_safe(const fs::path& file) { return remove_checked(file, "Datei existiert nicht"); }

bool remove_tree_best_effort(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) return true;
    if (fs::is_directory(status)) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        for (const auto& child : children) remove_tree_best_effort(child);
    }
    fs::remove(folder, ec);
    return !exists_or_link(folder);
}

std::string configured_whisper_model(const fs::path& user_data) {
    if (user_data.empty()) return {};
    try {
        std::ifstream in(user_data / "config.json", std::ios::binary);
        if (!in) return {};
        const auto j = nlohmann::json::parse(in, nullptr, true);
        const auto& audio = j.at("audio");
        return audio.at("whisper_model").get<std::string>();
    } catch (const std::exception&) {
        return {};  // unreadable or without the key: only the table's entries count
    }
}

std::vector<fs::path> whisper_model_folders(const fs::path& cache, const fs::path& user_data) {
    std::set<std::string> ours;
    for (const auto& source : hub::all_whisper_model_sources())
        ours.insert(hub::repo_folder_name(source.repo_id));
    const std::string chosen = configured_whisper_model(user_data);
    if (hub::model_reference_kind(chosen) == hub::ModelReference::repository)
        ours.insert(hub::repo_folder_name(chosen));
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        if (ours.count(platform::path_to_utf8(it->path().filename()))) folders.push_back(it->path());
    }
    return folders;
}

std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        if (!decode_utf8(text, pos)) ++pos;
    }
    return text.substr(0, pos);
}

}  // namespace talmirone::uninstall
