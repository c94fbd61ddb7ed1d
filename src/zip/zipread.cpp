/*
 * Reads a zip archive from bytes in memory. The constructor finds the end record near the tail,
 * follows the ZIP64 locator when fields are saturated, and parses the central directory into Entry
 * records, throwing ZipFailure for damage or encryption. read sends deflated entries of 4 MiB or
 * more through inflateAhead, which runs inflate on a second thread into at most four pending 256
 * KiB buffers while the calling thread hands them to the sink. Smaller or stored entries go
 * straight through inflate. Size and CRC are checked only after all data has reached the sink.
 */
#include "zip/zipread.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/failure.h"
#include "zip/zipformat.h"

namespace melvantra::sheethost {
namespace {

using namespace zip;
// This is the size of the end record without its comment.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kChunk = 1 << 16;
// Deflated entries at or above 4 MiB use the second thread; the constants below set its buffer
// size (256 KiB) and how many full buffers may wait (4).
constexpr std::uint64_t kAheadFrom = 4 << 20;  // smaller entries are inflated in one go
constexpr std::size_t kAheadBufferSize = 1 << 18;
constexpr std::size_t kAheadBuffers = 4;
// Thrown inside the inflater's sink to unwind inflate once the consuming side has stopped.
struct Cancelled {};

// Little-endian fields at a checked position.
class Reader {
public:
    // number, text and skip do no bounds checks of their own; callers check with has first.
    Reader(std::string_view bytes, std::uint64_t at) : m_bytes(bytes), m_at(at) {}
    // m_at is tested before the subtraction, so m_at + n can never overflow.
    bool has(std::uint64_t n) const { return m_at <= m_bytes.size() && n <= m_bytes.size() - m_at; }
    std::uint64_t number(int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            // The fields are little-endian: the bytes 50 4B 03 04 read as 0x04034b50, which is
            // kLocalHeader.
            value |= std::uint64_t(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
        }
        m_at += static_cast<std::uint64_t>(width);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }
    std::string_view text(std::uint64_t n) {
        const std::string_view t = m_bytes.substr(m_at, n);
        m_at += n;
        return t;
    }
    void skip(std::uint64_t n) { m_at += n; }
    std::uint64_t at() const { return m_at; }

private:
    std::string_view m_bytes;
    std::uint64_t m_at;
};

}  // namespace

// True when the bytes start with a local header signature or with the signature of an empty
// archive's end record.
bool ZipArchive::LooksLikeZip(std::string_view bytes) {
    return bytes.size() >= 4 && (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                                 bytes.substr(0, 4) == std::string_view("PK\x05\x06", 4));
}

void ZipArchive::damaged(const std::string& why) const {
    throw ZipFailure(m_what, "it is a damaged zip archive (" + why + ")");
}

ZipArchive::ZipArchive(std::string_view bytes, std::string what)
    : m_bytes(bytes), m_what(std::move(what)) {
    if (bytes.size() < kEndSize) {
        damaged("too short");
    }
    // The end record sits in the last 64 KiB (its comment may follow it).
    std::uint64_t endAt = UINT64_MAX;
    // The comment may be up to 65535 bytes long. For a 100000-byte file the search runs from
    // offset 99978 down to 34443, and the match nearest the end wins.
    const std::size_t lowest =
        bytes.size() > kEndSize + 65535 ? bytes.size() - kEndSize - 65535 : 0;
    for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;) {
        if (Reader(bytes, at).u32() == kEnd) {
            endAt = at;
            break;
        }
    }
    if (endAt == UINT64_MAX) {
        damaged("no end of central directory");
    }
    Reader end(bytes, endAt + 4);
    // This skips the disk numbers and the per-disk count, so count is the total.
    end.skip(6);
    std::uint64_t count = end.u16();
    std::uint64_t directorySize = end.u32();
    std::uint64_t directoryAt = end.u32();
    // Any saturated value means the real numbers sit in the ZIP64 end record.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
        // The locator occupies the 20 bytes just before the end record; its offset of the ZIP64
        // record follows a 4-byte disk number.
        Reader locator(bytes, endAt >= 20 ? endAt - 20 : 0);
        if (endAt < 20 || locator.u32() != kZip64Locator) {
            damaged("no ZIP64 locator");
        }
        locator.skip(4);
        const std::uint64_t zip64At = locator.u64();
        Reader zip64(bytes, zip64At);
        if (!zip64.has(56) || zip64.u32() != kZip64End) {
            damaged("no ZIP64 end record");
        }
        zip64.skip(20);
        count = zip64.u64();
        directorySize = zip64.u64();
        directoryAt = zip64.u64();
    }
    // A central header takes at least 46 bytes, so a 460-byte directory holds at most 10 entries;
    // this check also bounds the reserve.
    if (directoryAt > bytes.size() || directorySize > bytes.size() - directoryAt ||
        count > directorySize / 46) {
        damaged("the central directory lies outside the file");
    }
    Reader r(bytes, directoryAt);
    m_entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!r.has(46) || r.u32() != kCentralHeader) {
            damaged("a broken directory entry");
        }
        // This skips the version fields; after the method come the time and date (4 bytes), then
        // the CRC and the sizes.
        r.skip(4);
        const std::uint16_t flags = r.u16();
        Entry e;
        e.method = r.u16();
        r.skip(4);
        e.crc = r.u32();
        e.compressed = r.u32();
        e.size = r.u32();
        const std::uint16_t nameLength = r.u16();
        const std::uint16_t extraLength = r.u16();
        const std::uint16_t commentLength = r.u16();
        // This skips the start disk and the internal and external attributes.
        r.skip(8);
        e.localHeader = r.u32();
        if (!r.has(std::uint64_t(nameLength) + extraLength + commentLength)) {
            damaged("a broken directory entry");
        }
        e.name = std::string(r.text(nameLength));
        Reader extra(bytes, r.at());
        const std::uint64_t extraEnd = r.at() + extraLength;
        // Extra fields are walked as id and length pairs; a field that runs past the end stops the
        // walk.
        while (extra.at() + 4 <= extraEnd) {
            const std::uint16_t id = extra.u16();
            const std::uint16_t length = extra.u16();
            const std::uint64_t next = extra.at() + length;
            if (next > extraEnd) {
                break;
            }
            // Only saturated values appear, in the order size, compressed size, offset. If only
            // the compressed size is saturated, the first 8 bytes are that size.
            if (id == 1) {  // ZIP64 sizes and offset, each present only when saturated
                const auto take = [&](std::uint64_t& field, std::uint64_t saturated) {
                    if (field == saturated && extra.at() + 8 <= next) {
                        field = extra.u64();
                    }
                };
                take(e.size, 0xFFFFFFFF);
                take(e.compressed, 0xFFFFFFFF);
                take(e.localHeader, 0xFFFFFFFF);
            }
            extra = Reader(bytes, next);
        }
        r.skip(std::uint64_t(extraLength) + commentLength);
        // Bit 0 marks encryption; this raises a plain ZipFailure rather than a damage report.
        if ((flags & 1) != 0) {
            throw ZipFailure(m_what, "it is encrypted");
        }
        m_entries.push_back(std::move(e));
    }
}

