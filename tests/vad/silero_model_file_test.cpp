// The model file reader against damaged, truncated and foreign files: every one gets an error that
// names the file and says what is wrong, none crashes and none makes the reader call anything; and
// the pickle reader's own limits on hand-made pickles.
#include "vad/silero_model_file.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "support/scratch_dir.h"
#include "vad/pickle_subset.h"

namespace talmirone {
namespace {
namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path shared_model() {
    return fs::path(test::env_or("TALMIRONE_SHARED_DIR", "")) / "models" / "silero_vad.jit";
}

using Entries = std::map<std::string, std::string>;

// Every entry of a zip file (names as stored).
Entries unpack(const fs::path& file) {
    Entries out;
    int error = 0;
    zip_t* z = zip_open(file.string().c_str(), ZIP_RDONLY, &error);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, bytes.data(), bytes.size());
        zip_fclose(f);
        out[st.name] = std::move(bytes);
    }
    zip_discard(z);
    return out;
}

// A zip file of the entries; `deflated` entries are compressed, the others stored.
void pack(const fs::path& file, const Entries& entries, const std::vector<std::string>& deflated = {}) {
    int error = 0;
    zip_t* z = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        const bool deflate = std::find(deflated.begin(), deflated.end(), name) != deflated.end();
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture pattern not found";
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Runs the reader on the file and returns the error text ("" when it read the file).
std::string error_of(const fs::path& file) {
    try {
        vad::read_silero_model(file);
        return "";
    } catch (const vad::ModelFileError& e) {
        return e.what();
    }
}

TEST(SileroModelFileTest, ReadsBothBranchesOfTheReleaseModel) {
    const auto w = vad::read_silero_model(shared_model());
    for (const auto* b : {&w.wide, &w.narrow}) {
        SCOPED_TRACE(b->sample_rate);
        const std::size_t bins = b->filter / 2 + 1;
        EXPECT_EQ(b->basis.size(), 2 * bins * b->filter);
        EXPECT_EQ(b->conv[0].in_channels, static_cast<int>(bins));
        EXPECT_EQ(b->weight_hh.size(), 4u * 128 * 128);
        EXPECT_EQ(b->head_weight.size(), 128u);
        // Real weights, not zeros: the first Fourier row is the window itself (all positive inside).
        EXPECT_GT(b->basis[b->filter / 2], 0.1f);
    }
    EXPECT_EQ(w.wide.window, 512);
    EXPECT_EQ(w.narrow.window, 256);
}

TEST(SileroModelFileTest, RefusesDamagedTruncatedAndForeignArchives) {
    test::ScratchDir dir("vad_model_file");
    const std::string good = test::read_file_bytes(shared_model());
    const Entries model = unpack(shared_model());
    std::string root;
    for (const auto& [name, bytes] : model)
        if (name.ends_with("/data.pkl")) root = name.substr(0, name.size() - 9);
    ASSERT_FALSE(root.empty());
    const std::string pkl = model.at(root + "/data.pkl");
    auto with = [&](const std::string& name, std::optional<std::string> bytes) {
        Entries e = model;
        if (bytes)
            e[root + "/" + name] = *bytes;
        else
            e.erase(root + "/" + name);
        return e;
    };
    // A pickle that would run a shell command if it were unpickled by Python.
    const std::string shell_pickle = std::string("\x80\x02") +
                                     "cos\nsystem\nq\x00"s
                                     "X\x02\x00\x00\x00"s
                                     "lsq\x01\x85q\x02R.";

    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        const char* says;
    } cases[] = {
        {"empty file", [&](const fs::path& f) { test::write_file_bytes(f, ""); }, "data.pkl fehlt"},
        {"text file", [&](const fs::path& f) { test::write_file_bytes(f, "not a model\n"); },
         "kein lesbares Zip-Archiv"},
        {"first half", [&](const fs::path& f) { test::write_file_bytes(f, good.substr(0, good.size() / 2)); },
         "kein lesbares Zip-Archiv"},
        {"last bytes cut",
         [&](const fs::path& f) { test::write_file_bytes(f, good.substr(0, good.size() - 30)); },
         "kein lesbares Zip-Archiv"},
        {"flipped bytes inside a tensor",
         [&](const fs::path& f) {
             std::string bad = good;
             for (int i = 0; i < 8; ++i) bad[200000 + i] ^= 0x5a;  // inside data/2, a stored entry
             test::write_file_bytes(f, bad);
         },
         "beschädigt"},
        {"another zip",
         [&](const fs::path& f) {
             pack(f, {{"readme.txt", "hello"}});
         },
         "data.pkl fehlt"},
        {"no data.pkl", [&](const fs::path& f) { pack(f, with("data.pkl", std::nullopt)); },
         "data.pkl fehlt"},
        {"two models",
         [&](const fs::path& f) {
             Entries e = model;
             e["other/data.pkl"] = pkl;
             pack(f, e);
         },
         "mehr als ein Modell"},
        {"pickle cut short", [&](const fs::path& f) { pack(f, with("data.pkl", pkl.substr(0, 3000))); },
         "endet"},
        {"pickle that calls os.system", [&](const fs::path& f) { pack(f, with("data.pkl", shell_pickle)); },
         "verlangt 'os system'"},
        {"storage of another type",
         [&](const fs::path& f) {
             pack(f, with("data.pkl", replaced(pkl, "ctorch\nFloatStorage\n", "ctorch\nLongStorage\n")));
         },
         "verlangt 'torch LongStorage'"},
        {"tensor of another shape",
         [&](const fs::path& f) {
             // forward_basis_buffer [258, 1, 256] -> [258, 1, 255]
             pack(f,
                  with("data.pkl", replaced(pkl, "M\x02\x01K\x01M\x00\x01t"s, "M\x02\x01K\x01M\xff\x00t"s)));
         },
         "_model.stft.forward_basis_buffer: Form [258, 1, 255], erwartet [258, 1, 256]"},
        {"other framing",
         [&](const fs::path& f) {
             pack(f, with("data.pkl", replaced(pkl, std::string("hop_lengthq K\x80", 14),
                                               std::string("hop_lengthq K\x40", 14))));
         },
         "_model.stft.hop_length ist nicht 128"},
        {"storage missing", [&](const fs::path& f) { pack(f, with("data/2", std::nullopt)); },
         "Speicher 2 fehlt"},
        {"storage short",
         [&](const fs::path& f) { pack(f, with("data/2", model.at(root + "/data/2").substr(0, 1000))); },
         "Speicher 2 zu kurz"},
        // 32 MiB of zeros deflate to about 32 KB: refused by their declared size, never expanded.
        {"storage zip bomb",
         [&](const fs::path& f) {
             pack(f, with("data/2", std::string(32u << 20, '\0')), {root + "/data/2"});
         },
         "erwartet höchstens 264192"},
        {"pickle zip bomb",
         [&](const fs::path& f) {
             pack(f, with("data.pkl", std::string(32u << 20, 'N')), {root + "/data.pkl"});
         },
         "erwartet höchstens 1048576"},
        {"big-endian floats", [&](const fs::path& f) { pack(f, with("byteorder", "big")); },
         "Bytereihenfolge big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / "silero_vad.jit";
        c.make(file);
        const std::string text = error_of(file);
        EXPECT_NE(text.find("Die Modelldatei " + file.string() + " "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    // The repacked release itself reads: the cases fail for their fault, not for the repacking.
    pack(dir / "repacked.jit", model, {root + "/data.pkl"});
    EXPECT_EQ(error_of(dir / "repacked.jit"), "");
}

TEST(SileroModelFileTest, PickleReaderKeepsToItsSubsetAndLimits) {
    const std::string p = "\x80\x02";
    std::string deep = p;
    for (int i = 0; i < 100; ++i) deep += "]";
    for (int i = 0; i < 99; ++i) deep += "a";
    deep += ".";
    const std::string tensor_past_storage = p +
                                            "ctorch._utils\n_rebuild_tensor_v2\n((X\x07\x00\x00\x00"s
                                            "storagectorch\nFloatStorage\nX\x01\x00\x00\x00"s
                                            "0" +
                                            "X\x03\x00\x00\x00"s
                                            "cpuK\x04tQK\x00K\x08\x85K\x01\x85\x89"s
                                            "ccollections\nOrderedDict\n)RtR.";
    struct Case {
        const char* label;
        std::string bytes;
        const char* says;  // "" : read without error
    } cases[] = {
        {"a tensor inside its storage", replaced(tensor_past_storage, "K\x08\x85", "K\x04\x85"), ""},
        {"a tensor past its storage", tensor_past_storage, "außerhalb seines Speichers"},
        {"nesting beyond the limit", deep, "zu tief verschachtelt"},
        {"a list inside itself",
         p + "]q\x00h\x00"s
             "a.",
         "eingebetteten Wert"},
        {"a text longer than the pickle", p + "X\xff\xff\xff\x7f", "endet mitten"},
        {"an opcode outside the subset", p + "\x93.", "Befehl 0x93"},
        {"a memo slot never set", p + "h\x05.", "unbekannter Merkplatz 5"},
        {"no STOP", p + "N", "endet vor dem STOP"},
        {"two values left", p + "NN.", "unvollständigem Stapel"},
        {"an object of a foreign class", p + "cbuiltins\nlist\n)\x81.", "verlangt 'builtins list'"},
        {"a module class called", p + "c__torch__.m\nM\n)R.", "ruft '__torch__.m M' auf"},
        {"a storage key that is a path",
         replaced(tensor_past_storage,
                  "X\x01\x00\x00\x00"s
                  "0",
                  "X\x04\x00\x00\x00"s
                  "../0"),
         "ungültiger Speichername"},
        {"an empty input", "", "endet vor dem STOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        try {
            vad::read_pickle(c.bytes);
        } catch (const vad::PickleError& e) {
            error = e.what();
        }
        if (*c.says)
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
}

}  // namespace
}  // namespace talmirone
