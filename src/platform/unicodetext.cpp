/*
 * Converts, checks, folds and counts text bytes the same way under every locale. Bytes that pass
 * IsValidUtf8 are used as UTF-8. Any other input is read byte by byte as Windows-1252 through
 * cp1252, both by TextFromBytes and by the internal forEachCodePoint walker that FoldedCodePoints,
 * FoldCase and EqualIgnoringCase share. Case folding is plain arithmetic below 0x80 and ICU's
 * default simple folding above it. Utf8Prefix and Utf8Length count characters by skipping
 * continuation bytes, without checking the text.
 */
#include "platform/unicodetext.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace melvantra {
namespace {

// The code points for bytes 0x80 to 0x9F, indexed by the byte minus 0x80.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80 to 0x9F go through the table; every other byte is its own code point, as in
// Windows-1252.
char32_t cp1252(unsigned char b) {
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char32_t(b);
}

// Calls visit(codePoint) for each code point of TextFromBytes(bytes).
template <class Visit>
void forEachCodePoint(std::string_view bytes, Visit&& visit) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    // Validity is decided for the whole input first, so one bad byte makes every byte of it a
    // single code point.
    if (!IsValidUtf8(bytes)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            visit(cp1252(s[i]));
        }
        return;
    }
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            visit(char32_t(c));
            ++i;
            continue;
        }
        // Only valid input reaches here, so the lead byte alone gives the length and every
        // continuation byte is present.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The mask keeps the lead byte's payload bits (0x7F >> 2 is 0x1F). For C3 A9: (0xC3 &
        // 0x1F) << 6 is 0xC0, and OR 0xA9 & 0x3F (0x29) gives 0xE9.
        char32_t cp = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        visit(cp);
        i += length;
    }
}

}  // namespace

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsValidUtf8(const char* data, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: the common case.
        if (i + 8 <= size) {
            // memcpy reads eight bytes at any alignment; a word with no high bit set is eight
            // ASCII bytes.
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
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
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, fail at once.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, cp = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, cp = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, cp = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid.
        if (i + length > size) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates; E0 80 80 decodes to
        // 0, below its 0x800 minimum, so it fails.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The byte count is chosen by range alone; U+00E9 becomes C3 A9 (0xC0 | 3, then 0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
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

std::string FromCp1252(std::string_view bytes) {
    std::string out;
    // Bytes at or above 0x80 grow to two or three bytes, so an eighth more is reserved up front;
    // the string still grows past that when needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            AppendUtf8(out, cp1252(b));
        }
    }
    return out;
}

std::string TextFromBytes(std::string_view bytes) {
    return IsValidUtf8(bytes) ? std::string(bytes) : FromCp1252(bytes);
}

char32_t FoldCodePoint(char32_t cp) {
    if (cp < 0x80) {
        // ASCII letters fold without calling ICU.
        return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    }
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

std::u32string FoldedCodePoints(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    // Simple folding maps one code point to one, so the result has one entry per input code point.
    forEachCodePoint(bytes, [&](char32_t cp) { out += FoldCodePoint(cp); });
    return out;
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Folding all-ASCII text keeps its length, so the bytes are folded one for one.
    if (IsAscii(text)) {
        for (const char c : text) {
            out += static_cast<char>(FoldCodePoint(static_cast<unsigned char>(c)));
        }
        return out;
    }
    forEachCodePoint(text, [&](char32_t cp) { AppendUtf8(out, FoldCodePoint(cp)); });
    return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    // Both sides follow TextFromBytes's rules, so "É" written as UTF-8 and the lone byte C9
    // compare equal.
    if (IsAscii(a) && IsAscii(b)) {
        // ASCII folding never changes length, so different sizes can never match.
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (FoldCodePoint(static_cast<unsigned char>(a[i])) !=
                FoldCodePoint(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }
    return FoldedCodePoints(a) == FoldedCodePoints(b);
}

// ---- Counting characters ----

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Offset just past the code point that starts at `at`.
std::size_t nextCharacter(std::string_view text, std::size_t at) {
    std::size_t next = at + 1;
    // A character is its first byte plus at most three following continuation bytes; a stray
    // continuation byte at `at` starts a character of its own, and C3 A9 advances by 2.
    while (next < text.size() && next - at < 4 && isContinuation(text[next])) {
        ++next;
    }
    return next;
}

}  // namespace

std::string Utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t end = 0;
    // Stops when the text runs out, so asking for more characters than there are returns the whole
    // text.
    for (std::size_t n = 0; n < characters && end < text.size(); ++n) {
        end = nextCharacter(text, end);
    }
    return std::string(text.substr(0, end));
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    // "aé" is three bytes and counts as 2.
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) {
        ++count;
    }
    return count;
}

}  // namespace melvantra
