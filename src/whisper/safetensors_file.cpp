#include "whisper/safetensors_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/files.h"
#include "platform/paths.h"
#include "whisper/model.h"
#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

namespace {

// Every type name the format defines, with its size; a name outside this list is a damaged or
// foreign file.
std::size_t item_size_of(const std::string& dtype) {
    static const std::map<std::string, std::size_t> sizes = {
        {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E5M2", 1}, {"F8_E4M3", 1},
        {"I16", 2},  {"U16", 2}, {"F16", 2}, {"BF16", 2},    {"I32", 4},
        {"U32", 4},  {"F32", 4}, {"F64", 8}, {"I64", 8},     {"U64", 8}};
    auto it = sizes.find(dtype);
    return it == sizes.end() ? 0 : it->second;
}

std::string shape_text(const std::vector<std::uint64_t>& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}

bool is_count(const nlohmann::json& v) { return v.is_number_unsigned(); }

}  // namespace

std::uint64_t SafetensorsEntry::elements() const {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

void SafetensorsFile::fail(const std::string& what) const { throw ModelLoadError(file_ + ": " + what); }

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path)
    : path_(path), file_(platform::path_to_utf8(path)) {
    Handle in(platform::open_file(path, "rb"), &std::fclose);
    if (!in) fail("file missing or unreadable");
    const bool sized = platform::seek_file(in.get(), 0, SEEK_END);
    const std::int64_t size = platform::tell_file(in.get());
    if (!sized || size < 0) fail("cannot tell the file's size");
    const auto file_size = static_cast<std::uint64_t>(size);
    if (file_size < 8) fail("truncated file: " + std::to_string(file_size) + " bytes, no header");

    std::uint8_t len_bytes[8];
    read_at(in.get(), 0, len_bytes, 8, "header length");
    std::uint64_t header_len = 0;
    for (int i = 7; i >= 0; --i) header_len = header_len << 8 | len_bytes[i];
    if (header_len > kMaxHeaderBytes)
        fail("header length " + std::to_string(header_len) + " is beyond the format's limit of " +
             std::to_string(kMaxHeaderBytes) + " bytes");
    if (header_len > file_size - 8)
        fail("truncated file: header of " + std::to_string(header_len) +
             " bytes ends past the end of the file (" + std::to_string(file_size) + " bytes)");
    std::string header(static_cast<std::size_t>(header_len), '\0');
    read_at(in.get(), 8, header.data(), header.size(), "header");
    data_start_ = 8 + header_len;
    const std::uint64_t data_size = file_size - data_start_;

    nlohmann::json j;
    try {
        j = nlohmann::json::parse(header);
    } catch (const std::exception& e) {
        fail(std::string("invalid header: ") + e.what());
    }
    if (!j.is_object()) fail("invalid header: not a JSON object");

    std::vector<std::tuple<std::uint64_t, std::uint64_t, const std::string*>> ranges;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& name = it.key();
        if (name == "__metadata__") continue;
        const nlohmann::json& v = it.value();
        const auto where = "tensor " + name;
        if (!v.is_object() || !v.contains("dtype") || !v["dtype"].is_string() || !v.contains("shape") ||
            !v["shape"].is_array() || !v.contains("data_offsets") || !v["data_offsets"].is_array())
            fail(where + ": header entry lacks dtype, shape or data_offsets");
        SafetensorsEntry e;
        e.dtype = v["dtype"].get<std::string>();
        e.item_size = item_size_of(e.dtype);
        if (!e.item_size) fail(where + " has unknown data type \"" + e.dtype + "\"");
        std::uint64_t elements = 1;
        bool overflow = false;
        for (const auto& d : v["shape"]) {
            if (!is_count(d)) fail(where + ": shape holds a value that is not a count");
            const auto n = d.get<std::uint64_t>();
            e.shape.push_back(n);
            if (n && elements > std::numeric_limits<std::uint64_t>::max() / n) overflow = true;
            elements *= n;
        }
        const auto& off = v["data_offsets"];
        if (off.size() != 2 || !is_count(off[0]) || !is_count(off[1]))
            fail(where + ": data_offsets must be two byte counts");
        e.begin = off[0].get<std::uint64_t>();
        e.end = off[1].get<std::uint64_t>();
        if (e.begin > e.end || e.end > data_size)
            fail("truncated file or lying header: " + where + " occupies bytes " + std::to_string(e.begin) +
                 " to " + std::to_string(e.end) + " of a data section of " + std::to_string(data_size));
        if (overflow || elements > std::numeric_limits<std::uint64_t>::max() / e.item_size ||
            elements * e.item_size != e.end - e.begin)
            fail(where + ": " + std::to_string(e.end - e.begin) + " bytes do not match its shape " +
                 shape_text(e.shape) + " of type " + e.dtype);
        auto [pos, fresh] = entries_.emplace(name, std::move(e));
        ranges.emplace_back(pos->second.begin, pos->second.end, &pos->first);
    }
    // The ranges must tile the data section exactly, as the writer lays them out.
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t next = 0;
    for (const auto& [begin, end, name] : ranges) {
        if (begin != next)
            fail("lying header: tensor " + *name + " starts at byte " + std::to_string(begin) + " where " +
                 std::to_string(next) + " was expected (tensors overlap or leave a gap)");
        next = end;
    }
    if (next != data_size)
        fail("the header covers " + std::to_string(next) + " bytes of a data section of " +
             std::to_string(data_size) + " (unexpected bytes after the last tensor)");
    handles_.push_back(std::move(in));
}

