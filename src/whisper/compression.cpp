#include "whisper/compression.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace talmirone::whisper {

double compression_ratio(std::string_view text) {
    uLongf out_size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(out_size);
    const int rc = compress2(out.data(), &out_size, reinterpret_cast<const Bytef*>(text.data()),
                             static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("zlib compression failed");
    return static_cast<double>(text.size()) / static_cast<double>(out_size);
}

}  // namespace talmirone::whisper
