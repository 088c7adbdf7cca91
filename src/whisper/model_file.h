// Reader of the CTranslate2 model.bin container: binary versions 1..6, variables with their data
// type, shape and raw little-endian payload, and aliases. Knows nothing of Whisper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talmirone::whisper {

enum class DType : std::uint8_t { float32 = 0, int8 = 1, int16 = 2, int32 = 3, float16 = 4, bfloat16 = 5 };
std::size_t dtype_size(DType t);
const char* dtype_name(DType t);

struct RawTensor {
    DType dtype = DType::float32;
    bool consumed = false;             // payload handed to the reader's consumer and dropped here
    std::vector<std::uint32_t> shape;  // empty for a scalar
    std::vector<std::uint8_t> bytes;   // row-major payload
    std::size_t elements() const;
    // Value of a rank-0 (or one-element) integer or float variable.
    double scalar() const;
    // The payload as float32 (float16/bfloat16/float32/int types converted).
    std::vector<float> to_float() const;
};

struct ModelFile {
    std::uint32_t binary_version = 0;
    std::string spec_name;
    std::uint32_t spec_revision = 1;
    std::map<std::string, RawTensor> variables;
    std::map<std::string, std::string> aliases;  // alias -> target

    // Called for each variable right after its payload is read; returning true means the consumer
    // took the payload (the variable stays listed with its shape and type, marked consumed). Lets
    // the loader convert tensor by tensor, so the whole float16 file is never held in memory.
    // binary_version is the file's (the quantisation rounding rule depends on it).
    using Consumer =
        std::function<bool(const std::string& name, RawTensor& tensor, std::uint32_t binary_version)>;

    // Reads and checks the container; throws ModelLoadError naming the file and the fault.
    static ModelFile read(const std::filesystem::path& path, const Consumer& consume = {});
    // The variable `name`, following an alias; nullptr when absent.
    const RawTensor* find(const std::string& name) const;
    // Moves a variable out (after an alias is resolved it stays with its target). nullptr when absent.
    RawTensor* find_mutable(const std::string& name);
};

}  // namespace talmirone::whisper
