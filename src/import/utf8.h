#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace melvantra {

// The first `characters` code points of a UTF-8 text (bytes that are not UTF-8 count as one
// character each).
std::string Utf8Prefix(std::string_view text, std::size_t characters);
std::size_t Utf8Length(std::string_view text);

}  // namespace melvantra
