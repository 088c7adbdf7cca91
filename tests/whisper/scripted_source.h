// A LogitsSource whose logits are a function of each sequence's tokens so far, for testing the
// search and the suppression rules without the network. It checks that the search feeds every
// sequence and keeps the batch consistent across reorders.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "whisper/decoding/logits_source.h"

namespace talmirone::whisper::fixtures {

class ScriptedSource final : public LogitsSource {
public:
    using Script = std::function<std::vector<float>(const std::vector<int>& fed)>;

    ScriptedSource(int vocabulary_size, Script script) : v_(vocabulary_size), script_(std::move(script)) {}

    int vocabulary_size() const override { return v_; }

    void forward(const std::vector<std::vector<int>>& tokens, std::vector<float>& logits, bool all) override {
        if (tokens.size() != seqs_.size())
            throw std::logic_error("batch size differs from the source's batch");
        logits.clear();
        for (size_t b = 0; b < tokens.size(); ++b) {
            if (tokens[b].empty() || tokens[b].size() != tokens[0].size())
                throw std::logic_error("uneven token counts");
            for (size_t i = 0; i < tokens[b].size(); ++i) {
                seqs_[b].push_back(tokens[b][i]);
                if (all || i + 1 == tokens[b].size()) _append(logits, seqs_[b]);
            }
        }
        ++forwards_;
    }

    void reorder(const std::vector<int>& rows) override {
        std::vector<std::vector<int>> next;
        for (int r : rows) next.push_back(seqs_.at(static_cast<size_t>(r)));
        seqs_ = std::move(next);
    }

    const std::vector<std::vector<int>>& sequences() const { return seqs_; }
    int forwards() const { return forwards_; }

private:
    void _append(std::vector<float>& logits, const std::vector<int>& fed) const {
        auto row = script_(fed);
        if (static_cast<int>(row.size()) != v_)
            throw std::logic_error("script returned a row of the wrong size");
        logits.insert(logits.end(), row.begin(), row.end());
    }

    int v_;
    Script script_;
    std::vector<std::vector<int>> seqs_{{}};
    int forwards_ = 0;
};

}  // namespace talmirone::whisper::fixtures
