/*
 * Converts a file's bytes to UTF-8 by trying, in order, a UTF-8 byte order mark, UTF-32 marks,
 * UTF-16 marks, UTF-16 detected by its NUL pattern, and finally UTF-8 validation, falling back to
 * Windows-1252. Malformed units, surrogates and cut-off trailing characters become U+FFFD rather
 * than failing. LooksLikeWideText uses the same marks and NUL test, so BinaryKind does not refuse
 * text that this decoder would read as UTF-16. The optional `tick` is passed through the UTF-8
 * check of large inputs.
 */
#include "readers/textdecode.h"

#include <algorithm>
#include <cstring>

#include "platform/ticker.h"

namespace melvantra::sheethost {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// `start` is 2 to skip a byte order mark or 0 when UTF-16 was detected without one.
std::string fromUtf16(const std::string& bytes, std::size_t start, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // Little-endian bytes 41 00 give unit 0x0041.
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::size_t i = start;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only the high surrogate is replaced; i advances by just 2, so the following unit
                // is decoded on its own in the next pass.
                cp = kReplacement;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone low surrogate, or a high surrogate in the last unit, becomes U+FFFD.
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    if (i < bytes.size()) {
        AppendUtf8(out, kReplacement);  // an odd last byte
    }
    return out;
}

std::string fromUtf32(const std::string& bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    // Starting at 4 means this is only right when the input begins with a UTF-32 mark, which is
    // the only way DecodeToUtf8 calls it.
    std::size_t i = 4;  // after the byte order mark
    for (; i + 3 < bytes.size(); i += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
        const char32_t cp = bigEndian ? char32_t(b[0]) << 24 | char32_t(b[1]) << 16 |
                                            char32_t(b[2]) << 8 | char32_t(b[3])
                                      : char32_t(b[3]) << 24 | char32_t(b[2]) << 16 |
                                            char32_t(b[1]) << 8 | char32_t(b[0]);
        // Values above U+10FFFF and surrogate code points are not characters and become U+FFFD.
        const bool valid = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        AppendUtf8(out, valid ? cp : kReplacement);
    }
    if (i < bytes.size()) {
        AppendUtf8(out, kReplacement);  // a cut last character
    }
    return out;
}

// UTF-16 without a mark shows itself by a NUL in every other byte of its first characters
// (Latin text); a text file with a stray NUL has no such pattern.
enum class Utf16 { No, LittleEndian, BigEndian };
Utf16 utf16ByNuls(std::string_view bytes) {
    // At most 256 units from the first 512 bytes are sampled; fewer than 2 units cannot show a
    // pattern.
    const std::size_t units = std::min<std::size_t>(bytes.size(), 512) / 2;
    if (units < 2) {
        return Utf16::No;
    }
    std::size_t little = 0;
    std::size_t big = 0;
    for (std::size_t u = 0; u < units; ++u) {
        const bool first = bytes[2 * u] == '\0';
        const bool second = bytes[2 * u + 1] == '\0';
        little += !first && second;
        big += first && !second;
    }
    // With 100 units, little-endian needs at least 75 units whose second byte alone is NUL and at
    // most 12 whose first byte alone is NUL.
    if (4 * little >= 3 * units && 8 * big <= units) {
        return Utf16::LittleEndian;
    }
    if (4 * big >= 3 * units && 8 * little <= units) {
        return Utf16::BigEndian;
    }
    return Utf16::No;
}

// Where the text would be valid UTF-8 but for one sequence cut off at its very end: the
// offset of that sequence, else npos.
std::size_t cutSequenceAtEnd(const std::string& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // A sequence is at most 4 bytes, so a cut one has its lead within the last 3 bytes.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const std::size_t at = size - back;
        const unsigned char lead = s[at];
        if ((lead & 0xC0) == 0x80) {
            continue;  // a continuation byte: the lead is further back
        }
        const std::size_t length = (lead >= 0xC2 && lead <= 0xDF)   ? 2
                                   : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                   : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                                    : 0;
        // For example, a text ending in E2 82 has back 2 and length 3, so it is cut; a lone ASCII
        // byte has length 0 and stops the search.
        if (length <= back) {
            return std::string::npos;  // not a lead, or a sequence that is complete
        }
        // These are the UTF-8 limits that exclude overlong forms, surrogates and code points above
        // U+10FFFF.
        if (back >= 2) {  // the second byte's range depends on the lead
            const unsigned char second = s[at + 1];
            const bool ok = lead == 0xE0   ? second >= 0xA0
                            : lead == 0xED ? second <= 0x9F
                            : lead == 0xF0 ? second >= 0x90
                            : lead == 0xF4 ? second <= 0x8F
                                           : true;
            if (!ok) {
                return std::string::npos;
            }
        }
        // Everything before the cut lead must itself be valid, or the text is not UTF-8 at all.
        return IsValidUtf8(bytes.data(), at) ? at : std::string::npos;
    }
    return std::string::npos;
}

