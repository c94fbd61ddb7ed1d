#include "cells/numberformat.h"

#include "cells/formatcode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace melvantra::sheethost {
namespace {

struct DateTime {
    long year = 1900, month = 1, day = 0;
    long hour = 0, minute = 0, second = 0;
    long weekday = 0;  // 0 Sunday
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long z, long& y, long& m, long& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

DateTime fromSerial(double serial) {
    DateTime t;
    long days = static_cast<long>(std::floor(serial));
    long seconds = std::lround((serial - std::floor(serial)) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    t.hour = seconds / 3600;
    t.minute = seconds / 60 % 60;
    t.second = seconds % 60;
    if (days == 60) {  // the day the 1900 calendar of spreadsheets has and the world has not
        t.year = 1900, t.month = 2, t.day = 29;
    } else if (days == 0) {
        t.year = 1900, t.month = 1, t.day = 0;
    } else {
        // 1899-12-30 is 25569 days before 1970-01-01; before March 1900 the count is one
        // day ahead of the real calendar.
        civilFromDays(days - 25569 + (days < 60 ? 1 : 0), t.year, t.month, t.day);
    }
    t.weekday = ((days + 6) % 7 + 7) % 7;
    return t;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A number as decimal digits d.ddd times a power of ten, the digits the shortest that read
// back to the same double. Every text of a number starts from these, so a cell, its
// content and a saved .csv never disagree on a digit.
struct Decimal {
    bool negative = false;
    std::string digits = "0";  // no trailing zeros, except a lone "0"
    int exponent = 0;
};

Decimal decimalOf(double value) {
    Decimal d;
    if (value == 0) {
        return d;  // -0 too
    }
    char buffer[40];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    d.negative = text.front() == '-';
    d.digits.clear();
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') {
            d.digits += c;
        }
    }
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    d.exponent);
    return d;
}

// Rounded half away from zero to at most `count` significant digits.
Decimal rounded(Decimal d, std::size_t count) {
    if (d.digits.size() <= count) {
        return d;
    }
    const bool up = d.digits[count] >= '5';
    d.digits.resize(count);
    if (up) {
        std::size_t i = count;
        while (i > 0 && d.digits[i - 1] == '9') {
            --i;
        }
        if (i == 0) {
            d.digits = "1";
            ++d.exponent;
        } else {
            d.digits.resize(i);
            ++d.digits[i - 1];
        }
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    return d;
}

std::string fixedText(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        return out + d.digits;
    }
    const auto whole = static_cast<std::size_t>(d.exponent) + 1;
    if (d.digits.size() <= whole) {
        return out + d.digits + std::string(whole - d.digits.size(), '0');
    }
    return out + d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

// "1.5E+20", "1E-07": at least two digits of exponent, as spreadsheets write it.
std::string scientificText(const Decimal& d) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.front();
    if (d.digits.size() > 1) {
        out += "." + d.digits.substr(1);
    }
    const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
    out += d.exponent < 0 ? "E-" : "E+";
    out += (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
    return out;
}

// Fixed notation from 1E-05 up to the last power of ten whose integers a double still
// tells apart one by one, scientific beyond.
bool showsFixed(const Decimal& d) {
    return d.exponent >= -5 && d.exponent <= 15;
}

}  // namespace

char* QuickNumberText(double value, char* buffer) {
    if (value == 0 || !(std::fabs(value) < 1e16)) {
        return nullptr;
    }
    // Whole numbers: their digits come several times faster than a double's.
    if (value == std::trunc(value)) {
        return std::to_chars(buffer, buffer + 40, static_cast<long long>(value)).ptr;
    }
    // When the digits n of value x 10^k give back the value as n / 10^k, the fewest places k
    // that do are the shortest text: found without the general search. Below 1E+12, n is
    // exact and tells every three-place decimal apart.
    if (std::fabs(value) >= 1e12) {
        return nullptr;
    }
    static constexpr double kScale[] = {1, 10, 100, 1000};
    for (int k = 1; k <= 3; ++k) {
        const double n = std::nearbyint(value * kScale[k]);
        if (n / kScale[k] != value) {
            continue;
        }
        char digits[24];
        const auto magnitude = static_cast<long long>(std::fabs(n));
        const auto digitsEnd = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
        const auto count = static_cast<int>(digitsEnd - digits);
        char* out = buffer;
        if (value < 0) {
            *out++ = '-';
        }
        if (count <= k) {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, k - count, '0');
            return std::copy(digits, digitsEnd, out);
        }
        out = std::copy(digits, digitsEnd - k, out);
        *out++ = '.';
        return std::copy(digitsEnd - k, digitsEnd, out);
    }
    return nullptr;
}

