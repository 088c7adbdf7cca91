#include "vad/silero_model_file.h"

#include <zip.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "vad/pickle_subset.h"

namespace talmirone::vad {
namespace {

static_assert(std::endian::native == std::endian::little, "the model's floats are stored little-endian");

// Limits for a zip that claims more than the model can hold (a zip bomb expands far beyond them).
constexpr zip_int64_t kMaxEntries = 4096;
constexpr std::uint64_t kMaxStorageBytes = 4u << 20;

// A problem inside the file, said without the file's name (added once, at the top).
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The archive in memory, read through libzip.
class Archive {
public:
    explicit Archive(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            if (!zip_) zip_source_free(source);
        }
        if (!zip_) {
            const std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw Fault("kein lesbares Zip-Archiv (" + why + ")");
        }
        zip_error_fini(&error);
    }
    ~Archive() {
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The folder that holds data.pkl: a TorchScript archive has exactly one, at the top.
    std::string root() const {
        const zip_int64_t n = zip_get_num_entries(zip_, 0);
        if (n < 0 || n > kMaxEntries) throw Fault("unerwartet viele Einträge im Archiv");
        std::optional<std::string> found;
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (!name) continue;
            const std::string_view s(name);
            const auto slash = s.find('/');
            if (slash == std::string_view::npos || slash == 0 || s.substr(slash) != "/data.pkl") continue;
            if (found) throw Fault("mehr als ein Modell im Archiv");
            found = std::string(s.substr(0, slash));
        }
        if (!found) throw Fault("kein TorchScript-Modell (data.pkl fehlt)");
        return *found;
    }

    // The entry's bytes, refused when it declares or yields more than `limit` bytes; nullopt when absent.
    std::optional<std::string> read(const std::string& name, std::uint64_t limit) const {
        const zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_RAW);
        if (index < 0) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE))
            throw Fault(name + ": Größe unbekannt");
        if (st.size > limit)
            throw Fault(name + ": " + std::to_string(st.size) + " Byte, erwartet höchstens " +
                        std::to_string(limit));
        zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
        if (!f) throw Fault(name + ": nicht lesbar (" + std::string(zip_strerror(zip_)) + ")");
        // One byte more than declared: an entry that expands beyond its size is caught, not followed.
        std::string out(static_cast<std::size_t>(st.size) + 1, '\0');
        std::size_t got = 0;
        while (got < out.size()) {
            const zip_int64_t r = zip_fread(f, out.data() + got, out.size() - got);
            if (r < 0) {
                const std::string why = zip_file_strerror(f);
                zip_fclose(f);
                throw Fault(name + ": beschädigt (" + why + ")");
            }
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        zip_fclose(f);
        if (got != st.size) throw Fault(name + ": Inhalt passt nicht zur angegebenen Größe");
        out.resize(got);
        return out;
    }

private:
    zip_t* zip_ = nullptr;
};

// Walks the module tree of data.pkl and copies the tensors out of their storages.
class ModuleReader {
public:
    ModuleReader(const Archive& archive, std::string root, const PickleValue& top)
        : archive_(archive), root_(std::move(root)), top_(top) {}

    const PickleValue& at(const std::string& path) const {
        const PickleValue* v = &top_;
        std::size_t from = 0;
        while (from <= path.size()) {
            const auto dot = std::min(path.find('.', from), path.size());
            if (v->kind != PickleValue::Kind::object) throw Fault(path + " fehlt");
            v = v->find(std::string_view(path).substr(from, dot - from));
            if (!v) throw Fault(path + " fehlt");
            from = dot + 1;
        }
        return *v;
    }

    std::int64_t integer(const std::string& path) const {
        const PickleValue& v = at(path);
        if (v.kind != PickleValue::Kind::integer) throw Fault(path + " ist keine Zahl");
        return v.integer;
    }

    // A float tensor of exactly `shape`, stored densely in row-major order.
    std::vector<float> tensor(const std::string& path, const std::vector<std::int64_t>& shape) {
        const PickleValue& v = at(path);
        if (v.kind != PickleValue::Kind::tensor) throw Fault(path + " ist kein Tensor");
        const TensorView& t = v.tensor;
        if (t.sizes != shape) throw Fault(path + ": Form " + text(t.sizes) + ", erwartet " + text(shape));
        std::int64_t step = 1, count = 1;
        for (std::size_t d = shape.size(); d-- > 0;) {
            if (shape[d] > 1 && t.strides[d] != step) throw Fault(path + ": Tensor nicht dicht gespeichert");
            step *= shape[d];
            count *= shape[d];
        }
        const std::string& raw = storage(t);
        std::vector<float> out(static_cast<std::size_t>(count));
        // The pickle reader checked that offset + count lies inside the storage.
        std::memcpy(out.data(), raw.data() + t.offset * 4, out.size() * sizeof(float));
        return out;
    }

private:
    static std::string text(const std::vector<std::int64_t>& shape) {
        std::string s = "[";
        for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
        return s + "]";
    }

