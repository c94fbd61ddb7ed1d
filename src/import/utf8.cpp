/*
 * Counts and cuts UTF-8 text by code points. A code point is taken as one byte plus up to three
 * continuation bytes after it, whatever the first byte is.
 */
#include "import/utf8.h"

namespace melvantra {
namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Offset just past the code point that starts at `at`.
std::size_t nextCharacter(std::string_view text, std::size_t at) {
    std::size_t next = at + 1;
    while (next < text.size() && next - at < 4 && isContinuation(text[next])) {
        ++next;
    }
    return next;
}

}  // namespace

std::string Utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < characters && end < text.size(); ++n) {
        // Example: "héllo" cut to 2 characters keeps 3 bytes, since é takes two.
        end = nextCharacter(text, end);
    }
    return std::string(text.substr(0, end));
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) {
        ++count;
    }
    return count;
}

}  // namespace melvantra