void AppendGeneralText(std::string& out, double value, int powerOfTen) {
    char buffer[40];
    const auto appendUpTo = [&](const char* end) {
        out.append(buffer, static_cast<std::size_t>(end - buffer));
    };
    if (!std::isfinite(value)) {
        appendUpTo(std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        return;
    }
    if (powerOfTen == 0) {
        if (const char* end = QuickNumberText(value, buffer)) {
            appendUpTo(end);
            return;
        }
    }
    const double magnitude = std::fabs(value);
    if (powerOfTen == 0 && magnitude >= 1e-5 && magnitude < 1e16) {
        // The shortest fixed notation has the same digits; a .csv of millions of numbers
        // is written this way at the speed of to_chars.
        appendUpTo(
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr);
        return;
    }
    Decimal d = decimalOf(value);
    if (d.digits != "0") {
        d.exponent += powerOfTen;
    }
    out += showsFixed(d) ? fixedText(d) : scientificText(d);
}

std::string GeneralText(double value, int powerOfTen) {
    std::string text;
    AppendGeneralText(text, value, powerOfTen);
    return text;
}

std::string FitGeneral(double value, std::size_t width) {
    std::string shown = GeneralText(value);
    if (shown.size() <= width || !std::isfinite(value)) {
        return shown.size() <= width ? shown : std::string(width, '#');
    }
    const Decimal d = decimalOf(value);
    // Fixed notation with fewer significant digits, while the whole part still shows every
    // digit; tiny numbers keep more of their digits in scientific notation.
    if (d.exponent >= -4 && d.exponent <= 15) {
        const std::size_t whole = d.exponent < 0 ? 1 : static_cast<std::size_t>(d.exponent) + 1;
        for (std::size_t count = d.digits.size() - 1; count >= whole && count >= 1; --count) {
            const Decimal r = rounded(d, count);
            shown = fixedText(r);
            if (shown.size() <= width) {
                return shown;
            }
        }
    }
    // Scientific notation with as many digits as fit: "4.00638E+12".
    for (std::size_t count = d.digits.size(); count >= 1; --count) {
        shown = scientificText(rounded(d, count));
        if (shown.size() <= width) {
            return shown;
        }
    }
    return std::string(width, '#');
}

bool IsDateTimeFormat(std::string_view code) {
    const FormatCode& f = ParsedFormat(code);
    return !f.general && !f.sections.empty() &&
           f.sections.front().kind == FormatSection::Kind::DateTime;
}

namespace {

// `magnitude` times ten to `shift`, to 15 significant digits, then half away from zero to
// `decimals` decimals: the digits of the whole part ("" for none) and exactly `decimals`
// digits after the point. Every number a format shows is rounded here.
void roundedDigits(Decimal d, int decimals, std::string& whole, std::string& fraction) {
    whole.clear();
    fraction.assign(static_cast<std::size_t>(decimals), '0');
    if (d.digits == "0") {
        return;
    }
    d = rounded(d, 15);
    const long keep = static_cast<long>(d.exponent) + 1 + decimals;
    if (keep < 0) {
        return;
    }
    if (keep == 0) {
        if (d.digits[0] < '5') {
            return;
        }
        d.digits = "1";
        d.exponent = -decimals;
    } else {
        d = rounded(d, static_cast<std::size_t>(keep));
    }
    const auto digitAt = [&](long power) {
        const long index = d.exponent - power;
        return index >= 0 && index < static_cast<long>(d.digits.size())
                   ? d.digits[static_cast<std::size_t>(index)]
                   : '0';
    };
    for (long power = d.exponent; power >= 0; --power) {
        whole += digitAt(power);
    }
    for (int k = 0; k < decimals; ++k) {
        fraction[static_cast<std::size_t>(k)] = digitAt(-1 - k);
    }
}

Decimal magnitudeOf(double value, int shift) {
    Decimal d = decimalOf(std::fabs(value));
    if (d.digits != "0") {
        d.exponent += shift;
    }
    return d;
}

// Each token's text and the places of its kinds of placeholder, kept from one number to the
// next: a .csv of a million rows allocates them once.
struct Scratch {
    std::vector<std::string> pieces;
    std::vector<std::size_t> places[3];
};

Scratch& freshScratch(std::size_t tokens) {
    thread_local Scratch scratch;
    if (scratch.pieces.size() < tokens) {
        scratch.pieces.resize(tokens);
    }
    for (std::size_t i = 0; i < tokens; ++i) {
        scratch.pieces[i].clear();
    }
    for (auto& places : scratch.places) {
        places.clear();
    }
    return scratch;
}

// The digits of a whole number into its placeholders, right to left; the leftmost takes
// any digits beyond them. `pieces` holds each token's text.
void placeWhole(const std::vector<FormatToken>& tokens, const std::vector<std::size_t>& places,
                const std::string& whole, bool grouping, std::vector<std::string>& pieces) {
    std::size_t left = whole.size();
    int count = 0;
    for (std::size_t j = places.size(); j-- > 0;) {
        const char placeholder = tokens[places[j]].text[0];
        std::string piece;  // reversed
        // A blank "?" keeps the place of its separator blank too.
        const auto put = [&](char digit) {
            if (grouping && count > 0 && count % 3 == 0) {
                piece += digit == ' ' ? ' ' : ',';
            }
            piece += digit;
            ++count;
        };
        if (left > 0) {
            put(whole[--left]);
            while (j == 0 && left > 0) {
                put(whole[--left]);
            }
        } else if (placeholder == '0') {
            put('0');
        } else if (placeholder == '?') {
            put(' ');
        }
        pieces[places[j]].assign(piece.rbegin(), piece.rend());
    }
}

// Decimals into their placeholders, left to right; "#" drops and "?" blanks trailing zeros.
void placeFraction(const std::vector<FormatToken>& tokens, const std::vector<std::size_t>& places,
                   const std::string& fraction, std::vector<std::string>& pieces) {
    const std::size_t significant = fraction.find_last_not_of('0') + 1;  // npos + 1 is 0
    for (std::size_t k = 0; k < places.size(); ++k) {
        const char placeholder = tokens[places[k]].text[0];
        if (k < significant || placeholder == '0') {
            pieces[places[k]] = std::string(1, fraction[k]);
        } else if (placeholder == '?') {
            pieces[places[k]] = " ";
        }
    }
}

// "#.##" shows 5 as "5": a point with no decimals after it goes too.
void dropBarePoint(const std::vector<FormatToken>& tokens,
                   const std::vector<std::size_t>& fractionPlaces,
                   std::vector<std::string>& pieces) {
    if (fractionPlaces.empty()) {
        return;
    }
    for (std::size_t k : fractionPlaces) {
        if (!pieces[k].empty()) {
            return;
        }
    }
    for (std::size_t i = 0; i < fractionPlaces.front(); ++i) {
        if (tokens[i].part == FormatPart::Point) {
            pieces[i].clear();
        }
    }
}

std::string joined(const std::vector<FormatToken>& tokens, std::vector<std::string>& pieces,
                   bool negative) {
    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        out += tokens[i].part == FormatPart::Literal ? tokens[i].text : pieces[i];
    }
    return out;
}

bool isZero(const std::string& whole, const std::string& fraction) {
    return whole.find_first_not_of('0') == std::string::npos &&
           fraction.find_first_not_of('0') == std::string::npos;
}

std::string showNumber(double value, const FormatSection& s, bool signShown) {
    const auto& tokens = s.tokens;
    Scratch& scratch = freshScratch(tokens.size());
    auto& pieces = scratch.pieces;
    auto& wholePlaces = scratch.places[0];
    auto& fractionPlaces = scratch.places[1];
    bool point = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].part == FormatPart::Point) {
            point = true;
            pieces[i] = ".";
        } else if (tokens[i].part == FormatPart::Digit) {
            (point ? fractionPlaces : wholePlaces).push_back(i);
        }
    }
    std::string whole, fraction;
    roundedDigits(magnitudeOf(value, 2 * s.percent - 3 * s.thousandsScale),
                  static_cast<int>(fractionPlaces.size()), whole, fraction);
    const bool negative = value < 0 && !signShown && !isZero(whole, fraction);
    if (wholePlaces.empty() && !whole.empty()) {
        // ".00" still shows the whole part, in front of the point.
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].part == FormatPart::Point || tokens[i].part == FormatPart::Digit) {
                pieces[i] = whole + pieces[i];
                break;
            }
        }
    }
    placeWhole(tokens, wholePlaces, whole, s.grouping, pieces);
    placeFraction(tokens, fractionPlaces, fraction, pieces);
    dropBarePoint(tokens, fractionPlaces, pieces);
    bool general = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].part == FormatPart::General || tokens[i].part == FormatPart::Text) {
            pieces[i] = GeneralText(std::fabs(value));
            general = true;
        }
    }
    const bool digits = !wholePlaces.empty() || !fractionPlaces.empty();
    return joined(tokens, pieces,
                  digits && !general ? negative : value < 0 && !signShown && value != 0);
}

