#include "platform/memory.h"

#include <malloc.h>

namespace talmirone::platform {

void return_free_memory() { _heapmin(); }

}  // namespace talmirone::platform
