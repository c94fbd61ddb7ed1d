/*
 * Turns a stored setting's text into a truth value. Word forms are tried first, then a plain
 * decimal number, and anything else raises the type-mismatch failure.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/failure.h"
#include "platform/unicodetext.h"

namespace melvantra {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return EqualIgnoringCase(a, b);
}

std::string_view trimSpaces(std::string_view text) {
    // Only spaces are trimmed; a tab or line break around the word leaves it unmatched, and it is
    // rejected.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool ToTruthValue(const std::string& text) {
    const std::string_view word = trimSpaces(text);
    if (equalsIgnoringCase(word, "true")) {
        return true;
    }
    if (equalsIgnoringCase(word, "false")) {
        return false;
    }
    // Plain decimal notation only: no "inf", "nan" or hexadecimal.
    const bool plain = !word.empty() && word.find_first_not_of("0123456789+-.eE") == word.npos;
    std::string_view number = plain ? word : std::string_view();
    // from_chars does not accept a leading "+", so it is dropped first: " +2.5 " reads as 2.5 and
    // gives true, while "-0" gives false.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole word must be consumed, so "1.2.3" stops early and raises the failure.
    if (!number.empty() && ec == std::errc() && end == number.data() + number.size()) {
        return value != 0;
    }
    throw Failure("Type mismatch", error::kTypeMismatch);
}

}  // namespace melvantra
