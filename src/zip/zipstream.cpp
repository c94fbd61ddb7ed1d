/*
 * Writes a zip archive to a caller's FILE* entry by entry: a local header with CRC and sizes left
 * zero, the deflated data, then a data descriptor carrying the real values; finish adds a central
 * directory built from the records kept in m_entries. Every byte goes through put, which advances
 * m_offset so later headers can point back at each entry, and latches m_failed on a short write.
 * Each entry needs beginEntry, its writes, then endEntry, and finish comes once after the last.
 */
#include "zip/zipstream.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "zip/chunkdeflate.h"
#include "zip/zipformat.h"

namespace melvantra::sheethost {
namespace {

using namespace zip;
constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00
// General-purpose flag bit 3: the local header's CRC and sizes are zero, and the real values
// follow the data in a descriptor.
constexpr std::uint16_t kFlagDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kDeflate = 8;
// A size, offset or count reaching this value moves to ZIP64, and in a 32-bit field this value
// tells a reader to look in the ZIP64 record instead.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// Builds records little-endian, as zip stores every field: u16(0x1234) appends 0x34 then 0x12, and
// u32 and u64 write their low half first.
class Bytes {
public:
    Bytes& u16(std::uint16_t v) {
        m_b.push_back(static_cast<std::uint8_t>(v));
        m_b.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
    }
    Bytes& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    Bytes& text(std::string_view s) {
        m_b.insert(m_b.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<std::uint8_t>& data() const { return m_b; }

private:
    std::vector<std::uint8_t> m_b;
};

}  // namespace

ZipStream::ZipStream(std::FILE* file) : m_file(file) {}

ZipStream::~ZipStream() {
    delete m_stream;
}

// m_offset grows by the full size even when fwrite falls short, keeping offsets in step with what
// was meant to be written while m_failed records the loss.
void ZipStream::put(const void* data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) {
        m_failed = true;
    }
    m_offset += size;
}

void ZipStream::beginEntry(const std::string& name) {
    // The entry keeps the offset of its local header, taken before the header is written; the
    // central directory points there.
    m_entries.push_back({name, 0, 0, 0, m_offset});
    // Sizes and checksum follow the data in a descriptor, so the data can stream.
    Bytes header;
    header.u32(kLocalHeader).u16(20).u16(kFlagDescriptor | kFlagUtf8).u16(kDeflate);
    header.u16(0).u16(kDosDate1980).u32(0).u32(0).u32(0);
    header.u16(static_cast<std::uint16_t>(name.size())).u16(0).text(name);
    put(header.data().data(), header.data().size());

    // The ISA-L stream, its level buffer and the 1 MiB output buffer are made on the first entry
    // and reused; isal_deflate_init resets the stream for each entry.
    if (m_stream == nullptr) {
        m_stream = new isal_zstream;
        m_levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
        m_out.resize(1 << 20);
    }
    isal_deflate_init(m_stream);
    m_stream->level = 1;
    m_stream->level_buf = m_levelBuffer.data();
    m_stream->level_buf_size = static_cast<std::uint32_t>(m_levelBuffer.size());
    // IGZIP_DEFLATE gives raw deflate with no gzip or zlib wrapper, which is what a zip entry
    // holds.
    m_stream->gzip_flag = IGZIP_DEFLATE;
    m_stream->flush = NO_FLUSH;
    m_pending.clear();
    m_chunked = false;
}

void ZipStream::deflate(std::string_view data, bool last) {
    Entry& entry = m_entries.back();
    m_stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    m_stream->avail_in = static_cast<std::uint32_t>(data.size());
    m_stream->end_of_stream = last ? 1 : 0;
    // Each pass offers the whole output buffer again. The loop runs while input remains and, on
    // the last call, until the stream reaches ZSTATE_END, so the final block is written even after
    // all input was taken.
    do {
        m_stream->next_out = m_out.data();
        m_stream->avail_out = static_cast<std::uint32_t>(m_out.size());
        if (isal_deflate(m_stream) != COMP_OK) {
            m_failed = true;
            return;
        }
        const std::size_t produced = m_out.size() - m_stream->avail_out;
        put(m_out.data(), produced);
        entry.compressed += produced;
    } while (m_stream->avail_in > 0 || (last && m_stream->internal_state.state != ZSTATE_END));
}

ChunkDeflate& ZipStream::chunks() {
    // Made on first use and kept for later entries; m_chunked tells endEntry to drain the workers
    // instead of deflating m_pending itself.
    if (!m_chunks) {
        // The thread writing the XML mostly waits on these, so every core gets a worker.
        m_chunks = std::make_unique<ChunkDeflate>(std::thread::hardware_concurrency());
    }
    m_chunked = true;
    return *m_chunks;
}

void ZipStream::sendChunk(bool last) {
    // m_pending comes back empty, with the room of an earlier chunk.
    chunks().push(m_pending, last, [this](const ChunkDeflate::Chunk& chunk) { takeChunk(chunk); });
    m_pending.reserve(kChunkBytes);
}

void ZipStream::write(ChunkDeflate::Make make) {
    if (m_failed) {
        return;
    }
    // Data already written but short of a chunk is sent first, so the made data follows it in the
    // one stream.
    if (!m_pending.empty()) {
        sendChunk(false);
    }
    chunks().push(std::move(make), [this](const ChunkDeflate::Chunk& chunk) { takeChunk(chunk); });
}

// The chunks come in order: their deflated bytes follow on, and the entry's CRC-32 takes in
// each chunk's.
void ZipStream::takeChunk(const ChunkDeflate::Chunk& chunk) {
    Entry& entry = m_entries.back();
    if (chunk.failed) {
        m_failed = true;
    }
    put(chunk.deflated.data(), chunk.deflated.size());
    entry.compressed += chunk.deflated.size();
    // crc32_combine joins the CRC so far with the chunk's, given the chunk's length; on the first
    // chunk entry.crc is 0, the CRC of no data, so the result is the chunk's own CRC.
    entry.crc = static_cast<std::uint32_t>(
        crc32_combine(entry.crc, chunk.crc, static_cast<z_off_t>(chunk.size)));
    entry.size += chunk.size;
}

void ZipStream::write(std::string_view data) {
    while (!data.empty() && !m_failed) {
        // m_pending fills to exactly kChunkBytes before a chunk is sent: with 1,048,000 bytes
        // pending and 1,000 arriving, 576 complete the chunk and the other 424 start the next.
        const std::size_t take = std::min(data.size(), kChunkBytes - m_pending.size());
        m_pending.append(data.substr(0, take));
        data.remove_prefix(take);
        if (m_pending.size() == kChunkBytes) {
            sendChunk(false);
        }
    }
}

void ZipStream::endEntry() {
    // A chunked entry sends what is left, possibly nothing, as the last chunk, then waits for
    // every chunk to pass through takeChunk.
    if (m_chunked) {
        sendChunk(true);
        m_chunks->drain([this](const ChunkDeflate::Chunk& chunk) { takeChunk(chunk); });
    } else {
        Entry& entry = m_entries.back();
        // An entry smaller than a chunk is still wholly in m_pending, so its CRC-32 and size come
        // straight from it before one deflate call ends the stream.
        entry.crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(m_pending.data()),
                                    m_pending.size());
        entry.size = m_pending.size();
        deflate(m_pending, true);
    }
    const Entry& entry = m_entries.back();
    Bytes descriptor;
    descriptor.u32(kDataDescriptor).u32(entry.crc);
    // The descriptor takes 8-byte sizes once either size reaches kMax32, otherwise 4-byte ones.
    if (entry.compressed >= kMax32 || entry.size >= kMax32) {
        descriptor.u64(entry.compressed).u64(entry.size);
    } else {
        descriptor.u32(static_cast<std::uint32_t>(entry.compressed))
            .u32(static_cast<std::uint32_t>(entry.size));
    }
    put(descriptor.data().data(), descriptor.data().size());
}

bool ZipStream::finish() {
    const std::uint64_t directoryStart = m_offset;
    for (const Entry& e : m_entries) {
        // When any of the three values reaches kMax32, each 32-bit slot holds kMax32 and a ZIP64
        // extra field (tag 1, 24 bytes) carries size, compressed size and offset in that order;
        // versions become 45.
        const bool big = e.compressed >= kMax32 || e.size >= kMax32 || e.offset >= kMax32;
        Bytes extra;
        if (big) {
            extra.u16(0x0001).u16(24).u64(e.size).u64(e.compressed).u64(e.offset);
        }
        Bytes header;
        header.u32(kCentralHeader).u16(big ? 45 : 20).u16(big ? 45 : 20);
        header.u16(kFlagDescriptor | kFlagUtf8).u16(kDeflate).u16(0).u16(kDosDate1980);
        header.u32(e.crc);
        header.u32(big ? kMax32 : static_cast<std::uint32_t>(e.compressed));
        header.u32(big ? kMax32 : static_cast<std::uint32_t>(e.size));
        header.u16(static_cast<std::uint16_t>(e.name.size()));
        header.u16(static_cast<std::uint16_t>(extra.data().size())).u16(0).u16(0).u16(0).u32(0);
        header.u32(big ? kMax32 : static_cast<std::uint32_t>(e.offset));
        header.text(e.name);
        put(header.data().data(), header.data().size());
        put(extra.data().data(), extra.data().size());
    }
    const std::uint64_t directorySize = m_offset - directoryStart;
    const std::uint64_t count = m_entries.size();
    // The end records go ZIP64 when the directory's start or size reaches kMax32, when the count
    // reaches 0xFFFF, or when any entry was big.
    const bool zip64 = directoryStart >= kMax32 || directorySize >= kMax32 || count >= 0xFFFF ||
                       std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) {
                           return e.compressed >= kMax32 || e.size >= kMax32 || e.offset >= kMax32;
                       });
    Bytes end;
    if (zip64) {
        const std::uint64_t zip64EndAt = m_offset;
        // ZIP64 end record: 44 is its length after the size field, versions 45, disk numbers 0,
        // then counts, directory size and start; the locator points at the record's offset and
        // gives one disk.
        end.u32(kZip64End).u64(44).u16(45).u16(45).u32(0).u32(0);
        end.u64(count).u64(count).u64(directorySize).u64(directoryStart);
        end.u32(kZip64Locator).u32(0).u64(zip64EndAt).u32(1);
    }
    end.u32(kEnd).u16(0).u16(0);
    end.u16(zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    end.u16(zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    end.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(directorySize));
    end.u32(zip64 ? kMax32 : static_cast<std::uint32_t>(directoryStart));
    end.u16(0);
    put(end.data().data(), end.data().size());
    // False when any write, deflate or chunk failed, or when the flush fails; the file stays open
    // for the caller.
    return !m_failed && std::fflush(m_file) == 0;
}

}  // namespace melvantra::sheethost
