#include "vad/model_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "audio/engine_log.h"
#include "hub/checksum.h"

namespace talmirone {
namespace {

bool is_known(const std::string& hash, const std::vector<std::string>& known) {
    return std::find(known.begin(), known.end(), hash) != known.end();
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

}  // namespace

void download_file(const std::string& url, const std::filesystem::path& destination) {
    static const bool global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_ok) throw std::runtime_error("libcurl could not be initialised");
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(destination.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error("Cannot write " + destination.string());
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw std::runtime_error("libcurl could not be initialised");
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, out.get());
    const CURLcode rc = curl_easy_perform(curl.get());
    const bool flushed = std::fflush(out.get()) == 0;
    if (rc != CURLE_OK)
        throw std::runtime_error("Download von " + url + " fehlgeschlagen: " +
                                 (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
    if (!flushed) throw std::runtime_error("Cannot write " + destination.string());
}

void ensure_verified_model(const std::filesystem::path& file, const std::string& url,
                           const std::vector<std::string>& known_hashes) {
    namespace fs = std::filesystem;
    if (fs::exists(file)) {
        if (is_known(hub::sha256_file(file), known_hashes)) return;
        // A damaged or foreign file in the cache is never run; fetch a good one instead.
        engine_log::warning("Silero VAD Modelldatei mit unbekannter Prüfsumme verworfen: " + file.string());
        fs::remove(file);
    }
    if (url.empty()) throw std::runtime_error("Silero VAD Modell fehlt und keine Download-Adresse: " + file.string());
    fs::create_directories(file.parent_path());
    // A name of this attempt's own, so that two loaders never write into one partial file.
    const fs::path partial = file.string() + ".download-" + std::to_string(std::random_device{}());
    engine_log::info("Lade Silero VAD Modell: " + url);
    try {
        download_file(url, partial);
        const std::string hash = hub::sha256_file(partial);
        if (!is_known(hash, known_hashes))
            throw std::runtime_error("Prüfsumme des heruntergeladenen Silero VAD Modells unbekannt (sha256 " + hash +
                                     "); Datei verworfen");
        fs::rename(partial, file);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
}

}  // namespace talmirone
