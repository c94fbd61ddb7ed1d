/*
 * Parses spreadsheet number-format codes into sections of tokens and keeps the results.
 * ParseFormatCode splits a code at unquoted, unescaped semicolons into at most four sections, and
 * readSection tokenizes each one. finishDateTime or finishNumber then settles the ambiguous
 * tokens: whether m is a month or a minute, and whether a comma groups, scales or is text. Both
 * merge neighbouring literals. ParsedFormat answers from a per-thread list of recent codes, backed
 * by a process-wide map guarded by a mutex.
 */
#include "cells/formatcode.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace melvantra::sheethost {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ASCII case-insensitively at position at. It returns false when the word would run past
// the end.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != lower(word[i])) {
            return false;
        }
    }
    return true;
}

// The length of the UTF-8 character starting at `at`, so an escaped or padded character is
// taken whole.
std::size_t characterLength(std::string_view text, std::size_t at) {
    std::size_t n = 1;
    // Counts the 10xxxxxx continuation bytes after the lead byte. A stray byte counts as length 1.
    while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

// Commas are kept as marks while reading: only their neighbours tell what they are.
constexpr int kCommaMark = -1;

// Text is appended to the previous literal only if that literal is not a comma mark. This keeps
// each comma its own token, so finishNumber can judge it by its neighbours.
void addLiteral(std::vector<FormatToken>& tokens, std::string_view text) {
    if (!tokens.empty() && tokens.back().part == FormatPart::Literal &&
        tokens.back().width != kCommaMark) {
        tokens.back().text += text;
    } else {
        tokens.push_back({FormatPart::Literal, std::string(text), 0});
    }
}

// Reads what is inside brackets. "[$X-...]" adds X as text. "[>=100]" sets op ">=" and operand
// 100. A run of a single letter h, m or s, such as "[hh]", becomes an Elapsed token with the run's
// length as its width. Anything else is ignored.
void readBracket(std::string_view inside, FormatSection& section) {
    if (inside.empty()) {
        return;
    }
    const char first = lower(inside[0]);
    if (first == '$') {
        const std::size_t dash = inside.find('-', 1);
        addLiteral(
            section.tokens,
            inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
    } else if (first == '<' || first == '>' || first == '=') {
        std::size_t n = 1;
        while (n < inside.size() && (inside[n] == '<' || inside[n] == '>' || inside[n] == '=')) {
            ++n;
        }
        section.hasCondition = true;
        section.op = std::string(inside.substr(0, n));
        // strtod gives 0 when no number follows the operator.
        section.operand = std::strtod(std::string(inside.substr(n)).c_str(), nullptr);
    } else if (first == 'h' || first == 'm' || first == 's') {
        for (char c : inside) {
            if (lower(c) != first) {
                // "[Magenta]" starts with m, but its second letter differs, so it is ignored here.
                return;  // a colour or a locale word
            }
        }
        section.tokens.push_back(
            {FormatPart::Elapsed, std::string(1, first), static_cast<int>(inside.size())});
    }
    // Colours and other words in brackets change nothing in the text.
}

// Tokens are matched left to right, and the first branch that fits wins. Quotes, escapes and
// brackets are consumed whole, so nothing inside them becomes a placeholder or a date letter.
FormatSection readSection(std::string_view code) {
    FormatSection section;
    auto& tokens = section.tokens;
    for (std::size_t i = 0; i < code.size();) {
        const char c = code[i];
        const char l = lower(c);
        if (c == '"') {
            const std::size_t end = code.find('"', i + 1);
            const std::size_t stop = end == std::string_view::npos ? code.size() : end;
            // An unclosed quote takes the rest of the section as text.
            addLiteral(tokens, code.substr(i + 1, stop - i - 1));
            i = stop + 1;
        } else if (c == '\\' && i + 1 < code.size()) {
            const std::size_t n = characterLength(code, i + 1);
            addLiteral(tokens, code.substr(i + 1, n));
            i += 1 + n;
        } else if ((c == '_' || c == '*') && i + 1 < code.size()) {
            // Padding the width of a character and filling the cell are one space in text.
            addLiteral(tokens, " ");
            // The character after _ or * is skipped whole, so "_)" becomes a single space.
            i += 1 + characterLength(code, i + 1);
        } else if (c == '[') {
            // An unclosed bracket reads to the end of the section.
            const std::size_t end = code.find(']', i);
            const std::size_t stop = end == std::string_view::npos ? code.size() : end;
            readBracket(code.substr(i + 1, stop - i - 1), section);
            i = stop + 1;
        } else if (c == '@') {
            tokens.push_back({FormatPart::Text, {}, 0});
            ++i;
        } else if (startsWithNoCase(code, i, "general")) {
            tokens.push_back({FormatPart::General, {}, 0});
            i += 7;
        } else if (c == '0' || c == '#' || c == '?') {
            tokens.push_back({FormatPart::Digit, std::string(1, c), 0});
            ++i;
        } else if (c == '.') {
            tokens.push_back({FormatPart::Point, ".", 0});
            ++i;
        } else if (c == ',') {
            tokens.push_back({FormatPart::Literal, ",", kCommaMark});
            ++i;
        } else if (c == '%') {
            // The flag is set, not counted, so each % still prints as a literal.
            section.percent = 1;  // "0%%" is a hundred times the number, not ten thousand
            addLiteral(tokens, "%");
            ++i;
        } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            tokens.push_back({FormatPart::Exponent, std::string(code.substr(i, 2)), 0});
            i += 2;
        } else if (c == '/') {
            tokens.push_back({FormatPart::Slash, "/", 0});
            ++i;
            // A Denominator token is added only when a digit 1 to 9 follows the slash. "?/8" gives
            // Slash and Denominator 8, while "?/?" gives Slash alone.
            if (i < code.size() && code[i] >= '1' && code[i] <= '9') {
                int denominator = 0;
                // The loop stops once the value reaches 100000000, so at most nine digits are read
                // and 999999999 is the largest value, which fits an int.
                while (i < code.size() && code[i] >= '0' && code[i] <= '9' &&
                       denominator < 100000000) {
                    denominator = denominator * 10 + (code[i++] - '0');
                }
                tokens.push_back({FormatPart::Denominator, {}, denominator});
            }
        } else if (startsWithNoCase(code, i, "am/pm")) {
            tokens.push_back({FormatPart::AmPm, std::string(code.substr(i, 5)), 0});
            section.twelveHour = true;
            i += 5;
        } else if (startsWithNoCase(code, i, "a/p")) {
            tokens.push_back({FormatPart::AmPm, std::string(code.substr(i, 3)), 0});
            section.twelveHour = true;
            i += 3;
        } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
            // Counts a run of the same letter in either case. "yyy" gives Year width 4, "mmmmmm"
            // gives Month width 4, and "hhh" gives Hour width 2. A Month of width 1 or 2 may
            // become a Minute later.
            std::size_t run = 1;
            while (i + run < code.size() && lower(code[i + run]) == l) {
                ++run;
            }
            const int width = static_cast<int>(run);
            switch (l) {
                case 'y':
                    tokens.push_back({FormatPart::Year, {}, width <= 2 ? 2 : 4});
                    break;
                case 'm':
                    tokens.push_back({FormatPart::Month, {}, width > 5 ? 4 : width});
                    break;
                case 'd':
                    tokens.push_back({FormatPart::Day, {}, width > 4 ? 4 : width});
                    break;
                case 'h':
                    tokens.push_back({FormatPart::Hour, {}, width > 2 ? 2 : width});
                    break;
                default:
                    tokens.push_back({FormatPart::Second, {}, width > 2 ? 2 : width});
                    break;
            }
            i += run;
        } else {
            const std::size_t n = characterLength(code, i);
            addLiteral(tokens, code.substr(i, n));
            i += n;
        }
    }
    return section;
}

