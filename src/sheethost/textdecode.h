#pragma once

#include <string>

namespace melvantra::sheethost {

// Turns a file's bytes into UTF-8: a UTF-8 byte order mark is dropped, UTF-16 with a mark is
// converted, and anything that is not valid UTF-8 is read as Windows-1252.
std::string DecodeToUtf8(std::string bytes);

bool IsValidUtf8(const char* data, std::size_t size);

}  // namespace melvantra::sheethost
