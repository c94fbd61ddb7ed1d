/*
 * Converts raw file bytes to UTF-8, choosing a decoder from the leading byte order mark, or else
 * by checking whether the bytes already are UTF-8. UTF-16 is decoded unit by unit and Windows-1252
 * byte by byte, and both feed appendUtf8. IsValidUtf8 decides between keeping the bytes as they
 * are and falling back to Windows-1252.
 */
#include "sheethost/textdecode.h"

#include <cstdint>
#include <cstring>

namespace melvantra::sheethost {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five unassigned ones map to the C1 controls.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes one code point in one to four bytes; U+00E9, for example, gives 0xC3 0xA9. Callers here
// pass only values up to U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Expects the bytes to start with a two-byte mark, which is skipped; each 16-bit unit is read in
// the given byte order.
std::string fromUtf16(const std::string& bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::size_t i = 2;  // after the byte order mark
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // A high surrogate not followed by a low one becomes U+FFFD, and the unit after it
                // is decoded on its own.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone low surrogate, or a high surrogate with no full unit after it, also becomes
            // U+FFFD.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    if (i < bytes.size()) {
        appendUtf8(out, 0xFFFD);  // an odd last byte
    }
    return out;
}

std::string fromCp1252(const std::string& bytes) {
    std::string out;
    // Bytes from 0x80 up grow to two or three bytes, so an extra eighth is reserved.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            appendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            // Bytes 0xA0 to 0xFF stand for the same code points, U+00A0 to U+00FF.
            appendUtf8(out, b);
        }
    }
    return out;
}

}  // namespace

// Strict check: rejects overlong forms, surrogates, code points past U+10FFFF and sequences cut
// off at the end. An empty input is valid.
bool IsValidUtf8(const char* data, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: the common case.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // No byte of the eight has its top bit set, so all of them are ASCII.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        // 0xC0 and 0xC1 fall through to false, since they could only start overlong two-byte
        // forms.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, cp = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > size) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, which is under 0x800, so it
        // fails.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string DecodeToUtf8(std::string bytes) {
    const auto starts = [&](const char* mark, std::size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), mark, n) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3)) {
        bytes.erase(0, 3);
        // After a UTF-8 mark, content that is not valid is still read as Windows-1252, with the
        // mark already removed.
        return IsValidUtf8(bytes.data(), bytes.size()) ? std::move(bytes) : fromCp1252(bytes);
    }
    if (starts("\xFF\xFE", 2)) {
        return fromUtf16(bytes, false);
    }
    if (starts("\xFE\xFF", 2)) {
        return fromUtf16(bytes, true);
    }
    // Without a mark, valid UTF-8, including plain ASCII and empty input, passes through
    // unchanged.
    if (IsValidUtf8(bytes.data(), bytes.size())) {
        return bytes;
    }
    return fromCp1252(bytes);
}

}  // namespace melvantra::sheethost
