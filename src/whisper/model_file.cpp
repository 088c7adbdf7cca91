#include "whisper/model_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"
#include "whisper/model.h"
#include "whisper/weights/quantize.h"

namespace talmirone::whisper {

std::size_t dtype_size(DType t) {
    switch (t) {
        case DType::float32:
            return 4;
        case DType::int8:
            return 1;
        case DType::int16:
            return 2;
        case DType::int32:
            return 4;
        case DType::float16:
            return 2;
        case DType::bfloat16:
            return 2;
    }
    return 0;
}

const char* dtype_name(DType t) {
    switch (t) {
        case DType::float32:
            return "float32";
        case DType::int8:
            return "int8";
        case DType::int16:
            return "int16";
        case DType::int32:
            return "int32";
        case DType::float16:
            return "float16";
        case DType::bfloat16:
            return "bfloat16";
    }
    return "?";
}

std::size_t RawTensor::elements() const {
    std::size_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

namespace {

template <class T>
T load_le(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // little-endian hosts only (x86, ARM)
    return v;
}

float element(const RawTensor& t, std::size_t i) {
    const std::uint8_t* p = t.bytes.data() + i * dtype_size(t.dtype);
    switch (t.dtype) {
        case DType::float32:
            return load_le<float>(p);
        case DType::int8:
            return static_cast<float>(static_cast<std::int8_t>(*p));
        case DType::int16:
            return static_cast<float>(load_le<std::int16_t>(p));
        case DType::int32:
            return static_cast<float>(load_le<std::int32_t>(p));
        case DType::float16:
            return half_to_float(load_le<std::uint16_t>(p));
        case DType::bfloat16: {
            const std::uint32_t bits = static_cast<std::uint32_t>(load_le<std::uint16_t>(p)) << 16;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
    return 0.f;
}

// Bounds-checked reader over the file; every fault names the file and the offset. Payloads are read
// straight into their tensors, so the file is never held twice.
class Reader {
public:
    Reader(const std::filesystem::path& path, std::string file)
        : in_(platform::open_file(path, "rb"), &std::fclose), file_(std::move(file)) {
        if (!in_) throw ModelLoadError(file_ + ": file missing or unreadable");
        const bool sized = platform::seek_file(in_.get(), 0, SEEK_END);
        const std::int64_t end = platform::tell_file(in_.get());
        if (!sized || end < 0 || !platform::seek_file(in_.get(), 0, SEEK_SET))
            fail("cannot tell the file's size");
        size_ = static_cast<std::size_t>(end);
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw ModelLoadError(file_ + ": " + what + " (at byte " + std::to_string(pos_) + ")");
    }
    void read(void* dst, std::size_t n, const std::string& what) {
        if (n > size_ - pos_) fail("truncated file: " + what + " ends past the end of the file");
        if (n && std::fread(dst, 1, n, in_.get()) != n) fail("read error in " + what);
        pos_ += n;
    }
    template <class T>
    T num(const char* what) {
        std::uint8_t b[sizeof(T)];
        read(b, sizeof b, what);
        return load_le<T>(b);
    }
    std::uint32_t u32(const char* what) { return num<std::uint32_t>(what); }
    std::uint16_t u16(const char* what) { return num<std::uint16_t>(what); }
    std::uint8_t u8(const char* what) { return num<std::uint8_t>(what); }
    std::string str(const char* what) {
        const std::uint16_t len = u16(what);
        if (len == 0) fail(std::string("corrupt file: empty string field (") + what + ")");
        std::string s(len, '\0');
        read(s.data(), len, what);
        if (s.back() != '\0') fail(std::string("corrupt file: string without terminator (") + what + ")");
        s.resize(strnlen(s.data(), len));
        return s;
    }
    bool at_end() const { return pos_ == size_; }
    std::size_t remaining() const { return size_ - pos_; }

private:
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in_;
    std::string file_;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace

double RawTensor::scalar() const {
    if (elements() != 1 || bytes.size() < dtype_size(dtype)) return 0.0;
    return element(*this, 0);
}

std::vector<float> RawTensor::to_float() const {
    const std::size_t n = elements();
    std::vector<float> out(n);
    if (dtype == DType::float32) {
        std::memcpy(out.data(), bytes.data(), n * 4);
    } else if (dtype == DType::float16) {
        const float* table = half_table();
        for (std::size_t i = 0; i < n; ++i) out[i] = table[load_le<std::uint16_t>(bytes.data() + 2 * i)];
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = element(*this, i);
    }
    return out;
}

ModelFile ModelFile::read(const std::filesystem::path& path, const Consumer& consume) {
    const std::string file = platform::path_to_utf8(path);
    Reader r(path, file);

    ModelFile m;
    m.binary_version = r.u32("binary version");
    if (m.binary_version < 1 || m.binary_version > 6)
        r.fail("unsupported binary version " + std::to_string(m.binary_version) + " (supported: 1 to 6)");
    if (m.binary_version >= 2) {
        m.spec_name = r.str("spec name");
        m.spec_revision = r.u32("spec revision");
    }
    const std::uint32_t count = r.u32("variable count");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = r.str("variable name");
        RawTensor t;
        const std::uint8_t rank = r.u8("rank");
        for (std::uint8_t d = 0; d < rank; ++d) t.shape.push_back(r.u32("dimension"));
        std::size_t num_bytes;
        if (m.binary_version >= 4) {
            const std::uint8_t id = r.u8("data type");
            if (id > static_cast<std::uint8_t>(DType::bfloat16))
                r.fail("variable " + name + " has unknown data type " + std::to_string(id));
            t.dtype = static_cast<DType>(id);
            num_bytes = r.u32("byte count");
        } else {
            const std::uint8_t item = r.u8("item size");
            if (item == 4)
                t.dtype = DType::float32;
            else if (item == 2)
                t.dtype = DType::int16;
            else if (item == 1)
                t.dtype = DType::int8;
            else
                r.fail("variable " + name + " has unknown item size " + std::to_string(item));
            num_bytes = static_cast<std::size_t>(r.u32("element count")) * item;
        }
        if (num_bytes > r.remaining())
            r.fail("truncated file: data of " + name + " (" + std::to_string(num_bytes) +
                   " bytes) ends past the end of the file");
        std::size_t elements = 1;
        for (auto d : t.shape) elements = d == 0 || elements <= num_bytes / d ? elements * d : num_bytes + 1;
        if (num_bytes != elements * dtype_size(t.dtype))
            r.fail("variable " + name + ": " + std::to_string(num_bytes) +
                   " bytes do not match its shape and type " + dtype_name(t.dtype));
        t.bytes.resize(num_bytes);
        r.read(t.bytes.data(), num_bytes, "data of " + name);
        if (consume && consume(name, t, m.binary_version)) {
            t.consumed = true;
            std::vector<std::uint8_t>().swap(t.bytes);
        }
        m.variables.emplace(std::move(name), std::move(t));
    }
    if (m.binary_version >= 3) {
        const std::uint32_t n_alias = r.u32("alias count");
        for (std::uint32_t i = 0; i < n_alias; ++i) {
            std::string alias = r.str("alias name");
            std::string target = r.str("alias target");
            if (!m.variables.count(target)) r.fail("alias " + alias + " names missing variable " + target);
            m.aliases.emplace(std::move(alias), std::move(target));
        }
    }
    if (!r.at_end()) r.fail("corrupt file: unexpected bytes after the last record");
    return m;
}

const RawTensor* ModelFile::find(const std::string& name) const {
    auto it = variables.find(name);
    if (it != variables.end()) return &it->second;
    auto a = aliases.find(name);
    if (a == aliases.end()) return nullptr;
    auto t = variables.find(a->second);
    return t == variables.end() ? nullptr : &t->second;
}

RawTensor* ModelFile::find_mutable(const std::string& name) { return const_cast<RawTensor*>(find(name)); }

}  // namespace talmirone::whisper