std::string showScientific(double value, const FormatSection& s, bool signShown) {
    const auto& tokens = s.tokens;
    Scratch& scratch = freshScratch(tokens.size());
    auto& pieces = scratch.pieces;
    auto& wholePlaces = scratch.places[0];
    auto& fractionPlaces = scratch.places[1];
    auto& exponentPlaces = scratch.places[2];
    std::size_t exponentAt = 0;
    bool point = false, exponent = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const FormatPart p = tokens[i].part;
        if (p == FormatPart::Exponent && !exponent) {
            exponent = true;
            exponentAt = i;
        } else if (p == FormatPart::Point && !exponent) {
            point = true;
            pieces[i] = ".";
        } else if (p == FormatPart::Digit) {
            (exponent ? exponentPlaces : point ? fractionPlaces : wholePlaces).push_back(i);
        }
    }
    const int wholeCount = static_cast<int>(wholePlaces.size());
    const int decimals = static_cast<int>(fractionPlaces.size());
    // "##0.0E+0" and "00.0E+0" keep the exponent a multiple of the whole placeholders.
    const bool engineering = wholeCount > 1;
    Decimal d = magnitudeOf(value, 2 * s.percent);
    d = rounded(d, 15);
    int power = 0;
    std::string whole, fraction;
    if (d.digits != "0") {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int e = d.exponent;
            power =
                engineering
                    ? (e >= 0 ? e / wholeCount : -((-e + wholeCount - 1) / wholeCount)) * wholeCount
                    : e;
            Decimal mantissa = d;
            mantissa.exponent -= power;
            roundedDigits(mantissa, decimals, whole, fraction);
            const int room = engineering ? wholeCount : 1;
            if (static_cast<int>(whole.size()) <= room) {
                break;
            }
            d.digits = "1";  // rounded up to the next power of ten
            d.exponent = e + 1;
        }
    } else {
        roundedDigits(d, decimals, whole, fraction);
    }
    if (whole.empty()) {
        whole = "0";  // a zero mantissa shows its digit even for "#"
    }
    placeWhole(tokens, wholePlaces, whole, false, pieces);
    placeFraction(tokens, fractionPlaces, fraction, pieces);
    dropBarePoint(tokens, fractionPlaces, pieces);
    const std::string& rule = tokens[exponentAt].text;
    pieces[exponentAt] = std::string(1, rule[0]) + (power < 0 ? "-" : rule[1] == '+' ? "+" : "");
    std::string digits = std::to_string(power < 0 ? -power : power);
    if (digits.size() < exponentPlaces.size()) {
        digits.insert(0, exponentPlaces.size() - digits.size(), '0');
    }
    if (!exponentPlaces.empty()) {
        pieces[exponentPlaces.front()] = digits;
    } else {
        pieces[exponentAt] += digits;
    }
    const bool negative = value < 0 && !signShown && !isZero(whole, fraction);
    return joined(tokens, pieces, negative);
}

