#include "vad/model_fetch.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/log.h"
#include "hub/download/checksum.h"
#include "hub/download/downloader.h"
#include "platform/paths.h"

namespace talmirone {
namespace {

bool is_known(const std::string& hash, const std::vector<std::string>& known) {
    return std::find(known.begin(), known.end(), hash) != known.end();
}

// The model file is about 2 MB; an answer far beyond that is not the model (an endless response
// would otherwise fill the disk).
constexpr std::uint64_t kModelDownloadCap = 32u << 20;

}  // namespace

void ensure_verified_model(const std::filesystem::path& file, const std::string& url,
                           const std::vector<std::string>& known_hashes) {
    namespace fs = std::filesystem;
    if (fs::exists(file)) {
        if (is_known(hub::sha256_file(file), known_hashes)) return;
        // A damaged or foreign file in the cache is never run; fetch a good one instead.
        log::engine().warning("Silero VAD Modelldatei mit unbekannter Prüfsumme verworfen: " +
                              platform::path_to_utf8(file));
        fs::remove(file);
    }
    if (url.empty())
        throw std::runtime_error("Silero VAD Modell fehlt und keine Download-Adresse: " +
                                 platform::path_to_utf8(file));
    fs::create_directories(file.parent_path());
    // A name of this attempt's own, so that two loaders never write into one partial file.
    fs::path partial = file;
    partial += ".download-" + std::to_string(std::random_device{}());
    log::engine().info("Lade Silero VAD Modell: " + url);
    try {
        try {
            hub::download_file(url, partial, kModelDownloadCap);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("Download von ") + url + " fehlgeschlagen: " + e.what());
        }
        const std::string hash = hub::sha256_file(partial);
        if (!is_known(hash, known_hashes))
            throw std::runtime_error("Prüfsumme des heruntergeladenen Silero VAD Modells unbekannt (sha256 " +
                                     hash + "); Datei verworfen");
        fs::rename(partial, file);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

}  // namespace talmirone
