#pragma once
// The weights of the Silero voice-activity model, read from the TorchScript file the program ships
// and caches (silero_vad.jit): a zip archive whose data.pkl describes the scripted module and its
// tensors, and whose data/<n> entries hold the tensors' raw little-endian floats. Only what the
// network needs is taken, and only in the shapes it needs: the 16-kHz and the 8-kHz branch, each a
// short-time Fourier basis, four convolutions, an LSTM cell and a one-unit head. Any thread.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talmirone::vad {

// The file is damaged, truncated or not this model. what() names the file and what is wrong.
class ModelFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConvLayer {
    int in_channels = 0, out_channels = 0, stride = 1;  // kernel 3, padding 1
    std::vector<float> weight;                          // [out][in][3]
    std::vector<float> bias;                            // [out]
};

// One sample-rate branch of the network.
struct SileroBranch {
    int sample_rate = 0;
    int window = 0;            // samples per call: 512 at 16 kHz, 256 at 8 kHz
    int context = 0;           // samples kept from the previous call: 64, 32
    int filter = 0;            // Fourier frame: 256, 128
    int hop = 0;               // frame step: 128, 64
    std::vector<float> basis;  // [2 * (filter / 2 + 1)][filter]: real rows, then imaginary rows
    ConvLayer conv[4];
    std::vector<float> weight_ih,
        weight_hh;                        // [4 * 128][128], gates in the order input, forget, cell, output
    std::vector<float> bias_ih, bias_hh;  // [4 * 128]
    std::vector<float> head_weight;       // [128]
    float head_bias = 0.0f;
};

struct SileroWeights {
    SileroBranch wide;    // 16 kHz
    SileroBranch narrow;  // 8 kHz
};

inline constexpr int kLstmUnits = 128;
// Far above the model's 2.2 MB; a larger file is not read into memory.
inline constexpr std::uintmax_t kMaxModelFileBytes = 64u << 20;

// Reads the weights from `file`. Throws ModelFileError.
SileroWeights read_silero_model(const std::filesystem::path& file);
// The same from the file's bytes; `file_name` is used in the messages.
SileroWeights read_silero_model_bytes(std::string_view bytes, const std::string& file_name);

}  // namespace talmirone::vad