// The fraction nearest `part` with a denominator of at most `largest`, the smaller
// denominator on a tie. Continued fractions find it in a few steps however many digits
// the denominator may have: the last convergent within reach, or the best fraction
// between it and the next.
void nearestFraction(double part, long largest, long& numerator, long& denominator) {
    if (part * static_cast<double>(largest) > 9e18) {
        largest = std::max(1L, static_cast<long>(9e18 / part));  // numerators fit a long
    }
    double p0 = 0, p1 = 1, q0 = 1, q1 = 0;
    double rest = part;
    for (int step = 0; step < 64; ++step) {
        const double a = std::floor(rest);
        const double q2 = q0 + a * q1;
        if (q2 > static_cast<double>(largest)) {
            break;
        }
        const double p2 = p0 + a * p1;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        if (rest - a <= 0) {
            break;
        }
        rest = 1 / (rest - a);
    }
    const double k = std::floor((static_cast<double>(largest) - q0) / q1);
    const double pb = p0 + k * p1, qb = q0 + k * q1;
    const bool convergent =
        qb <= 0 || std::fabs(p1 / q1 - part) <= std::fabs(pb / qb - part) || qb == q1;
    numerator = static_cast<long>(convergent ? p1 : pb);
    denominator = static_cast<long>(convergent ? q1 : qb);
}

