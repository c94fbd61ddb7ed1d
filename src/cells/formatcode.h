#pragma once

#include <string>
#include <string_view>
#include <vector>

// A number format code read into its sections and their pieces, once per distinct code:
// cells share few codes, and a .csv of a million rows formats every one of them.
namespace melvantra::sheethost {

enum class FormatPart : unsigned char {
    Literal,         // shown as it stands: quoted text, escapes, padding, currency symbols
    Digit,           // 0 # or ?, in `text`
    Point,           // the decimal point
    Exponent,        // "E+" or "e-"...: the letter and the sign rule in `text`
    Slash,           // a fraction's bar
    Denominator,     // a fixed denominator, in `width`
    General,         // the General rule inside a section
    Text,            // @: the cell's text
    Year,            // width 2 or 4
    Month,           // width 1 or 2: digits; 3, 4, 5: name, short, long or its letter
    Day,             // width 1 or 2: digits; 3 or 4: weekday name
    Hour,            // width 1 or 2
    Minute,          // width 1 or 2
    Second,          // width 1 or 2
    SecondFraction,  // the decimal point and `width` digits of a second
    Elapsed,         // [h] [mm] [ss]: the letter in `text`, the width in `width`
    AmPm,            // "AM/PM" or "A/P" as the code writes it
};

struct FormatToken {
    FormatPart part = FormatPart::Literal;
    std::string text;
    int width = 0;
};

struct FormatSection {
    enum class Kind : unsigned char { Number, Scientific, Fraction, DateTime, Text };
    Kind kind = Kind::Number;
    std::vector<FormatToken> tokens;
    bool hasCondition = false;
    std::string op;  // < <= > >= = <>
    double operand = 0;
    bool grouping = false;   // a comma between digit placeholders
    int thousandsScale = 0;  // commas after the last digit placeholder: each divides by 1000
    int percent = 0;         // 1 with a %: a hundred times the number
    bool twelveHour = false;
};

struct FormatCode {
    std::vector<FormatSection> sections;  // as written, up to four
    bool conditional = false;             // a section has a [condition]
    bool general = false;                 // the whole code is General (or empty)
};

FormatCode ParseFormatCode(std::string_view code);

// The parsed form of a code, parsed on first use and kept; safe from any thread.
const FormatCode& ParsedFormat(std::string_view code);

}  // namespace melvantra::sheethost
