#pragma once

#include <cstdint>

namespace melvantra {

// The memory this process can still take, in bytes: what the system has available (with
// free swap), bounded by the process's control group and its address-space limit.
std::uint64_t MemoryAvailable();

}  // namespace melvantra