std::string showFraction(double value, const FormatSection& s, bool signShown) {
    const auto& tokens = s.tokens;
    Scratch& scratch = freshScratch(tokens.size());
    auto& pieces = scratch.pieces;
    std::size_t slash = 0;
    while (tokens[slash].part != FormatPart::Slash) {
        ++slash;
    }
    // The numerator is the run of placeholders right before the bar; placeholders before
    // it, apart from it, are the whole part.
    auto& numeratorPlaces = scratch.places[0];
    auto& wholePlaces = scratch.places[1];
    auto& denominatorPlaces = scratch.places[2];
    std::size_t i = slash;
    while (i > 0 && tokens[i - 1].part == FormatPart::Digit) {
        numeratorPlaces.insert(numeratorPlaces.begin(), --i);
    }
    std::size_t wholeEnd = i;
    for (std::size_t k = 0; k < i; ++k) {
        if (tokens[k].part == FormatPart::Digit) {
            wholePlaces.push_back(k);
        }
    }
    long fixedDenominator = 0;
    for (std::size_t k = slash + 1; k < tokens.size(); ++k) {
        if (tokens[k].part == FormatPart::Digit) {
            denominatorPlaces.push_back(k);
        } else if (tokens[k].part == FormatPart::Denominator) {
            fixedDenominator = tokens[k].width;
            pieces[k] = std::to_string(tokens[k].width);
            break;
        } else if (!denominatorPlaces.empty()) {
            break;
        }
    }
    pieces[slash] = "/";
    // Rounded to 15 digits first, as every number shown is.
    std::string whole, fraction;
    roundedDigits(magnitudeOf(value, 2 * s.percent), 15 - 1, whole, fraction);
    const double magnitude =
        std::strtod((whole.empty() ? "0." : whole + ".").append(fraction).c_str(), nullptr);
    const bool hasWhole = !wholePlaces.empty();
    double integral = hasWhole ? std::floor(magnitude) : 0;
    const double part = magnitude - integral;
    long numerator = 0, denominator = 1;
    if (!hasWhole && magnitude >= 1e15) {
        // Past the digits a double holds apart there is no fraction left to find.
        denominator = fixedDenominator > 0 ? fixedDenominator : 1;
        numerator = -1;  // shown as the whole number's digits
    } else if (fixedDenominator > 0) {
        denominator = fixedDenominator;
        // Half a step rounds down, as spreadsheet applications do it here.
        numerator = static_cast<long>(std::ceil(part * static_cast<double>(denominator) - 0.5));
    } else {
        long largest = 1;
        for (std::size_t k = 0; k < denominatorPlaces.size() && k < 7; ++k) {
            largest *= 10;
        }
        nearestFraction(part, largest - 1 > 0 ? largest - 1 : 1, numerator, denominator);
    }
    if (hasWhole && numerator == denominator) {
        integral += 1;
        numerator = 0;
    }
    const bool negative = value < 0 && !signShown && (integral != 0 || numerator != 0);
    // Below 1E+15 the whole part is exact in a double; above, its digits are the rounded ones.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", magnitude < 1e15 ? integral : 0.0);
    placeWhole(tokens, wholePlaces,
               integral == 0      ? std::string()
               : magnitude < 1e15 ? std::string(buffer)
                                  : whole,
               false, pieces);
    // "0 0/0" and "# ?/000" show a fraction of nothing as 0/1 and 0/001.
    bool zeroShown = false, zeroPadded = false;
    for (std::size_t k : numeratorPlaces) {
        zeroShown = zeroShown || tokens[k].text == "0";
    }
    for (std::size_t k : denominatorPlaces) {
        zeroPadded = zeroPadded || tokens[k].text == "0";
    }
    zeroShown = zeroShown || zeroPadded;
    if (numerator == 0 && hasWhole && integral == 0) {
        placeWhole(tokens, {wholePlaces.back()}, "0", false, pieces);  // nothing at all is 0
    }
    if (numerator == 0 && hasWhole && !zeroShown) {
        // No fraction to show: its place stays blank, the whole number stands alone.
        std::string out = negative ? "-" : "";
        for (std::size_t k = 0; k < wholeEnd; ++k) {
            out += tokens[k].part == FormatPart::Literal ? tokens[k].text : pieces[k];
        }
        std::size_t after = slash + 1;
        while (after < tokens.size() && (tokens[after].part == FormatPart::Digit ||
                                         tokens[after].part == FormatPart::Denominator)) {
            ++after;
        }
        // Blank in place of the numerator and bar, and of a denominator's placeholders.
        std::size_t blank = 0;
        for (std::size_t k = wholeEnd; k < after; ++k) {
            blank += tokens[k].part == FormatPart::Literal       ? tokens[k].text.size()
                     : tokens[k].part == FormatPart::Denominator ? 0
                                                                 : 1;
        }
        out.append(blank, ' ');
        for (std::size_t k = after; k < tokens.size(); ++k) {
            out += tokens[k].part == FormatPart::Literal ? tokens[k].text : pieces[k];
        }
        return out;
    }
    placeWhole(tokens, numeratorPlaces,
               numerator < 0 ? (whole.empty() ? "0" : whole) : std::to_string(numerator), false,
               pieces);
    if (zeroPadded) {
        // Zeros pad a denominator on the left, as they pad any number: 3/004.
        placeWhole(tokens, denominatorPlaces, std::to_string(denominator), false, pieces);
    } else if (!denominatorPlaces.empty()) {
        // Blanks pad it on the right, so the bars of a column line up: 3/4 and 1/16.
        const std::string den = std::to_string(denominator);
        for (std::size_t k = 0; k < denominatorPlaces.size(); ++k) {
            const char placeholder = tokens[denominatorPlaces[k]].text[0];
            pieces[denominatorPlaces[k]] = k < den.size()       ? std::string(1, den[k])
                                           : placeholder == '?' ? " "
                                           : placeholder == '0' ? "0"
                                                                : "";
        }
        if (den.size() > denominatorPlaces.size()) {
            pieces[denominatorPlaces.back()] += den.substr(denominatorPlaces.size());
        }
    }
    return joined(tokens, pieces, negative);
}

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// n in decimal, zeros in front up to width; appended where it goes, as a date is written
// once per cell of a saved .csv.
void appendPadded(std::string& out, long long n, int width) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const int length = static_cast<int>(end - digits);
    if (length < width) {
        out.append(static_cast<std::size_t>(width - length), '0');
    }
    out.append(digits, static_cast<std::size_t>(length));
}

