#pragma once
// Hands memory the allocator holds free back to the system. A large computation (a model's encoder
// pass) leaves tens of MiB of freed blocks in the C library's heaps, which still count towards the
// resident set; calling this after it lowers the peak of whatever is allocated next. Costs a few
// milliseconds; any thread.

namespace talmirone::platform {

void return_free_memory();

}  // namespace talmirone::platform
