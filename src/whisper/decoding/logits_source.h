// The decoder seen by the search: a batch of token sequences that grow by the tokens fed to
// forward(), giving next-token logits per sequence. The network's decoder state implements it
// for transcription; tests drive the search with scripted logits. One instance per search,
// used by one thread.
#pragma once

#include <vector>

namespace talmirone::whisper {

class LogitsSource {
public:
    virtual ~LogitsSource() = default;

    virtual int vocabulary_size() const = 0;

    // Appends tokens[b] to sequence b (every sequence gets the same count) and writes the logits of
    // the last new position of each sequence to logits ([batch x V]), or with all_positions the
    // logits of every new position ([batch x n x V]).
    virtual void forward(const std::vector<std::vector<int>>& tokens, std::vector<float>& logits,
                         bool all_positions) = 0;

    // Rebuilds the batch so that new sequence i continues old sequence rows[i]; rows may repeat
    // entries and be shorter or longer than the old batch.
    virtual void reorder(const std::vector<int>& rows) = 0;
};

}  // namespace talmirone::whisper
