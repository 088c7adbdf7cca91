// Reader of a safetensors file: an 8-byte little-endian header length, a JSON header giving each
// tensor's data type, shape and byte range within the data that follows, then the data. Opening
// checks the whole header against the file size (every range inside the data, the ranges one after
// the other without gap or overlap, each range exactly its shape times its type's size), so a
// damaged file fails before any weight is read. Tensors are then read on demand, at most
// kReadBlockBytes of the file at a time, and converted to float32: the file is never held in memory.
// Knows nothing of Whisper.
//
// Thread safety: opening and find() as for any object; read_floats() may be called from several
// threads at once (each read takes a file handle of its own from a small pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talmirone::whisper {

struct SafetensorsEntry {
    std::string dtype;                 // as in the header: "F32", "F16", "BF16", "I64", ...
    std::size_t item_size = 0;         // bytes per value of that type
    std::vector<std::uint64_t> shape;  // empty for a scalar
    std::uint64_t begin = 0, end = 0;  // byte range within the data section
    std::uint64_t elements() const;
};

class SafetensorsFile {
public:
    // The most a read takes from the file at once (and so the largest buffer a read holds).
    static constexpr std::size_t kReadBlockBytes = std::size_t{16} << 20;
    // Headers beyond this are refused before they are read (real ones are tens of kilobytes).
    static constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t{100} << 20;

    // Opens and checks the file; throws ModelLoadError naming the file and the fault.
    explicit SafetensorsFile(const std::filesystem::path& path);

    const SafetensorsEntry* find(const std::string& name) const;
    const std::map<std::string, SafetensorsEntry>& entries() const { return entries_; }
    const std::string& file_name() const { return file_; }

    // Values [first, first + count) of a tensor (row-major) as float32 into dst. Only F32, F16 and
    // BF16 tensors can be read; any other type, a range past the tensor or a read fault throws
    // ModelLoadError naming the file and the tensor.
    void read_floats(const std::string& name, std::uint64_t first, std::size_t count, float* dst) const;

private:
    using Handle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    [[noreturn]] void fail(const std::string& what) const;
    void read_at(std::FILE* in, std::uint64_t offset, void* dst, std::size_t n,
                 const std::string& what) const;
    Handle take_handle() const;
    void give_back(Handle h) const;

    std::filesystem::path path_;
    std::string file_;
    std::uint64_t data_start_ = 0;
    std::map<std::string, SafetensorsEntry> entries_;
    mutable std::mutex handles_mutex_;
    mutable std::vector<Handle> handles_;  // open and idle
};

}  // namespace talmirone::whisper
