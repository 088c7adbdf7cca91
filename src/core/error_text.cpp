#include "core/error_text.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TALMIRONE_HAVE_CXXABI 1
#endif

namespace talmirone {

std::string exception_type_name(const std::exception& e) {
    const char* raw = typeid(e).name();
#ifdef TALMIRONE_HAVE_CXXABI
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                std::free);
    if (status == 0 && name) return name.get();
#endif
    return raw;
}

std::string exception_summary(const std::exception& e) { return exception_type_name(e) + ": " + e.what(); }

}  // namespace talmirone
