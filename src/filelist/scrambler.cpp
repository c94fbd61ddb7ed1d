/*
 * Shifts each byte up by the matching key byte, cycling through the key, and shifts it back down
 * to unscramble.
 */
#include "filelist/scrambler.h"

namespace melvantra {
namespace {

int code(char c) {
    return static_cast<unsigned char>(c);
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key, EventLoop& events) {
    std::string result;
    result.reserve(text.size());
    std::size_t keyPosition = 0;
    for (const char c : text) {
        events.yield();
        const int k = code(key[keyPosition]);
        // The key repeats: with a 3-byte key, the fourth character uses key[0] again.
        keyPosition = (keyPosition + 1) % key.size();
        int v = code(c) + k;
        if (v >= 256) {
            // Wraps into 1..255 rather than 0..255: 200 + 100 = 300 becomes 45, and UnscrambleText
            // turns 45 - 100 = -55 back into 200.
            v -= 255;
        }
        result += static_cast<char>(v);
    }
    return result;
}

std::string UnscrambleText(std::string_view text, std::string_view key, EventLoop& events) {
    std::string result;
    result.reserve(text.size());
    std::size_t keyPosition = 0;
    for (const char c : text) {
        events.yield();
        const int k = code(key[keyPosition]);
        int v = code(c) - k;
        if (v <= 0) {
            v += 255;
        }
        result += static_cast<char>(v);
        keyPosition = (keyPosition + 1) % key.size();
    }
    return result;
}

}  // namespace melvantra
