// Token ids and text of a Whisper vocabulary: the special tokens found by name, the language
// tokens, and byte-level BPE token strings turned back into UTF-8 text.
// Immutable after construction; safe to use from any number of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talmirone::whisper {

class Tokenizer {
public:
    // vocabulary: token string by id, as in the model folder's vocabulary file. Throws
    // std::runtime_error when a special token the decoder needs is missing.
    explicit Tokenizer(std::vector<std::string> vocabulary);

    int size() const { return static_cast<int>(vocabulary_.size()); }
    bool is_multilingual() const { return size() >= 51865; }

    int eot() const { return eot_; }
    int sot() const { return sot_; }
    int sot_prev() const { return sot_prev_; }
    int transcribe() const { return transcribe_; }
    int translate() const { return translate_; }
    int no_timestamps() const { return no_timestamps_; }
    int no_speech() const { return no_speech_; }
    int timestamp_begin() const { return no_timestamps_ + 1; }
    int timestamp_end() const { return size() - 1; }
    bool is_timestamp(int id) const { return id >= timestamp_begin(); }

    // Id of a token string, if the vocabulary holds it.
    std::optional<int> id_of(std::string_view token) const;
    const std::string& token(int id) const { return vocabulary_.at(static_cast<size_t>(id)); }

    // "<|de|>" for "de"; empty when the code is no language of this vocabulary.
    std::optional<int> language_id(std::string_view code) const;
    // "de" for the id of "<|de|>".
    std::string language_code(int id) const;

    // Text of the ids below the end-of-text token (specials and timestamps are left out). Bytes that
    // do not form valid UTF-8 become U+FFFD.
    std::string decode(const std::vector<int>& ids) const;

private:
    int _require(std::string_view token) const;

    std::vector<std::string> vocabulary_;
    std::unordered_map<std::string, int> ids_;
    int eot_ = -1, sot_ = -1, sot_prev_ = -1, transcribe_ = -1, translate_ = -1, no_timestamps_ = -1,
        no_speech_ = -1;
};

// The GPT-2 byte-level alphabet: UTF-8 text of token strings back to raw bytes. Characters outside
// the alphabet are kept as their own UTF-8 bytes.
std::string bytes_from_token_text(std::string_view token_text);

// The text without white space at either end (ASCII white space, as decoded text carries it).
std::string strip_whitespace(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD, as a lenient decoder does.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace talmirone::whisper
