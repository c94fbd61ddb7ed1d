#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct isal_zstream;

namespace melvantra::sheethost {

// Writes a zip archive entry by entry; each entry's data is deflated as it streams in, so no
// entry has to be held whole. ZIP64 records are written where sizes or offsets need them.
class ZipStream {
public:
    explicit ZipStream(std::FILE* file) : m_file(file) {}
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    void beginEntry(const std::string& name);
    void write(std::string_view data);
    void endEntry();
    // Writes the central directory; false when any write failed.
    bool finish();
    bool failed() const { return m_failed; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    void deflate(std::string_view data, bool last);
    void put(const void* data, std::size_t size);

    std::FILE* m_file;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    isal_zstream* m_stream = nullptr;
    std::vector<std::uint8_t> m_levelBuffer;
    std::vector<std::uint8_t> m_out;
    bool m_failed = false;
};

}  // namespace melvantra::sheethost
