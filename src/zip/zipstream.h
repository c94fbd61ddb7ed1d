#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zip/chunkdeflate.h"

struct isal_zstream;

namespace melvantra::sheethost {

// Writes a zip archive entry by entry; each entry's data is deflated as it streams in, so no
// entry has to be held whole. ZIP64 records are written where sizes or offsets need them.
// An entry of more than one chunk is deflated in chunks on every core (ChunkDeflate) and still
// written as one ordinary deflate stream; a smaller one is deflated here in one go. Data can
// also come as work that makes it, done on the same workers.
class ZipStream {
public:
    static constexpr std::size_t kChunkBytes = 1 << 20;

    explicit ZipStream(std::FILE* file);
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    void beginEntry(const std::string& name);
    void write(std::string_view data);
    // Data made on a compressing worker, following what was written before.
    void write(ChunkDeflate::Make make);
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
    ChunkDeflate& chunks();
    void sendChunk(bool last);
    void takeChunk(const ChunkDeflate::Chunk& chunk);
    void put(const void* data, std::size_t size);

    std::FILE* m_file;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
    isal_zstream* m_stream = nullptr;
    std::vector<std::uint8_t> m_levelBuffer;
    std::vector<std::uint8_t> m_out;
    std::string m_pending;   // the entry's data not yet deflated: less than a chunk
    bool m_chunked = false;  // whether this entry went to m_chunks
    std::unique_ptr<ChunkDeflate> m_chunks;
    bool m_failed = false;
};

}  // namespace melvantra::sheethost
