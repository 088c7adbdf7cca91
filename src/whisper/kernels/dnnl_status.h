// oneDNN's status codes as exceptions (kernels only).
#pragma once

#include <stdexcept>
#include <string>

#include <oneapi/dnnl/dnnl.h>

namespace talmirone::whisper {

inline void check_dnnl(dnnl_status_t s, const char* what) {
    if (s != dnnl_success)
        throw std::runtime_error(std::string(what) + " failed (oneDNN status " + std::to_string(s) + ")");
}

}  // namespace talmirone::whisper
