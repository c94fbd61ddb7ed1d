#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/unicodetext.h"

namespace melvantra::sheethost {

// Turns a file's bytes into UTF-8. A UTF-8 byte order mark is dropped; UTF-32 and UTF-16
// with a mark, and UTF-16 without one (told by the NULs of its first characters), are
// converted. Text that is valid UTF-8 but for a sequence cut off at the very end ends in
// U+FFFD; anything else that is not valid UTF-8 is read as Windows-1252.
// `tick` is called every few tens of milliseconds on a large file, so a window stays alive.
// `encoding`, when given, receives the name of what was read ("UTF-8", "UTF-16 LE",
// "Windows-1252" …).
std::string DecodeToUtf8(std::string bytes, const std::function<void()>& tick = {},
                         std::string* encoding = nullptr);

// True when the first bytes are UTF-16 or UTF-32 (by a byte order mark or by the NULs of
// UTF-16 without one): their NULs are text, not signs of a binary file.
bool LooksLikeWideText(std::string_view head);

using melvantra::IsValidUtf8;

}  // namespace melvantra::sheethost
