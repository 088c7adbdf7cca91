// Attention of a few query rows over plain keys and values (a decoder step over the window's
// cross-attention keys): one head's scores, softmax and weighted values in one pass, summed in the
// order oneDNN 3.1's AVX-512 float product sums them, so the bits are those of the two products it
// replaces. Reading the keys and values straight from their rows, with every query served from the
// same loads, spares that product's packing copies.
#pragma once

namespace talmirone::whisper {

struct AttentionArgs;

// True where attend_few_rows gives the bits of oneDNN's products: oneDNN 3.1 running its AVX-512
// kernels, one sequence, 64 features per head, 2 to 8 query rows, keys not blocked, no causal mask.
bool few_rows_match_onednn(const AttentionArgs& a, int nq);

// out rows q0 .. q0 + nq - 1 of head h (sequence 0); scores: scratch, resized to nq * nk.
void attend_few_rows(const AttentionArgs& a, int h, int q0, int nq, float scale, float* scores);

}  // namespace talmirone::whisper