// A section holding any of these tokens is finished as a date or time (see ParseFormatCode).
// Minute is missing because it only appears in finishDateTime.
bool isDatePart(FormatPart p) {
    return p == FormatPart::Year || p == FormatPart::Month || p == FormatPart::Day ||
           p == FormatPart::Hour || p == FormatPart::Second || p == FormatPart::Elapsed ||
           p == FormatPart::AmPm;
}

// Literal pieces next to each other read as one.
void joinLiterals(std::vector<FormatToken>& tokens) {
    // Besides merging, this resets each literal's width to 0, so a comma mark left in a date
    // section becomes plain text.
    std::vector<FormatToken> joined;
    for (auto& t : tokens) {
        if (t.part == FormatPart::Literal && !joined.empty() &&
            joined.back().part == FormatPart::Literal) {
            joined.back().text += t.text;
        } else {
            joined.push_back(std::move(t));
            joined.back().width =
                joined.back().part == FormatPart::Literal ? 0 : joined.back().width;
        }
    }
    tokens = std::move(joined);
}

// Only non-literal neighbours count when deciding whether m or mm is a minute. "h:mm" and "mm:ss"
// give minutes, while "yyyy-mm-dd" keeps a month.
void finishDateTime(FormatSection& section) {
    auto& tokens = section.tokens;
    section.kind = FormatSection::Kind::DateTime;
    const auto previousTimePart = [&](std::size_t i) {
        while (i-- > 0) {
            const FormatPart p = tokens[i].part;
            if (p != FormatPart::Literal) {
                return p;
            }
        }
        return FormatPart::Literal;
    };
    const auto nextTimePart = [&](std::size_t i) {
        for (++i; i < tokens.size(); ++i) {
            const FormatPart p = tokens[i].part;
            if (p != FormatPart::Literal) {
                return p;
            }
        }
        return FormatPart::Literal;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        FormatToken& t = tokens[i];
        if (t.part == FormatPart::Month && t.width <= 2) {
            // Minutes right after hours or right before seconds, months otherwise.
            const FormatPart before = previousTimePart(i);
            const FormatPart after = nextTimePart(i);
            if (before == FormatPart::Hour || before == FormatPart::Elapsed ||
                after == FormatPart::Second) {
                t.part = FormatPart::Minute;
            }
        } else if (t.part == FormatPart::Point && i + 1 < tokens.size() &&
                   tokens[i + 1].part == FormatPart::Digit && tokens[i + 1].text == "0" &&
                   (previousTimePart(i) == FormatPart::Second ||
                    previousTimePart(i) == FormatPart::Elapsed)) {
            // Zeros after a point that follows seconds become one SecondFraction token. "ss.000"
            // gives width 3, and "ss.0000" consumes all four zeros but keeps width 3.
            int digits = 0;
            while (i + 1 < tokens.size() && tokens[i + 1].part == FormatPart::Digit &&
                   tokens[i + 1].text == "0") {
                ++digits;
                tokens.erase(tokens.begin() + static_cast<long>(i) + 1);
            }
            t.part = FormatPart::SecondFraction;
            t.width = digits > 3 ? 3 : digits;
        } else if (t.part != FormatPart::Literal && !isDatePart(t.part) &&
                   t.part != FormatPart::Text) {
            // Digit placeholders, points and slashes turn into literals that keep their own
            // characters.
            t.part = FormatPart::Literal;  // digits, points and bars are text in a date
        }
    }
    joinLiterals(tokens);
}

