#include "audio/files/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::audio {

namespace {

std::string utf8(const std::filesystem::path& p) { return platform::path_to_utf8(p); }

// libsndfile reads and writes through these over a stream that platform::open_file opened: its own
// file opening takes narrow paths, which Windows reads in the ANSI code page.
sf_count_t vio_length(void* user) {
    auto* f = static_cast<std::FILE*>(user);
    const std::int64_t here = platform::tell_file(f);
    if (here < 0 || !platform::seek_file(f, 0, SEEK_END)) return -1;
    const std::int64_t end = platform::tell_file(f);
    platform::seek_file(f, here, SEEK_SET);
    return end;
}
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<std::FILE*>(user);
    if (!platform::seek_file(f, offset, whence)) return -1;
    return platform::tell_file(f);
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(
        std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(
        std::fwrite(ptr, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(user)));
}
sf_count_t vio_tell(void* user) { return platform::tell_file(static_cast<std::FILE*>(user)); }

SF_VIRTUAL_IO& stream_io() {
    static SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    return io;
}

}  // namespace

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
        if (std::FILE* f = platform::open_file(path, "wbx")) {
            std::fclose(f);
            // Call audio: readable by its owner only, also in a temporary folder shared with others.
            std::error_code ec;
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                std::filesystem::perm_options::replace, ec);
            return path;
        }
        if (errno != EEXIST)
            throw std::runtime_error("Cannot create temporary file in " + utf8(folder) + ": " +
                                     std::strerror(errno));
    }
    throw std::runtime_error("No free temporary file name in " + utf8(folder));
}

void write_wav_pcm16(const std::filesystem::path& file, std::span<const float> samples, int sample_rate) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(platform::open_file(file, "w+b"), &std::fclose);
    if (!stream) throw std::runtime_error("Cannot write " + utf8(file) + ": " + std::strerror(errno));
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open_virtual(&stream_io(), SFM_WRITE, &info, stream.get());
    if (!f) throw std::runtime_error("Cannot write " + utf8(file) + ": " + sf_strerror(nullptr));
    // Clip before conversion: the engine's range is -1.0..1.0, anything beyond would wrap.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(f, samples.data(), n);
    const std::string err = sf_strerror(f);
    const int close_rc = sf_close(f);
    const bool flushed = std::fflush(stream.get()) == 0;
    if (written != n || close_rc != 0 || !flushed)
        throw std::runtime_error("Cannot write " + utf8(file) + ": " +
                                 (flushed ? err : std::strerror(errno)));
}

AudioFileReader::AudioFileReader(const std::filesystem::path& file) : file_(file) {
    stream_ = platform::open_file(file, "rb");
    if (!stream_) throw std::runtime_error("Cannot read " + utf8(file) + ": " + std::strerror(errno));
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&stream_io(), SFM_READ, &info, stream_);
    if (!f) {
        std::fclose(stream_);
        throw std::runtime_error("Cannot read " + utf8(file) + ": " + sf_strerror(nullptr));
    }
    sndfile_ = f;
    sample_rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
    if (channels_ < 1 || sample_rate_ < 1) {
        sf_close(f);
        std::fclose(stream_);
        throw std::runtime_error("Audio file " + utf8(file) + " has no channels or no sample rate");
    }
}

AudioFileReader::~AudioFileReader() {
    sf_close(static_cast<SNDFILE*>(sndfile_));
    std::fclose(stream_);
}

std::size_t AudioFileReader::read(float* out, std::size_t frames) {
    auto* f = static_cast<SNDFILE*>(sndfile_);
    const sf_count_t got = sf_readf_float(f, out, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(f) != SF_ERR_NO_ERROR))
        throw std::runtime_error("Cannot read samples of " + utf8(file_) + ": " + sf_strerror(f));
    return static_cast<std::size_t>(got);
}

WavData read_wav(const std::filesystem::path& file) {
    AudioFileReader reader(file);
    WavData out;
    out.sample_rate = reader.sample_rate();
    out.channels = reader.channels();
    // Read in pieces: the header's frame count is not trusted for the allocation.
    const std::size_t piece = 1 << 16;
    const auto ch = static_cast<std::size_t>(out.channels);
    std::size_t have = 0;
    for (;;) {
        out.samples.resize((have + piece) * ch);
        const std::size_t got = reader.read(out.samples.data() + have * ch, piece);
        have += got;
        if (got == 0) break;
    }
    out.samples.resize(have * ch);
    return out;
}

}  // namespace talmirone::audio