// A linear search, so among duplicate names the first entry is returned.
const ZipArchive::Entry* ZipArchive::find(std::string_view name) const {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.name == name; });
    return it == m_entries.end() ? nullptr : &*it;
}

void ZipArchive::read(const Entry& entry, const std::function<void(std::string_view)>& sink,
                      std::uint64_t limit) const {
    // Method 8 is deflate; stored entries and small ones are inflated on this thread.
    if (entry.size >= kAheadFrom && entry.method == 8) {
        inflateAhead(entry, sink, limit);
    } else {
        inflate(entry, sink, limit);
    }
}

void ZipArchive::inflateAhead(const Entry& entry, const std::function<void(std::string_view)>& sink,
                              std::uint64_t limit) const {
    // Inflating and reading what was inflated take about as long as each other: the second
    // thread inflates into a few buffers while this one hands them on.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> ready;
    std::vector<std::string> spare;
    bool finished = false;
    bool cancelled = false;
    std::exception_ptr failure;
    // The inflater's sink appends to its buffer and passes the buffer on once it holds at least
    // 256 KiB.
    std::thread inflater([&] {
        std::string buffer;
        const auto pass = [&] {
            std::unique_lock lock(mutex);
            // The inflater waits while four buffers are pending; cancellation instead makes it
            // throw Cancelled, which unwinds inflate.
            changed.wait(lock, [&] { return ready.size() < kAheadBuffers || cancelled; });
            if (cancelled) {
                throw Cancelled{};
            }
            ready.push_back(std::move(buffer));
            buffer = spare.empty() ? std::string() : std::move(spare.back());
            if (!spare.empty()) {
                spare.pop_back();
            }
            buffer.clear();
            changed.notify_all();
        };
        try {
            inflate(
                entry,
                [&](std::string_view piece) {
                    buffer.append(piece);
                    if (buffer.size() >= kAheadBufferSize) {
                        pass();
                    }
                },
                limit);
            if (!buffer.empty()) {
                pass();
            }
        } catch (const Cancelled&) {
        } catch (...) {
            const std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    });
    // Whatever way this ends, the inflater is stopped and waited for.
    struct Join {
        std::thread& thread;
        std::mutex& mutex;
        bool& cancelled;
        std::condition_variable& changed;
        ~Join() {
            {
                const std::lock_guard lock(mutex);
                cancelled = true;
            }
            changed.notify_all();
            thread.join();
        }
    } join{inflater, mutex, cancelled, changed};
    while (true) {
        std::string piece;
        {
            std::unique_lock lock(mutex);
            // The loop ends only when nothing is ready and the inflater has finished, so no buffer
            // is dropped.
            changed.wait(lock, [&] { return !ready.empty() || finished; });
            if (ready.empty()) {
                break;
            }
            piece = std::move(ready.front());
            ready.pop_front();
            // Taking a buffer frees a slot, which wakes an inflater waiting for room.
            changed.notify_all();
        }
        // The sink runs outside the lock so the inflater keeps working meanwhile; the buffer then
        // goes back as a spare.
        sink(piece);
        const std::lock_guard lock(mutex);
        spare.push_back(std::move(piece));
    }
    // failure is set before finished under the same mutex, so it is visible here.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ZipArchive::inflate(const Entry& entry, const std::function<void(std::string_view)>& sink,
                         std::uint64_t limit) const {
    // The local header has 30 fixed bytes; its name and extra lengths can differ from the central
    // ones, so they are read here.
    Reader local(m_bytes, entry.localHeader);
    if (!local.has(30) || local.u32() != kLocalHeader) {
        damaged("a missing local header for " + entry.name);
    }
    local.skip(22);
    const std::uint16_t nameLength = local.u16();
    const std::uint16_t extraLength = local.u16();
    local.skip(std::uint64_t(nameLength) + extraLength);
    // The compressed size comes from the central directory.
    if (!local.has(entry.compressed)) {
        damaged(entry.name + " runs past the end");
    }
    const std::string_view data = m_bytes.substr(local.at(), entry.compressed);
    // The declared size is tested against limit before any output is made. deliver then rejects
    // output beyond the declared size, so the limit also holds for what the data really yields.
    if (entry.size > limit) {
        damaged(entry.name + " is too large");
    }
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    const auto deliver = [&](const std::uint8_t* bytes, std::size_t size) {
        produced += size;
        if (produced > entry.size) {
            damaged(entry.name + " is longer than it says");
        }
        crc = crc32_gzip_refl(crc, bytes, size);
        sink(std::string_view(reinterpret_cast<const char*>(bytes), size));
    };
    if (entry.method == 0) {
        // Stored data must have equal sizes; it is delivered in 64 KiB pieces.
        if (entry.compressed != entry.size) {
            damaged(entry.name + " has the wrong size");
        }
        for (std::size_t at = 0; at < data.size(); at += kChunk) {
            const std::string_view piece = data.substr(at, kChunk);
            deliver(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        }
    } else if (entry.method == 8) {
        auto state = std::make_unique<inflate_state>();
        isal_inflate_init(state.get());
        std::vector<std::uint8_t> out(kChunk);
        // isal_inflate takes 32-bit lengths: feed the input in slices.
        std::size_t fed = 0;
        while (state->block_state != ISAL_BLOCK_FINISH) {
            // Input is refilled only once it is used up, in slices of at most 1 GiB, because
            // isal_inflate takes 32-bit lengths.
            if (state->avail_in == 0 && fed < data.size()) {
                const std::size_t slice = std::min<std::size_t>(data.size() - fed, 1u << 30);
                state->next_in =
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data() + fed));
                state->avail_in = static_cast<std::uint32_t>(slice);
                fed += slice;
            }
            state->next_out = out.data();
            state->avail_out = static_cast<std::uint32_t>(out.size());
            const int result = isal_inflate(state.get());
            if (result < 0) {
                damaged(entry.name + " holds bad compressed data");
            }
            const std::size_t made = out.size() - state->avail_out;
            if (made > 0) {
                deliver(out.data(), made);
            } else if (state->avail_in == 0 && fed == data.size() &&
                       state->block_state != ISAL_BLOCK_FINISH) {
                damaged(entry.name + " ends too early");
            }
        }
    } else {
        throw ZipFailure(m_what, "its part " + entry.name +
                                     " is compressed in a way this program does not read");
    }
    // The check comes after delivery, so the sink has already received data when a mismatch
    // throws.
    if (produced != entry.size || crc != entry.crc) {
        damaged(entry.name + " does not match its checksum");
    }
}

std::string ZipArchive::readAll(const Entry& entry, std::uint64_t limit) const {
    std::string all;
    // The reserve is at most limit, because read throws anyway when the size exceeds it.
    all.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, limit)));
    read(
        entry, [&](std::string_view piece) { all.append(piece); }, limit);
    return all;
}

}  // namespace melvantra::sheethost
