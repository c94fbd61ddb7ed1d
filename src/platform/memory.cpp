/*
 * Estimates how many bytes the process may still allocate, and returns unneeded pages to the
 * kernel. MemoryAvailable starts from the system figures in /proc/meminfo, then lowers them to the
 * cgroup v2 headroom and to the RLIMIT_AS headroom, whichever is smaller.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace melvantra {
namespace {

// A "Key:   123 kB" line of /proc/meminfo, in bytes; 0 when missing.
std::uint64_t meminfo(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // Matching the key with its colon at the line's start keeps one key from matching a longer
        // one that begins the same way; "MemAvailable:  2048 kB" gives 2048 * 1024 bytes.
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            std::uint64_t kilobytes = 0;
            fields >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

std::uint64_t readNumber(const char* path, bool& found) {
    std::ifstream in(path);
    std::string text;
    // A cgroup without a limit writes "max", which counts as not found, so no bound is applied.
    found = static_cast<bool>(in >> text) && text != "max";
    return found ? std::stoull(text) : 0;
}

// Bytes of address space in use now.
std::uint64_t addressSpaceInUse() {
    // The first field of statm is the whole program size in pages.
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::uint64_t MemoryAvailable() {
    std::uint64_t available = meminfo("MemAvailable") + meminfo("SwapFree");
    // Both figures missing gives 0, which would otherwise refuse every request.
    if (available == 0) {
        available = UINT64_MAX;  // nothing known: nothing to refuse on
    }
    bool limited = false;
    const std::uint64_t cgroupMax = readNumber("/sys/fs/cgroup/memory.max", limited);
    if (limited) {
        bool known = false;
        const std::uint64_t used = readNumber("/sys/fs/cgroup/memory.current", known);
        // Usage above the limit gives 0 rather than wrapping around; for example, max 1000 and
        // current 1200 give 0.
        available = std::min(available, cgroupMax > used ? cgroupMax - used : 0);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = addressSpaceInUse();
        available =
            std::min<std::uint64_t>(available, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
    }
    return available;
}

void ReleasePages(char* begin, char* end) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end rounded down to page boundaries, so partly used pages at
    // either edge are kept. With 4096-byte pages, [0x1001, 0x3fff) releases only [0x2000, 0x3000).
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace melvantra
