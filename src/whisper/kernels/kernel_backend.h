// The speech runtime's kernels come in a plain reference version and a fast version (oneDNN and our
// own vector kernels) behind one process-wide choice.
#pragma once

namespace talmirone::whisper {

enum class KernelBackend { reference, fast };
// Process-wide choice; default fast, or reference when TALMIRONE_KERNELS=reference.
KernelBackend kernel_backend();
void set_kernel_backend(KernelBackend b);

}  // namespace talmirone::whisper
