#include "engine/utterance_files.h"

#include <mutex>
#include <set>
#include <stdexcept>

#include "audio/files/wav_file.h"
#include "platform/paths.h"

namespace talmirone::utterance_files {
namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::set<fs::path> in_use;
    bool closed = false;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: workers may still finish during exit
    return *r;
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool is_utterance_file_name(const std::string& name) {
    const std::string prefix = kUtteranceFilePrefix;
    const std::string suffix = ".wav";
    if (name.size() != prefix.size() + 8 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i)
        if (!is_name_char(name[i])) return false;
    return true;
}

fs::path write(const fs::path& folder, std::span<const float> samples, int sample_rate) {
    Registry& r = registry();
    // Creating, noting and writing happen under the lock, so remove_in_use() never misses a file
    // that is being written and no file appears after it.
    std::lock_guard lock(r.mutex);
    if (r.closed) throw std::runtime_error("Programm wird beendet, Aufnahme verworfen");
    const fs::path path = audio::create_temp_wav_path(folder, kUtteranceFilePrefix);
    r.in_use.insert(path);
    try {
        audio::write_wav_pcm16(path, samples, sample_rate);
    } catch (...) {
        std::error_code ec;
        fs::remove(path, ec);
        r.in_use.erase(path);
        throw;
    }
    return path;
}

void remove(const fs::path& file) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.in_use.erase(file);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw fs::filesystem_error("Temporäre Audiodatei bleibt", file, ec);
}

std::size_t remove_in_use() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.closed = true;
    std::size_t removed = 0;
    for (const auto& path : r.in_use) {
        std::error_code ec;
        if (fs::remove(path, ec)) ++removed;
    }
    r.in_use.clear();
    return removed;
}

std::size_t remove_leftovers(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_utterance_file_name(platform::path_to_utf8(path.filename()))) continue;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            if (r.in_use.count(path)) continue;  // this run's own file
        }
        std::error_code type_ec;
        if (!fs::is_regular_file(fs::symlink_status(path, type_ec))) continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec)) ++removed;
    }
    return removed;
}

}  // namespace talmirone::utterance_files
