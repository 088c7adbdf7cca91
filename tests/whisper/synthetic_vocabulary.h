// A multilingual Whisper vocabulary of the real size with the real special-token layout, and
// chosen byte-level token strings at chosen ids, for tests that need no model folder.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace talmirone::whisper::fixtures {

inline constexpr int kEot = 50257, kSot = 50258, kEn = 50259, kDe = 50261, kTranslate = 50358,
                     kTranscribe = 50359, kSotPrev = 50361, kNoSpeech = 50362, kNoTimestamps = 50363,
                     kTimestampBegin = 50364, kVocabularySize = 51865;

inline std::vector<std::string> synthetic_vocabulary(const std::map<int, std::string>& tokens = {}) {
    static const char* const kLanguages[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr"};
    std::vector<std::string> v;
    for (int i = 0; i < kEot; ++i) v.push_back("t" + std::to_string(i));
    for (const char* s : {"<|endoftext|>", "<|startoftranscript|>"}) v.push_back(s);
    for (int i = 0; i < 99; ++i)
        v.push_back(i < 10 ? std::string("<|") + kLanguages[i] + "|>" : "<|x" + std::to_string(i) + "|>");
    for (const char* s : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                          "<|nocaptions|>", "<|notimestamps|>"}) {
        v.push_back(s);
    }
    for (int i = 0; i <= 1500; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "<|%.2f|>", i * 0.02);
        v.push_back(buf);
    }
    for (const auto& [id, text] : tokens) v.at(static_cast<size_t>(id)) = text;
    return v;
}

}  // namespace talmirone::whisper::fixtures
