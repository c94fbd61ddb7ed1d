#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text rules that give the same answer under every locale: UTF-8 checks, the Windows-1252
// reading of bytes that are not UTF-8, and case-insensitive comparison by Unicode simple
// case folding.
namespace melvantra {

bool IsValidUtf8(const char* data, std::size_t size);
bool IsAscii(std::string_view text);
inline bool IsValidUtf8(std::string_view text) {
    return IsValidUtf8(text.data(), text.size());
}

void AppendUtf8(std::string& out, char32_t codePoint);

// Every byte read as Windows-1252 (the five unassigned ones as the C1 controls).
std::string FromCp1252(std::string_view bytes);

// Bytes as text: UTF-8 as it is, anything else read as Windows-1252. File names become
// sheet names and workbook text this way, as file contents do.
std::string TextFromBytes(std::string_view bytes);

// The code points of TextFromBytes(bytes), each simply case-folded.
std::u32string FoldedCodePoints(std::string_view bytes);

// TextFromBytes(text), simply case-folded, as UTF-8.
std::string FoldCase(std::string_view text);

bool EqualIgnoringCase(std::string_view a, std::string_view b);

char32_t FoldCodePoint(char32_t codePoint);

// The first `characters` code points of a UTF-8 text (bytes that are not UTF-8 count as one
// character each).
std::string Utf8Prefix(std::string_view text, std::size_t characters);
std::size_t Utf8Length(std::string_view text);

}  // namespace melvantra
