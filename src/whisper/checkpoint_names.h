// The names of the transformers layout's tensors for the runtime's layers. The runtime names its
// layers as the CTranslate2 form does ("decoder/layer_2/attention/linear_1"); the original
// checkpoints keep separate projections ("model.decoder.layers.2.encoder_attn.k_proj", "...v_proj")
// that the runtime holds fused, rows one after the other: Q;K;V for self-attention, K;V for the
// cross-attention's keys and values. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace talmirone::whisper {

// The checkpoint tensor prefixes (without ".weight" / ".bias") whose rows make up the runtime layer
// or tensor group runtime_prefix, in row order; model_prefix is "model." for a full model and ""
// for an encoder-decoder saved without its output head. Throws std::invalid_argument for a name
// the runtime does not use.
std::vector<std::string> checkpoint_names(const std::string& runtime_prefix,
                                          const std::string& model_prefix = "model.");

// The checkpoint's last name part for the runtime's: "gamma" -> "weight", "beta" -> "bias",
// "encodings" -> "weight"; "weight" and "bias" stay. Throws std::invalid_argument for others.
std::string checkpoint_leaf(const std::string& runtime_leaf);

}  // namespace talmirone::whisper