void finishNumber(FormatSection& section) {
    auto& tokens = section.tokens;
    // A comma between digit placeholders groups thousands; commas after the last one scale.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].width != kCommaMark || tokens[i].part != FormatPart::Literal) {
            continue;
        }
        std::size_t next = i + 1;
        while (next < tokens.size() && tokens[next].width == kCommaMark &&
               tokens[next].part == FormatPart::Literal) {
            ++next;
        }
        // Only the tokens touching the comma run count, so in "0 ,0" the space makes the comma
        // plain text.
        const bool digitBefore = i > 0 && tokens[i - 1].part == FormatPart::Digit;
        const bool digitAfter = next < tokens.size() && tokens[next].part == FormatPart::Digit;
        if (!digitBefore) {
            continue;  // a literal comma
        }
        bool pointBefore = false;
        for (std::size_t k = 0; k < i; ++k) {
            pointBefore = pointBefore || tokens[k].part == FormatPart::Point;
        }
        // "#,##0" groups, with the comma dropped. "0.0,0" drops the comma, since it comes after
        // the point. "0,," scales, counting 2.
        if (digitAfter && !pointBefore) {
            section.grouping = true;
            tokens.erase(tokens.begin() + static_cast<long>(i),
                         tokens.begin() + static_cast<long>(next));
        } else if (!digitAfter) {
            section.thousandsScale += static_cast<int>(next - i);
            tokens.erase(tokens.begin() + static_cast<long>(i),
                         tokens.begin() + static_cast<long>(next));
        } else {
            tokens.erase(tokens.begin() + static_cast<long>(i),
                         tokens.begin() + static_cast<long>(next));
        }
        // The erased run leaves the next token at index i, so the loop must revisit i. Because
        // digitBefore needs i > 0, i never wraps.
        --i;
    }
    bool exponent = false, slash = false, digits = false;
    for (const auto& t : tokens) {
        exponent = exponent || t.part == FormatPart::Exponent;
        slash = slash || t.part == FormatPart::Slash;
        digits = digits || t.part == FormatPart::Digit;
    }
    // An exponent makes the section Scientific even if a slash is present. A slash with no digit
    // placeholder is turned back into text, and its denominator is written out as its number.
    if (exponent) {
        section.kind = FormatSection::Kind::Scientific;
    } else if (slash && digits) {
        section.kind = FormatSection::Kind::Fraction;
    } else {
        for (auto& t : tokens) {
            if (t.part == FormatPart::Slash || t.part == FormatPart::Denominator) {
                t.text = t.part == FormatPart::Slash ? "/" : std::to_string(t.width);
                t.part = FormatPart::Literal;
            }
        }
    }
    // A Number section without digit placeholders shows a point as plain text.
    if (section.kind == FormatSection::Kind::Number && !digits) {
        for (auto& t : tokens) {
            if (t.part == FormatPart::Point) {
                t.part = FormatPart::Literal;
            }
        }
    }
    joinLiterals(tokens);
}

}  // namespace

