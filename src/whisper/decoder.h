// Per-transcription decoder state over one encoded window: the self-attention key/value cache of
// `batch` sequences and the cross-attention keys/values of the window, computed once at
// construction. Not shared between threads; any number of states may run at once on one model.
//
// Typical use (beam search with beam B):
//   DecoderState st(model, enc, 1, threads);
//   st.forward({prompt}, logits);          // whole prompt in one pass; logits of its last position
//   st.reorder({0, 0, 0, 0, 0});           // expand to B sequences sharing the prompt
//   loop: st.forward({{t0}, {t1}, ...}, logits);  st.reorder(survivors);
// Positions count from 0 over prompt and output together; at most n_text_ctx (448) in all.
#pragma once

#include <memory>
#include <vector>

#include "whisper/encoder.h"
#include "whisper/model.h"

namespace talmirone::whisper {

class DecoderState {
public:
    // enc: the window's encoder output (copied into the cross-attention keys/values, not kept).
    DecoderState(std::shared_ptr<const WhisperModel> model, const EncoderOutput& enc, int batch, int threads);
    ~DecoderState();
    DecoderState(DecoderState&&) noexcept;
    DecoderState& operator=(DecoderState&&) noexcept;

    // Feeds the same number n_new >= 1 of new tokens to each of the batch sequences (the prompt first,
    // then one per step). logits_out receives [batch x n_vocab] for the LAST fed position, or
    // [batch x n_new x n_vocab] when all_positions is true (e.g. for the no-speech probability at the
    // start-of-transcript position). Raw logits: no suppression, no softmax.
    // Throws std::invalid_argument when the batch or token counts differ, a token id is out of range,
    // or the 448 positions would be exceeded.
    void forward(const std::vector<std::vector<int>>& new_tokens, std::vector<float>& logits_out,
                 bool all_positions = false);

    // Sequence i of the new batch continues from old sequence src[i] (beam reordering; the size may
    // change, and one old sequence may be copied several times). Throws std::out_of_range on a bad index.
    void reorder(const std::vector<int>& src);

    int batch() const;
    int position() const;  // tokens fed so far to each sequence
    const WhisperModel& model() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace talmirone::whisper
