#pragma once

#include <string>
#include <string_view>

#include "platform/eventloop.h"

namespace melvantra {

// A reversible scrambling of 8-bit codes with a repeating key; yields once per character so
// the window stays alive on long texts. Any length is handled.
std::string ScrambleText(std::string_view text, std::string_view key, EventLoop& events);
std::string UnscrambleText(std::string_view text, std::string_view key, EventLoop& events);

}  // namespace melvantra
