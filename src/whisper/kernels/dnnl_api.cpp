// Private loading of oneDNN (see dnnl_api.h). Only built where TALMIRONE_DNNL_PRIVATE is set.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

// The table without the call macros, which would rename its members here.
#define TALMIRONE_DNNL_API_IMPL
#include "whisper/kernels/dnnl_api.h"

namespace talmirone::whisper::dnnl_api {
namespace {

Functions load() {
    const char* file = TALMIRONE_DNNL_LIBRARY;
#ifdef TALMIRONE_DNNL_OWN_NAMESPACE
    // Sanitizer builds: AddressSanitizer refuses RTLD_DEEPBIND. Where no other oneDNN answers to the
    // library's names (no LibTorch in the process), a plain local load keeps it private; otherwise it
    // gets a link-map namespace of its own, where LibTorch's release is not visible to it.
    const bool other_release = dlsym(RTLD_DEFAULT, "dnnl_engine_create") != nullptr;
    void* handle = other_release ? dlmopen(LM_ID_NEWLM, file, RTLD_NOW | RTLD_LOCAL)
                                 : dlopen(file, RTLD_NOW | RTLD_LOCAL);
#else
    // RTLD_LOCAL keeps its symbols out of the global scope (LibTorch's release stays the one LibTorch
    // sees); RTLD_DEEPBIND makes the library's calls into itself resolve to itself first.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("oneDNN library ") + file +
                                 " could not be loaded: " + (why ? why : "?"));
    }
    Functions f;
#define TALMIRONE_DNNL_MEMBER(name)                                     \
    f.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (!f.name) throw std::runtime_error(std::string("oneDNN library ") + file + " lacks " + #name);
    TALMIRONE_DNNL_FUNCTIONS(TALMIRONE_DNNL_MEMBER)
#undef TALMIRONE_DNNL_MEMBER
    return f;  // the handle stays open for the life of the process
}

}  // namespace

const Functions& functions() {
    static const Functions table = load();
    return table;
}

}  // namespace talmirone::whisper::dnnl_api
