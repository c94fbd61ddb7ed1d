#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

// Reading a zip archive held in memory (a mapped file): its central directory, and each
// entry's data inflated piece by piece, so a large part never has to be held whole.
namespace melvantra::sheethost {

// What reading an archive raises: why (as a reason the caller puts after the file's name,
// "it is a damaged zip archive (too short)"), and which archive.
struct ZipFailure : Failure {
    ZipFailure(std::string what, const std::string& why)
        : Failure(why, error::kHostRefused), archive(std::move(what)) {}
    std::string archive;
};

class ZipArchive {
public:
    struct Entry {
        std::string name;
        std::uint16_t method = 0;  // 0 stored, 8 deflated
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t localHeader = 0;
    };

    // Reads the central directory (ZIP64 included). Raises a ZipFailure when the bytes are no
    // zip archive or a damaged one; `what` names the file in the description.
    ZipArchive(std::string_view bytes, std::string what);

    const std::vector<Entry>& entries() const { return m_entries; }
    const Entry* find(std::string_view name) const;

    // Hands the entry's data to `sink` in pieces, always on the calling thread; checks its
    // size and CRC. Raises a ZipFailure for damaged, encrypted or unsupported data, and when the
    // data would pass `limit`. A large entry is inflated on a second thread meanwhile.
    void read(const Entry& entry, const std::function<void(std::string_view)>& sink,
              std::uint64_t limit = UINT64_MAX) const;
    std::string readAll(const Entry& entry, std::uint64_t limit) const;

    // True when the bytes begin as a zip archive does.
    static bool LooksLikeZip(std::string_view bytes);

private:
    [[noreturn]] void damaged(const std::string& why) const;
    void inflate(const Entry& entry, const std::function<void(std::string_view)>& sink,
                 std::uint64_t limit) const;
    void inflateAhead(const Entry& entry, const std::function<void(std::string_view)>& sink,
                      std::uint64_t limit) const;

    std::string_view m_bytes;
    std::string m_what;
    std::vector<Entry> m_entries;
};

}  // namespace melvantra::sheethost
