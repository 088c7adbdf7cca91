#include "audio/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace talmirone::audio {

std::filesystem::path create_temp_wav_path(const std::filesystem::path& folder, const std::string& prefix) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(alphabet)) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += alphabet[pick(rng)];
        name += ".wav";
        const std::filesystem::path path = folder / name;
        // Exclusive creation ("x"): the name is ours alone, nothing that exists is replaced.
        if (std::FILE* f = std::fopen(path.string().c_str(), "wbx")) {
            std::fclose(f);
            // Call audio: readable by its owner only, also in a temporary folder shared with others.
            std::error_code ec;
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::replace, ec);
            return path;
        }
        if (errno != EEXIST)
            throw std::runtime_error("Cannot create temporary file in " + folder.string() + ": " +
                                     std::strerror(errno));
    }
    throw std::runtime_error("No free temporary file name in " + folder.string());
}

void write_wav_pcm16(const std::filesystem::path& file, std::span<const float> samples, int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.string().c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("Cannot write " + file.string() + ": " + sf_strerror(nullptr));
    // Clip before conversion: the engine's range is -1.0..1.0, anything beyond would wrap.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(f, samples.data(), n);
    const std::string err = sf_strerror(f);
    const int close_rc = sf_close(f);
    if (written != n || close_rc != 0) throw std::runtime_error("Cannot write " + file.string() + ": " + err);
}

WavData read_wav(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.string().c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("Cannot read " + file.string() + ": " + sf_strerror(nullptr));
    WavData out;
    out.sample_rate = info.samplerate;
    out.channels = info.channels;
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    sf_close(f);
    out.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    return out;
}

}  // namespace talmirone::audio
