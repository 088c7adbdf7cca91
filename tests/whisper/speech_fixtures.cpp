#include "speech_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talmirone::whisper::fixtures {
namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace

std::filesystem::path test_hub_root() {
    if (const char* r = std::getenv("TALMIRONE_TEST_HUB"); r && *r) return r;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".cache/talmirone-test-assets/hub";
}

namespace {

std::filesystem::path snapshot(const std::string& repo_folder, const char* weights) {
    const auto repo = test_hub_root() / repo_folder;
    std::ifstream ref(repo / "refs/main");
    std::string rev;
    if (!(ref >> rev)) return {};
    const auto folder = repo / "snapshots" / rev;
    return std::filesystem::exists(folder / weights) ? folder : std::filesystem::path{};
}

}  // namespace

std::filesystem::path test_model_folder(const std::string& size) {
    return snapshot("models--Systran--faster-whisper-" + size, "model.bin");
}

std::filesystem::path test_checkpoint_folder(const std::string& size) {
    return snapshot("models--openai--whisper-" + size, "model.safetensors");
}

void make_speech(const std::string& voice, const std::string& text, const std::filesystem::path& file) {
    const auto raw = file.string() + ".raw.wav";
    run("espeak-ng -v " + quoted(voice) + " -w " + quoted(raw) + " " + quoted(text));
    run("sox -q -D " + quoted(raw) + " -r 16000 -c 1 -b 16 " + quoted(file.string()));
    std::filesystem::remove(raw);
}

void make_sound(const std::string& kind, double volume, double seconds, const std::filesystem::path& file) {
    // -R: the same noise on every run, so the result does not depend on a random draw.
    const std::string out = "sox -R -q -n -r 16000 -c 1 -b 16 " + quoted(file.string());
    if (kind == "silence") {
        run(out + " trim 0 " + std::to_string(seconds));
    } else {
        run(out + " synth " + std::to_string(seconds) + " " + kind + " vol " + std::to_string(volume));
    }
}

std::vector<std::string> normalized_words(const std::string& text) {
    std::vector<std::string> words;
    std::string w;
    auto flush = [&] {
        if (!w.empty()) words.push_back(w);
        w.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Upper-case umlauts (C3 84/96/9C) to lower case; other multi-byte letters as they are.
            if (c == 0xC3 && i + 1 < text.size()) {
                auto n = static_cast<unsigned char>(text[i + 1]);
                if (n == 0x84 || n == 0x96 || n == 0x9C) n = static_cast<unsigned char>(n + 0x20);
                w += static_cast<char>(c);
                w += static_cast<char>(n);
                ++i;
            } else {
                w += static_cast<char>(c);
            }
        } else if (std::isalnum(c) || c == '\'') {
            w += static_cast<char>(std::tolower(c));
        } else {
            flush();
        }
    }
    flush();
    return words;
}

double word_error_rate(const std::string& reference, const std::string& hypothesis) {
    const auto r = normalized_words(reference);
    const auto h = normalized_words(hypothesis);
    std::vector<size_t> prev(h.size() + 1), cur(h.size() + 1);
    for (size_t j = 0; j <= h.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= r.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= h.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return r.empty() ? (h.empty() ? 0.0 : 1.0)
                     : static_cast<double>(prev[h.size()]) / static_cast<double>(r.size());
}

}  // namespace talmirone::whisper::fixtures