FormatCode ParseFormatCode(std::string_view code) {
    FormatCode parsed;
    // An empty code, or exactly "general" in any case, sets the general flag and leaves no
    // sections.
    if (code.empty() || (code.size() == 7 && startsWithNoCase(code, 0, "general"))) {
        parsed.general = true;
        return parsed;
    }
    std::size_t start = 0;
    bool quoted = false;
    // A backslash skips the next character, so "\;" does not split. Quotes toggle splitting off.
    // Any text after a fourth section is ignored.
    for (std::size_t i = 0; i <= code.size() && parsed.sections.size() < 4; ++i) {
        if (i < code.size()) {
            if (code[i] == '"') {
                quoted = !quoted;
            } else if (!quoted && code[i] == '\\') {
                ++i;
                continue;
            }
        }
        // Reaching the end closes the last section, so "0;" yields two sections, the second of
        // them empty.
        if (i == code.size() || (!quoted && code[i] == ';')) {
            FormatSection section = readSection(code.substr(start, i - start));
            bool date = false, text = false;
            for (const auto& t : section.tokens) {
                date = date || isDatePart(t.part);
                text = text || t.part == FormatPart::Text;
            }
            if (date) {
                finishDateTime(section);
            } else {
                finishNumber(section);
                // @ makes only a number section Text. A date section holding @ stays DateTime.
                if (text) {
                    section.kind = FormatSection::Kind::Text;
                }
            }
            // The code counts as conditional if any section carried a comparison in brackets.
            parsed.conditional = parsed.conditional || section.hasCondition;
            parsed.sections.push_back(std::move(section));
            start = i + 1;
        }
    }
    return parsed;
}

// The recent list holds pointers into the map, and the map never erases, so those pointers stay
// valid. When the map is full, the result is copied into a thread-local spare that the next such
// call on the same thread overwrites, and it is not added to the recent list.
const FormatCode& ParsedFormat(std::string_view code) {
    // The codes of the last few cells, without a lock: a row of a .csv goes through the
    // same handful of codes again and again.
    struct Recent {
        std::string code;
        const FormatCode* parsed = nullptr;
    };
    constexpr std::size_t kRecent = 8;
    thread_local Recent recent[kRecent];
    thread_local std::size_t next = 0;
    // The list is thread_local, so this scan needs no lock.
    for (const Recent& r : recent) {
        if (r.parsed != nullptr && r.code == code) {
            return *r.parsed;
        }
    }
    // Workbooks name a few hundred codes at most; a file naming more than this is not
    // allowed to grow the memory without bound, and its codes are parsed each time.
    constexpr std::size_t kMostKept = 8192;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<const FormatCode>> kept;
    std::lock_guard lock(mutex);
    auto it = kept.find(std::string(code));
    if (it == kept.end()) {
        auto parsed = std::make_unique<const FormatCode>(ParseFormatCode(code));
        if (kept.size() >= kMostKept) {
            thread_local FormatCode spare;
            spare = *parsed;
            return spare;
        }
        it = kept.emplace(std::string(code), std::move(parsed)).first;
    }
    // Slots are overwritten round-robin, so the ninth new code replaces the first one recorded.
    Recent& r = recent[next++ % kRecent];
    r.code.assign(code);
    r.parsed = it->second.get();
    return *r.parsed;
}

}  // namespace melvantra::sheethost
