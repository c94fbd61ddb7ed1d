/*
 * Parses an OLE2 compound file held in memory and hands out its streams by name. The constructor
 * checks the header, gathers the allocation-table sector list from the header and its continuation
 * chain, loads the table and reads the directory of 128-byte entries. When the header counts
 * mini-table sectors, it also loads the mini table and the mini stream held by the root entry.
 * read then follows a stream's chain through either the regular sectors or the 64-byte mini
 * sectors, chosen by its size against the header's cutoff. Every inconsistency found throws a
 * Refusal naming the file, through damaged.
 */
#include "readers/compoundfile.h"

#include <cstring>

#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "readers/source.h"

namespace melvantra::sheethost {
namespace {

// Table values that end a chain or mark an unused sector.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// The header itself lists at most this many table sectors, at offsets 0x4C to 0x1FF.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMiniSectorSize = 64;

// Trailing bytes that do not fill a whole word are dropped.
std::vector<std::uint32_t> asWords(std::string_view bytes) {
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::memcpy(&words[i], bytes.data() + i * 4, 4);  // little-endian, as this machine
    }
    return words;
}

}  // namespace

CompoundFile::CompoundFile(std::string_view bytes, const std::string& file)
    : m_bytes(bytes), m_file(file) {
    // Input shorter than one 512-byte header, or without the 8-byte signature, is refused before
    // any field is read. The highest header offset u32 reads, 0x4C + 108 * 4 = 508, ends exactly
    // at 512.
    if (bytes.size() < 512 ||
        bytes.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        damaged("no compound file header");
    }
    // Shift 9 gives 512-byte sectors, 12 gives 4096.
    const auto shift = static_cast<unsigned char>(bytes[0x1E]);
    if (shift != 9 && shift != 12) {
        damaged("an unknown sector size");
    }
    m_sectorSize = std::size_t(1) << shift;
    m_miniCutoff = u32(0x38);

    // The sectors holding the allocation table: 109 listed in the header, the rest in a
    // chain of further list sectors.
    const std::uint32_t fatSectors = u32(0x2C);
    // Sectors start after the 512-byte header, and a partial last one counts: 1000 bytes after it
    // with 512-byte sectors gives (1000 + 511) / 512 = 2.
    const std::uint64_t sectorsInFile = (bytes.size() - 512 + m_sectorSize - 1) / m_sectorSize;
    if (fatSectors > sectorsInFile) {
        damaged("more table sectors than the file holds");
    }
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i) {
        fatList.push_back(u32(0x4C + i * 4));
    }
    std::uint32_t next = u32(0x44);
    // Each further list sector holds table sector numbers in all but its last word, which names
    // the next list sector; hops bounds a chain that loops.
    for (std::uint64_t hops = 0; fatList.size() < fatSectors; ++hops) {
        if (next >= sectorsInFile || hops > sectorsInFile) {
            damaged("a broken list of table sectors");
        }
        const auto words = asWords(sector(next));
        for (std::size_t i = 0; i + 1 < words.size() && fatList.size() < fatSectors; ++i) {
            fatList.push_back(words[i]);
        }
        next = words.back();
    }
    // The table is the concatenation of its sectors' words, one next-sector number per sector of
    // the file.
    m_fat.reserve(fatList.size() * m_sectorSize / 4);
    for (const std::uint32_t s : fatList) {
        const auto words = asWords(sector(s));
        m_fat.insert(m_fat.end(), words.begin(), words.end());
    }

    // The directory's size is not recorded, so its chain is read to its end with no size bound.
    const std::string directory =
        chain(m_fat, u32(0x30), UINT64_MAX, bytes.substr(512), m_sectorSize);
    for (std::size_t at = 0; at + kEntrySize <= directory.size(); at += kEntrySize) {
        const std::string_view raw(directory.data() + at, kEntrySize);
        Entry entry;
        std::uint16_t nameBytes = 0;
        std::memcpy(&nameBytes, raw.data() + 0x40, 2);
        // The 16-bit length at 0x40 counts bytes of UTF-16LE and is capped at the 64-byte name
        // field; zero units, such as the terminator, are skipped.
        for (std::size_t i = 0; i + 1 < std::min<std::size_t>(nameBytes, 64); i += 2) {
            const char32_t unit =
                static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            if (unit != 0) {
                // Any surrogate unit, paired or not, becomes U+FFFD, so the name stays valid
                // UTF-8.
                AppendUtf8(entry.name, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
            }
        }
        entry.type = static_cast<std::uint8_t>(raw[0x42]);
        std::memcpy(&entry.start, raw.data() + 0x74, 4);
        std::memcpy(&entry.size, raw.data() + 0x78, 8);
        if (m_sectorSize == 512) {
            entry.size &= 0xFFFFFFFF;  // version 3 files leave the high half undefined
        }
        m_entries.push_back(std::move(entry));
    }
    // The first entry must have type 5, which is taken as the root.
    if (m_entries.empty() || m_entries[0].type != 5) {
        damaged("no root entry");
    }
    // Small streams live in the mini stream, in 64-byte sectors with a table of their own.
    if (u32(0x40) > 0) {
        // The mini table's sectors form a chain in the regular table; the mini stream is the root
        // entry's chain, cut to the root's size.
        m_miniFat = asWords(chain(m_fat, u32(0x3C), UINT64_MAX, bytes.substr(512), m_sectorSize));
        m_miniStream =
            chain(m_fat, m_entries[0].start, m_entries[0].size, bytes.substr(512), m_sectorSize);
    }
}