std::string showDateTime(double value, const FormatSection& s, bool signShown) {
    int secondDecimals = 0;
    bool elapsed = false;
    for (const auto& t : s.tokens) {
        if (t.part == FormatPart::SecondFraction) {
            secondDecimals = t.width;
        }
        elapsed = elapsed || t.part == FormatPart::Elapsed;
    }
    if ((value < 0 && !elapsed) || std::fabs(value) > 2958465.9999999) {
        return std::string(11, '#');  // outside the calendar spreadsheets know
    }
    long long unit = 1;
    for (int k = 0; k < secondDecimals; ++k) {
        unit *= 10;
    }
    // A clock time is cut to the second, as spreadsheet applications show one: 0.6 seconds
    // are still second 0. Decimals of a second and elapsed time are rounded. Rounding to a
    // hundred-thousandth of a second first keeps a time the double holds a hair below,
    // such as 13:00 for 0.5416666666666666, whole.
    const double magnitude = std::fabs(value);
    const double days = std::floor(magnitude);
    const long long fine = static_cast<long long>(days) * 8640000000LL +
                           std::llround((magnitude - days) * 8640000000.0);
    const long long step = 100000 / unit;
    const long long ticks = (secondDecimals > 0 || elapsed ? fine + step / 2 : fine) / step;
    const long long seconds = ticks / unit;
    const long long part = ticks % unit;
    const DateTime t = fromSerial(static_cast<double>(seconds / 86400) +
                                  static_cast<double>(seconds % 86400) / 86400.0);
    const long hour = static_cast<long>(seconds % 86400 / 3600);
    const long minute = static_cast<long>(seconds % 3600 / 60);
    const long second = static_cast<long>(seconds % 60);
    std::string out;
    out.reserve(32);
    if (value < 0 && !signShown) {
        out += '-';
    }
    for (const auto& tk : s.tokens) {
        switch (tk.part) {
            case FormatPart::Literal:
                out += tk.text;
                break;
            case FormatPart::Year:
                appendPadded(out, tk.width == 2 ? t.year % 100 : t.year, tk.width == 2 ? 2 : 0);
                break;
            case FormatPart::Month:
                if (tk.width <= 2) {
                    appendPadded(out, t.month, tk.width);
                } else {
                    const std::string_view name = kMonthNames[(t.month + 11) % 12];
                    out += tk.width == 3   ? name.substr(0, 3)
                           : tk.width == 5 ? name.substr(0, 1)
                                           : name;
                }
                break;
            case FormatPart::Day:
                if (tk.width <= 2) {
                    appendPadded(out, t.day, tk.width);
                } else {
                    const std::string_view name = kDayNames[t.weekday];
                    out += tk.width == 3 ? name.substr(0, 3) : name;
                }
                break;
            case FormatPart::Hour:
                appendPadded(out, s.twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour,
                             tk.width);
                break;
            case FormatPart::Minute:
                appendPadded(out, minute, tk.width);
                break;
            case FormatPart::Second:
                appendPadded(out, second, tk.width);
                break;
            case FormatPart::SecondFraction: {
                out += '.';
                const std::size_t start = out.size();
                appendPadded(out, part, secondDecimals);
                out.resize(std::min(out.size(), start + static_cast<std::size_t>(tk.width)));
                break;
            }
            case FormatPart::Elapsed: {
                const long long total = tk.text == "h"   ? seconds / 3600
                                        : tk.text == "m" ? seconds / 60
                                                         : seconds;
                appendPadded(out, total, tk.width);
                break;
            }
            case FormatPart::AmPm: {
                const bool pm = hour >= 12;
                if (tk.text.size() == 3) {
                    out += tk.text[pm ? 2 : 0];
                } else {
                    out += pm ? "PM" : "AM";
                }
                break;
            }
            default:
                break;
        }
    }
    return out;
}

