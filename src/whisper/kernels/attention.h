// Scaled dot-product attention over several heads, float32, blocked over query rows so the score
// block stays in cache (1500 x 1500 encoder attention never builds the full score matrix at once).
#pragma once

namespace talmirone::whisper {

struct AttentionArgs {
    const float* q = nullptr;  // rows of sequence b start at q + b * nq * ldq; head h at column h * dh
    int ldq = 0;
    const float* const* k = nullptr;  // k[b]: keys of sequence b, nk rows of stride ldkv
    const float* const* v = nullptr;  // v[b]: values, nk rows of stride ldkv
    int ldkv = 0;
    // Keys stored in blocks of 16 (see key_block_layout_size): the decoder keeps the window's
    // cross-attention keys this way so that a few queries scan them with contiguous vector loads.
    bool k_blocked = false;
    // Keys and values stored head by head (head h: nk rows of dh floats from h * nk * dh, ldkv = dh):
    // the decoder keeps the window's cross-attention keys and values so, which makes each head's
    // rows one contiguous stream for the steps that read them all.
    bool kv_by_head = false;
    float* out = nullptr;  // same row layout as q, stride ldo
    int ldo = 0;
    int batch = 1;
    int nq = 0;  // query rows per sequence
    int nk = 0;  // key rows per sequence
    int heads = 1;
    int dh = 0;
    int causal_base = -1;  // >= 0: query i sees keys 0..causal_base + i only
};

// Where head h's keys and values start within a sequence's (unblocked).
inline long long head_offset(const AttentionArgs& a, int h) {
    return a.kv_by_head ? static_cast<long long>(h) * a.nk * a.dh : static_cast<long long>(h) * a.dh;
}

// Blocked key layout: for key block kb (keys 16*kb .. 16*kb+15, zero-padded past nk) and feature c,
// the 16 values are contiguous at (kb * width + c) * 16.
inline long long key_block_layout_size(int nk, int width) { return ((nk + 15) / 16) * 16LL * width; }
void to_key_blocks(const float* k, int ldk, int nk, int width, float* blocked);

// Uses the calling thread's thread_budget() when the work is large enough.
void multi_head_attention(const AttentionArgs& a);
void multi_head_attention_reference(const AttentionArgs& a);

}  // namespace talmirone::whisper