// The UTF-8 check in slices, each cut before a lead byte, with a tick between them.
bool validUtf8(const std::string& bytes, const std::function<void()>& tick) {
    constexpr std::size_t kSlice = 16 << 20;
    Ticker ticker(tick);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = std::min(bytes.size(), at + kSlice);
        // Moving the end back over continuation bytes keeps every sequence within one slice, so
        // each slice can be validated on its own.
        while (end < bytes.size() && end > at &&
               (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
            --end;
        }
        if (!IsValidUtf8(bytes.data() + at, end - at)) {
            return false;
        }
        at = end;
        ticker();
    }
    return true;
}

std::string utf8OrCp1252(std::string bytes, const std::function<void()>& tick,
                         std::string* encoding) {
    if (validUtf8(bytes, tick)) {
        return bytes;
    }
    const std::size_t cut = cutSequenceAtEnd(bytes);
    if (cut != std::string::npos) {
        bytes.resize(cut);
        AppendUtf8(bytes, kReplacement);
        return bytes;
    }
    // The name is changed only on this fallback; valid or repaired text keeps the name the caller
    // already set ("UTF-8" or "UTF-8 with BOM").
    if (encoding != nullptr) {
        *encoding = "Windows-1252";
    }
    return FromCp1252(bytes);
}

}  // namespace

bool LooksLikeWideText(std::string_view head) {
    const auto starts = [&](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    // Testing FF FE also catches the UTF-32 LE mark, which begins with it.
    return starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv) || starts("\0\0\xFE\xFF"sv) ||
           utf16ByNuls(head) != Utf16::No;
}

std::string DecodeToUtf8(std::string bytes, const std::function<void()>& tick,
                         std::string* encoding) {
    std::string ignored;
    // A local string stands in when no `encoding` is given, so the code below can always assign a
    // name.
    std::string& name = encoding != nullptr ? *encoding : ignored;
    name = "UTF-8";
    const auto starts = [&](const char* mark, std::size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), mark, n) == 0;
    };
    if (starts("\xEF\xBB\xBF", 3)) {
        bytes.erase(0, 3);
        name = "UTF-8 with BOM";
        // Even after a UTF-8 byte order mark, invalid content still falls back to Windows-1252.
        return utf8OrCp1252(std::move(bytes), tick, &name);
    }
    // UTF-32 LE's mark begins with UTF-16 LE's, so it is tested first.
    if (starts("\xFF\xFE\0\0", 4)) {
        name = "UTF-32 LE";
        return fromUtf32(bytes, false);
    }
    if (starts("\0\0\xFE\xFF", 4)) {
        name = "UTF-32 BE";
        return fromUtf32(bytes, true);
    }
    if (starts("\xFF\xFE", 2)) {
        name = "UTF-16 LE";
        return fromUtf16(bytes, 2, false);
    }
    if (starts("\xFE\xFF", 2)) {
        name = "UTF-16 BE";
        return fromUtf16(bytes, 2, true);
    }
    // Reached only when there is no mark at all; the NUL test looks at just the first 512 bytes
    // but then decides how the whole text is decoded.
    switch (utf16ByNuls(bytes)) {
        case Utf16::LittleEndian:
            name = "UTF-16 LE";
            return fromUtf16(bytes, 0, false);
        case Utf16::BigEndian:
            name = "UTF-16 BE";
            return fromUtf16(bytes, 0, true);
        case Utf16::No:
            break;
    }
    return utf8OrCp1252(std::move(bytes), tick, &name);
}

}  // namespace melvantra::sheethost