bool meets(const FormatSection& s, double value) {
    const std::string& op = s.op;
    if (op == "<")
        return value < s.operand;
    if (op == "<=" || op == "=<")
        return value <= s.operand;
    if (op == ">")
        return value > s.operand;
    if (op == ">=" || op == "=>")
        return value >= s.operand;
    if (op == "<>")
        return value != s.operand;
    return value == s.operand;
}

// The section a number is shown by, and whether that section shows the sign itself.
const FormatSection* sectionFor(const FormatCode& f, double value, bool& signShown) {
    signShown = false;
    std::size_t count = f.sections.size();
    if (count == 4 || (count > 1 && f.sections.back().kind == FormatSection::Kind::Text)) {
        --count;  // the last is for text
    }
    if (count == 0) {
        return nullptr;
    }
    if (f.conditional) {
        for (std::size_t i = 0; i < count; ++i) {
            const FormatSection& s = f.sections[i];
            if (!s.hasCondition || meets(s, value)) {
                // Only the first section shows a minus sign, unless it is the one for
                // numbers below zero.
                signShown =
                    i > 0 || (s.hasCondition && (s.op == "<" || s.op == "<=") && s.operand == 0);
                return &s;
            }
        }
        return nullptr;
    }
    if (value < 0 && count >= 2) {
        signShown = true;
        return &f.sections[1];
    }
    if (value == 0 && count >= 3) {
        return &f.sections[2];
    }
    return &f.sections[0];
}

}  // namespace

std::string FormatValue(double value, std::string_view code) {
    const FormatCode& f = ParsedFormat(code);
    if (f.general) {
        return GeneralText(value);
    }
    if (!std::isfinite(value)) {
        return GeneralText(value);
    }
    bool signShown = false;
    const FormatSection* s = sectionFor(f, value, signShown);
    if (s == nullptr) {
        return std::string(11, '#');
    }
    switch (s->kind) {
        case FormatSection::Kind::DateTime:
            return showDateTime(value, *s, signShown);
        case FormatSection::Kind::Scientific:
            return showScientific(value, *s, signShown);
        case FormatSection::Kind::Fraction:
            return showFraction(value, *s, signShown);
        case FormatSection::Kind::Text:
            if (f.sections.size() == 1) {
                return GeneralText(value);  // "@" shows numbers as they are
            }
            return showNumber(value, *s, signShown);
        case FormatSection::Kind::Number:
            break;
    }
    return showNumber(value, *s, signShown);
}

