#pragma once

#include <cstdint>

namespace melvantra {

// The memory this process can still take, in bytes: what the system has available (with
// free swap), bounded by the process's control group and its address-space limit.
std::uint64_t MemoryAvailable();

// Gives the whole pages inside [begin, end) back to the system. The caller owns the bytes
// and never reads them again: they would read back as zeros.
void ReleasePages(char* begin, char* end);

}  // namespace melvantra