void CompoundFile::damaged(const std::string& why) const {
    throw Refusal(m_file, "it is a damaged compound file (" + why + ")");
}

// Reads in this machine's byte order, as asWords does; only header offsets are passed, and the
// constructor's size check keeps them in range.
std::uint32_t CompoundFile::u32(std::uint64_t at) const {
    std::uint32_t value = 0;
    std::memcpy(&value, m_bytes.data() + at, 4);
    return value;
}

std::string_view CompoundFile::sector(std::uint32_t index) const {
    // Sector n starts after the header: index 3 with 512-byte sectors is at 512 + 1536 = 2048.
    const std::uint64_t at = 512 + std::uint64_t(index) * m_sectorSize;
    if (at + m_sectorSize > m_bytes.size()) {
        // The last sector may be cut short by the file's end; what is missing reads as
        // nothing, and a stream needing it fails its size check.
        if (at >= m_bytes.size()) {
            damaged("a sector past the end of the file");
        }
        return m_bytes.substr(at);
    }
    return m_bytes.substr(at, m_sectorSize);
}

std::string CompoundFile::chain(const std::vector<std::uint32_t>& fat, std::uint32_t start,
                                std::uint64_t size, std::string_view space,
                                std::size_t unit) const {
    std::string out;
    // The count rounds up, so a short last unit can still be chained.
    const std::uint64_t units = space.size() / unit + (space.size() % unit != 0);
    std::uint32_t at = start;
    // A chain visits each sector once at most: a longer one goes round in a loop.
    for (std::uint64_t hops = 0; at != kEndOfChain && out.size() < size; ++hops) {
        // Besides out-of-range and free-sector numbers, hops reaching units means some unit was
        // visited twice.
        if (at >= units || at >= fat.size() || hops >= units) {
            damaged(at == kFreeSector ? "a chain into free space" : "a broken chain of sectors");
        }
        // The last unit may be shorter than `unit`; the size check below catches a stream that
        // needed the missing bytes.
        out.append(space.substr(std::uint64_t(at) * unit, unit));
        at = fat[at];
    }
    // With a size given, whole units overshoot and are trimmed: 100 bytes in 64-byte units reads
    // two units (128 bytes), then cuts to 100. A size of 0 reads nothing.
    if (size != UINT64_MAX) {
        if (out.size() < size) {
            damaged("a stream shorter than it says");
        }
        out.resize(static_cast<std::size_t>(size));
    }
    return out;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
    for (const Entry& entry : m_entries) {
        // Only entries of type 2 are matched, and the first whose name equals `name` under case
        // folding wins.
        if (entry.type == 2 && EqualIgnoringCase(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

bool CompoundFile::has(std::string_view name) const {
    return find(name) != nullptr;
}

std::string CompoundFile::read(std::string_view name) const {
    const Entry* entry = find(name);
    if (entry == nullptr) {
        damaged("no stream " + std::string(name));
    }
    // Streams under the cutoff (4096 unless the header says otherwise) come from the mini stream;
    // in a file without a mini table such a stream, unless empty, fails as a broken chain.
    if (entry->size < m_miniCutoff) {
        return chain(m_miniFat, entry->start, entry->size, m_miniStream, kMiniSectorSize);
    }
    return chain(m_fat, entry->start, entry->size, m_bytes.substr(512), m_sectorSize);
}

}  // namespace melvantra::sheethost
