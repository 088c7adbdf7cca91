#include "whisper/kernels/kernel_backend.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace talmirone::whisper {

namespace {

std::atomic<KernelBackend> g_backend{[] {
    const char* v = std::getenv("TALMIRONE_KERNELS");
    return v && std::string(v) == "reference" ? KernelBackend::reference : KernelBackend::fast;
}()};

}  // namespace

KernelBackend kernel_backend() { return g_backend.load(std::memory_order_relaxed); }
void set_kernel_backend(KernelBackend b) { g_backend.store(b, std::memory_order_relaxed); }

}  // namespace talmirone::whisper
