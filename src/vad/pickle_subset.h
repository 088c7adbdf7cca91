#pragma once
// The part of Python's pickle format that a TorchScript archive's data.pkl uses (protocol 2): module
// objects built from dictionaries, numbers, texts, tuples, lists and tensors that point into raw
// storages. Nothing named in the pickle is ever called: every opcode is read by its own code, and the
// few callables the format names (the tensor rebuild, OrderedDict, the int-list builder) are
// recognised by name and turned into plain values; anything else ends the read with an error.
// Pure function of its input; any thread.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmirone::vad {

// The input is not a pickle of this subset; what() names the opcode offset and the fault.
class PickleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A float tensor as the pickle describes it: a view into the raw storage `storage_key`
// (archive entry data/<key>) of `storage_elements` floats.
struct TensorView {
    std::string storage_key;
    std::int64_t storage_elements = 0;
    std::int64_t offset = 0;
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> strides;
};

struct PickleValue {
    enum class Kind {
        none,
        boolean,
        integer,
        floating,
        text,
        tuple,
        list,
        dict,
        object,
        tensor,
        global,
        storage
    };
    Kind kind = Kind::none;
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0.0;
    std::string text;  // text; the class of an object; "module name" of a global
    std::vector<std::shared_ptr<PickleValue>> items;  // tuple, list
    std::vector<std::pair<std::shared_ptr<PickleValue>, std::shared_ptr<PickleValue>>>
        entries;          // dict, object
    TensorView tensor;    // tensor; storage (key and element count only)
    int depth = 0;        // nesting below this value
    bool frozen = false;  // inside another value: no longer changed

    // Entry of a dict or object by text key; null when absent.
    const PickleValue* find(std::string_view key) const;
};

using PickleRef = std::shared_ptr<PickleValue>;

// Limits that keep a hostile pickle from using more than a little memory.
inline constexpr int kMaxPickleDepth = 64;
inline constexpr std::size_t kMaxPickleBytes = 1u << 20;

// Reads the whole pickle (up to and including STOP). Throws PickleError.
PickleRef read_pickle(std::string_view bytes);

}  // namespace talmirone::vad
