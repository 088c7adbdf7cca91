// talmirone-transcribe: transcribes WAV files with one model load and prints the segments, or one
// JSON object per file and line with --json; --short-window S encodes short audio in a window of its
// own length (at least S seconds) instead of a padded 30-s one. A developer tool for tests and benchmarks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "whisper/model.h"
#include "hub/models/model_cache.h"
#include "platform/paths.h"
#include "whisper/transcribe.h"

namespace {

using talmirone::whisper::TranscribeOptions;

int usage(const char* error) {
    if (error) std::cerr << "talmirone-transcribe: " << error << "\n";
    std::cerr << "usage: talmirone-transcribe --model SIZE|FOLDER [--language CODE] [--beam N] [--threads N]"
                 " [--short-window SECONDS] [--json]"
                 " FILE.wav...\n";
    return 2;
}

std::optional<int> positive_int(const std::string& s) {
    try {
        size_t used = 0;
        const int v = std::stoi(s, &used);
        if (used == s.size() && v >= 1) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<double> positive_seconds(const std::string& s) {
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        if (used == s.size() && v > 0.0 && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model_name;
    TranscribeOptions options;
    bool json = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--json") {
            json = true;
        } else if (a == "--short-window") {
            const auto v = value();
            const auto seconds = v ? positive_seconds(*v) : std::nullopt;
            if (!seconds)
                return usage("--short-window needs the minimum window length in seconds (a number above 0)");
            options.short_window_seconds = *seconds;
        } else if (a == "--model" || a == "--language" || a == "--beam" || a == "--threads") {
            const auto v = value();
            if (!v) return usage(("missing value after " + a).c_str());
            if (a == "--model") {
                model_name = *v;
            } else if (a == "--language") {
                options.language = *v;
            } else {
                const auto n = positive_int(*v);
                if (!n) return usage((a + " needs a whole number of at least 1").c_str());
                (a == "--beam" ? options.beam_size : options.threads) = *n;
            }
        } else if (a == "-h" || a == "--help") {
            usage(nullptr);
            return 0;
        } else if (a.starts_with("--")) {
            return usage(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (model_name.empty()) return usage("--model is required");
    if (files.empty()) return usage("no input files");

    std::shared_ptr<const talmirone::whisper::WhisperModel> model;
    try {
        const auto root = talmirone::hub::hub_cache_root();
        const auto folder = talmirone::hub::locate_whisper_model(model_name, root);
        if (!folder) {
            std::cerr << "talmirone-transcribe: model '" << model_name << "' not found (hub cache "
                      << talmirone::platform::path_to_utf8(root) << ")\n";
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        model = talmirone::whisper::WhisperModel::load(*folder);
        const double load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!json)
            std::printf("model %s loaded in %.2f s\n", talmirone::platform::path_to_utf8(*folder).c_str(),
                        load_s);
    } catch (const std::exception& e) {
        std::cerr << "talmirone-transcribe: " << e.what() << "\n";
        return 1;
    }

    int rc = 0;
    for (const auto& file : files) {
        try {
            const auto t0 = std::chrono::steady_clock::now();
            const auto result = talmirone::whisper::transcribe_file(model, file, options);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (json) {
                nlohmann::ordered_json j;
                j["file"] = file;
                j["language"] = result.language;
                j["language_probability"] = result.language_probability;
                j["seconds"] = seconds;
                j["segments"] = nlohmann::ordered_json::array();
                for (const auto& s : result.segments) {
                    j["segments"].push_back({{"text", s.text},
                                             {"avg_logprob", s.avg_logprob},
                                             {"no_speech_prob", s.no_speech_prob},
                                             {"start", s.start},
                                             {"end", s.end}});
                }
                std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            } else {
                std::printf("%s: language %s (%.2f), %.2f s of audio in %.2f s\n", file.c_str(),
                            result.language.c_str(), result.language_probability, result.duration, seconds);
                for (const auto& s : result.segments) {
                    std::printf("  [%6.2f -> %6.2f] avg_logprob %.3f  %s\n", s.start, s.end, s.avg_logprob,
                                s.text.c_str());
                }
            }
        } catch (const std::exception& e) {
            rc = 1;
            if (json) {
                nlohmann::ordered_json j{{"file", file}, {"error", e.what()}};
                std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            } else {
                std::cerr << "talmirone-transcribe: " << file << ": " << e.what() << "\n";
            }
        }
    }
    return rc;
}