namespace {

long daysFromCivil(long y, long m, long d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, long& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool SerialFromIso(std::string_view text, double& serial, bool& hasDate, bool& hasTime) {
    hasDate = hasTime = false;
    serial = 0;
    std::size_t at = 0;
    long y = 0, mo = 0, d = 0;
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && digits(text, 0, 4, y) &&
        digits(text, 5, 2, mo) && digits(text, 8, 2, d)) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31) {
            return false;
        }
        const long days = daysFromCivil(y, mo, d) + 25569;  // 1899-12-30 is day 0
        serial = days < 61 ? days - 1 : days;  // before March 1900 the count runs a day ahead
        hasDate = true;
        at = 10;
        if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
            ++at;
        } else if (at == text.size()) {
            return true;
        }
    }
    if (text.substr(at, 2) == "PT") {  // an ODF duration: PT13H45M00S
        double seconds = 0;
        std::size_t i = at + 2;
        while (i < text.size()) {
            std::size_t j = i;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) {
                ++j;
            }
            if (j == i || j == text.size()) {
                return false;
            }
            const double n = std::strtod(std::string(text.substr(i, j - i)).c_str(), nullptr);
            seconds += text[j] == 'H'   ? n * 3600
                       : text[j] == 'M' ? n * 60
                       : text[j] == 'S' ? n
                                        : -1e300;
            i = j + 1;
        }
        if (seconds < 0) {
            return false;
        }
        serial += seconds / 86400.0;
        hasTime = true;
        return true;
    }
    long h = 0, mi = 0, se = 0;
    if (!digits(text, at, 2, h) || at + 5 > text.size() || text[at + 2] != ':' ||
        !digits(text, at + 3, 2, mi)) {
        return false;
    }
    at += 5;
    double fraction = 0;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2, se)) {
            return false;
        }
        at += 3;
        if (at < text.size() && text[at] == '.') {
            std::size_t end = at + 1;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                ++end;
            }
            fraction = std::strtod(std::string(text.substr(at, end - at)).c_str(), nullptr);
            at = end;
        }
    }
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    }
    if (at != text.size() || h > 24 || mi > 59 || se > 60) {
        return false;
    }
    serial += (h * 3600 + mi * 60 + se + fraction) / 86400.0;
    hasTime = true;
    return true;
}

std::string IsoDateTime(double serial, std::string_view code) {
    if (serial < 0 || serial > 2958465.999999) {
        return GeneralText(serial);
    }
    bool hasDate = false;
    bool hasTime = false;
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = lower(code[i]);
        if (code[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            hasDate = hasDate || c == 'y' || c == 'd';
            hasTime = hasTime || c == 'h' || c == 's' || c == '[';
        }
    }
    if (!hasDate && !hasTime) {
        hasDate = true;  // months alone
    }
    const DateTime t = fromSerial(serial);
    char buffer[40];
    std::string out;
    if (hasDate) {
        std::snprintf(buffer, sizeof buffer, "%04ld-%02ld-%02ld", t.year, t.month, t.day);
        out = buffer;
    }
    if (hasTime) {
        std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", t.hour, t.minute, t.second);
        out += (out.empty() ? "" : " ") + std::string(buffer);
    }
    return out;
}

std::string BuiltInFormatCode(int id) {
    static const std::map<int, std::string> formats = {
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, "$#,##0_);($#,##0)"},  // 5 to 8: the currency of the locale, dollars here
        {6, "$#,##0_);[Red]($#,##0)"},
        {7, "$#,##0.00_);($#,##0.00)"},
        {8, "$#,##0.00_);[Red]($#,##0.00)"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?\?/??"},
        {14, "yyyy-mm-dd"},
        {15, "d-mmm-yy"},
        {16, "d-mmm"},
        {17, "mmm-yy"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "yyyy-mm-dd h:mm"},
        {27, "yyyy-mm-dd"},  // 27 to 36: dates and times of East Asian locales
        {28, "yyyy-mm-dd"},
        {29, "yyyy-mm-dd"},
        {30, "yyyy-mm-dd"},
        {31, "yyyy-mm-dd"},
        {32, "h:mm:ss"},
        {33, "h:mm:ss"},
        {34, "h:mm:ss"},
        {35, "h:mm:ss"},
        {36, "yyyy-mm-dd"},
        {37, "#,##0_);(#,##0)"},
        {38, "#,##0_);[Red](#,##0)"},
        {39, "#,##0.00_);(#,##0.00)"},
        {40, "#,##0.00_);[Red](#,##0.00)"},
        {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
        {42, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
        {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
        {44, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mm:ss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
    };
    const auto it = formats.find(id);
    return it == formats.end() ? std::string("General") : it->second;
}

std::string PlainFormatCode(std::string_view code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\\' && i + 1 < code.size() && (code[i + 1] == '-' || code[i + 1] == ' ')) {
            continue;
        }
        out += code[i];
    }
    return out;
}

}  // namespace melvantra::sheethost
