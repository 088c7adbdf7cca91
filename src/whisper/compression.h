// Compression ratio of a text: bytes of its UTF-8 form over bytes of that form deflated by zlib at
// the default level. Repetitive, looping decoder output compresses well and scores high.
// Pure function; any thread.
#pragma once

#include <string_view>

namespace talmirone::whisper {

double compression_ratio(std::string_view utf8_text);

}  // namespace talmirone::whisper