    const std::string& storage(const TensorView& t) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(t.storage_elements) * 4;
        auto it = storages_.find(t.storage_key);
        if (it != storages_.end()) {
            // Two views of one storage must agree on its size, or the second could reach past it.
            if (it->second.size() != bytes) throw Fault("Speicher " + t.storage_key + " mit zwei Größen");
            return it->second;
        }
        if (bytes > kMaxStorageBytes) throw Fault("Speicher " + t.storage_key + " zu groß");
        auto raw = archive_.read(root_ + "/data/" + t.storage_key, bytes);
        if (!raw) throw Fault("Speicher " + t.storage_key + " fehlt");
        if (raw->size() != bytes) throw Fault("Speicher " + t.storage_key + " zu kurz");
        return storages_.emplace(t.storage_key, std::move(*raw)).first->second;
    }

    const Archive& archive_;
    std::string root_;
    const PickleValue& top_;
    std::map<std::string, std::string> storages_;
};

SileroBranch read_branch(ModuleReader& m, const std::string& name, int sample_rate) {
    SileroBranch b;
    b.sample_rate = sample_rate;
    b.window = sample_rate == 16000 ? 512 : 256;
    b.context = b.window / 8;
    b.filter = b.window / 2;
    b.hop = b.window / 4;
    // The framing is fixed by the network's shapes: a model that says otherwise is another model.
    const struct {
        const char* field;
        int expected;
    } facts[] = {{"sample_rate", sample_rate},
                 {"context_size_samples", b.context},
                 {"stft.filter_length", b.filter},
                 {"stft.hop_length", b.hop}};
    for (const auto& f : facts)
        if (m.integer(name + "." + f.field) != f.expected)
            throw Fault(name + "." + f.field + " ist nicht " + std::to_string(f.expected));

    const std::int64_t bins = b.filter / 2 + 1;
    b.basis = m.tensor(name + ".stft.forward_basis_buffer", {2 * bins, 1, b.filter});
    const int channels[5] = {static_cast<int>(bins), 128, 64, 64, 128};
    const int strides[4] = {1, 2, 2, 1};
    for (int i = 0; i < 4; ++i) {
        ConvLayer& c = b.conv[i];
        c.in_channels = channels[i];
        c.out_channels = channels[i + 1];
        c.stride = strides[i];
        const std::string layer = name + ".encoder." + std::to_string(i) + ".reparam_conv.";
        c.weight = m.tensor(layer + "weight", {c.out_channels, c.in_channels, 3});
        c.bias = m.tensor(layer + "bias", {c.out_channels});
    }
    const std::string rnn = name + ".decoder.rnn.";
    b.weight_ih = m.tensor(rnn + "weight_ih", {4 * kLstmUnits, kLstmUnits});
    b.weight_hh = m.tensor(rnn + "weight_hh", {4 * kLstmUnits, kLstmUnits});
    b.bias_ih = m.tensor(rnn + "bias_ih", {4 * kLstmUnits});
    b.bias_hh = m.tensor(rnn + "bias_hh", {4 * kLstmUnits});
    b.head_weight = m.tensor(name + ".decoder.decoder.2.weight", {1, kLstmUnits, 1});
    b.head_bias = m.tensor(name + ".decoder.decoder.2.bias", {1})[0];
    return b;
}

}  // namespace

SileroWeights read_silero_model_bytes(std::string_view bytes, const std::string& file_name) {
    try {
        const Archive archive(bytes);
        const std::string root = archive.root();
        if (const auto order = archive.read(root + "/byteorder", 16); order && *order != "little")
            throw Fault("Bytereihenfolge " + *order);
        const auto pickle = archive.read(root + "/data.pkl", kMaxPickleBytes);
        const PickleRef top = read_pickle(*pickle);
        if (top->kind != PickleValue::Kind::object) throw Fault("data.pkl beschreibt kein Modul");
        ModuleReader modules(archive, root, *top);
        SileroWeights w;
        w.wide = read_branch(modules, "_model", 16000);
        w.narrow = read_branch(modules, "_model_8k", 8000);
        return w;
    } catch (const std::exception& e) {
        throw ModelFileError("Die Modelldatei " + file_name +
                             " ist kein lesbares Silero-VAD-Modell: " + e.what());
    }
}

SileroWeights read_silero_model(const std::filesystem::path& file) {
    const std::string name = platform::path_to_utf8(file);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw ModelFileError("Die Modelldatei " + name + " kann nicht gelesen werden: " + ec.message());
    if (size > kMaxModelFileBytes)
        throw ModelFileError("Die Modelldatei " + name + " ist mit " + std::to_string(size) +
                             " Byte zu groß für ein Silero-VAD-Modell");
    const auto bytes = platform::read_file(file);
    if (!bytes) throw ModelFileError("Die Modelldatei " + name + " kann nicht gelesen werden");
    return read_silero_model_bytes(*bytes, name);
}

}  // namespace talmirone::vad