SafetensorsFile::Handle SafetensorsFile::take_handle() const {
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        if (!handles_.empty()) {
            Handle h = std::move(handles_.back());
            handles_.pop_back();
            return h;
        }
    }
    Handle h(platform::open_file(path_, "rb"), &std::fclose);
    if (!h) fail("file missing or unreadable");
    return h;
}

void SafetensorsFile::give_back(Handle h) const {
    std::lock_guard<std::mutex> lock(handles_mutex_);
    handles_.push_back(std::move(h));
}

const SafetensorsEntry* SafetensorsFile::find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

void SafetensorsFile::read_at(std::FILE* in, std::uint64_t offset, void* dst, std::size_t n,
                              const std::string& what) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !platform::seek_file(in, static_cast<std::int64_t>(offset), SEEK_SET))
        fail("cannot seek to the " + what);
    if (n && std::fread(dst, 1, n, in) != n)
        fail("read error in the " + what + " (file shortened or unreadable)");
}

void SafetensorsFile::read_floats(const std::string& name, std::uint64_t first, std::size_t count,
                                  float* dst) const {
    const SafetensorsEntry* e = find(name);
    if (!e) fail("missing tensor " + name);
    const bool f32 = e->dtype == "F32", f16 = e->dtype == "F16", bf16 = e->dtype == "BF16";
    if (!f32 && !f16 && !bf16)
        fail("tensor " + name + " has data type " + e->dtype + "; only F32, F16 and BF16 can be read");
    if (first > e->elements() || count > e->elements() - first)
        fail("tensor " + name + ": values " + std::to_string(first) + " + " + std::to_string(count) +
             " lie outside its " + std::to_string(e->elements()));
    Handle in = take_handle();
    std::uint64_t offset = data_start_ + e->begin + first * e->item_size;
    // 16-bit values are widened in pieces of 1 MiB, so that several threads reading at once stay
    // within a block's worth of buffers.
    const std::size_t per_read = f32 ? kReadBlockBytes / 4 : std::size_t{1} << 19;
    std::vector<std::uint16_t> raw(f32 ? 0 : std::min(count, per_read));
    const float* half = f16 ? half_table() : nullptr;
    while (count > 0) {
        const std::size_t n = std::min(count, per_read);
        if (f32) {  // little-endian hosts only (x86, ARM), as the format is
            read_at(in.get(), offset, dst, n * 4, "data of " + name);
        } else {
            read_at(in.get(), offset, raw.data(), n * 2, "data of " + name);
            for (std::size_t i = 0; i < n; ++i) {
                if (half) {
                    dst[i] = half[raw[i]];
                } else {
                    const std::uint32_t bits = static_cast<std::uint32_t>(raw[i]) << 16;
                    std::memcpy(dst + i, &bits, sizeof(float));
                }
            }
        }
        offset += n * e->item_size;
        dst += n;
        count -= n;
    }
    give_back(std::move(in));
}

}  // namespace talmirone::whisper
