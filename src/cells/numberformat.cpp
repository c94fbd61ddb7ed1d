#include "cells/numberformat.h"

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

constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The section of the code that applies to the value, and whether the sign is already shown
// by it (a section for negatives).
std::string_view sectionFor(std::string_view code, double value, bool& signShown) {
    std::size_t start = 0;
    int index = 0;
    bool quoted = false;
    std::string_view sections[3];
    for (std::size_t i = 0; i <= code.size(); ++i) {
        if (i < code.size() && code[i] == '"') {
            quoted = !quoted;
        }
        if (i == code.size() || (!quoted && code[i] == ';')) {
            if (index < 3) {
                sections[index++] = code.substr(start, i - start);
            }
            start = i + 1;
        }
    }
    signShown = false;
    if (value < 0 && index >= 2 && !sections[1].empty()) {
        signShown = true;
        return sections[1];
    }
    if (value == 0 && index >= 3 && !sections[2].empty()) {
        return sections[2];
    }
    return sections[0];
}

std::string twoDigits(long n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02ld", n);
    return b;
}

std::string formatDate(double serial, std::string_view code) {
    const DateTime t = fromSerial(serial);
    const bool twelveHour = [&] {
        std::string lowered;
        for (char c : code) {
            lowered += lower(c);
        }
        return lowered.find("am/pm") != std::string::npos ||
               lowered.find("a/p") != std::string::npos;
    }();
    std::string out;
    bool lastWasHour = false;
    for (std::size_t i = 0; i < code.size();) {
        const char c = lower(code[i]);
        std::size_t run = 1;
        while (i + run < code.size() && lower(code[i + run]) == c) {
            ++run;
        }
        if (code[i] == '"') {
            const std::size_t end = code.find('"', i + 1);
            out += code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
            i = end == std::string_view::npos ? code.size() : end + 1;
            continue;
        }
        if (code[i] == '\\' && i + 1 < code.size()) {
            out += code[i + 1];
            i += 2;
            continue;
        }
        if (code[i] == '[') {
            const std::size_t end = code.find(']', i);
            const std::string_view inside =
                code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
            const long totalHours = static_cast<long>(std::floor(serial)) * 24 + t.hour;
            if (!inside.empty() && lower(inside[0]) == 'h') {
                out += std::to_string(totalHours);
                lastWasHour = true;
            } else if (!inside.empty() && lower(inside[0]) == 'm') {
                out += std::to_string(totalHours * 60 + t.minute);
            } else if (!inside.empty() && lower(inside[0]) == 's') {
                out += std::to_string((totalHours * 60 + t.minute) * 60 + t.second);
            }
            i = end == std::string_view::npos ? code.size() : end + 1;
            continue;
        }
        if (c == 'a' && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm")) {
            out += t.hour < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (c == 'a' && (code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
            out += t.hour < 12 ? "A" : "P";
            i += 3;
            continue;
        }
        switch (c) {
            case 'y':
                out += run <= 2 ? twoDigits(t.year % 100) : std::to_string(t.year);
                break;
            case 'm': {
                // Minutes right after hours or before seconds, months otherwise.
                std::size_t next = i + run;
                while (next < code.size() && (code[next] == ':' || code[next] == ' ')) {
                    ++next;
                }
                const bool minutes =
                    run <= 2 && (lastWasHour || (next < code.size() && lower(code[next]) == 's'));
                if (minutes) {
                    out += run == 1 ? std::to_string(t.minute) : twoDigits(t.minute);
                } else if (run == 1) {
                    out += std::to_string(t.month);
                } else if (run == 2) {
                    out += twoDigits(t.month);
                } else {
                    const std::string name = kMonths[(t.month + 11) % 12];
                    out += run == 3 ? name.substr(0, 3) : run == 5 ? name.substr(0, 1) : name;
                }
                lastWasHour = false;
                break;
            }
            case 'd':
                if (run <= 2) {
                    out += run == 1 ? std::to_string(t.day) : twoDigits(t.day);
                } else {
                    const std::string name = kDays[t.weekday];
                    out += run == 3 ? name.substr(0, 3) : name;
                }
                break;
            case 'h': {
                long hour = t.hour;
                if (twelveHour) {
                    hour = hour % 12 == 0 ? 12 : hour % 12;
                }
                out += run == 1 ? std::to_string(hour) : twoDigits(hour);
                lastWasHour = true;
                i += run;
                continue;
            }
            case 's':
                out += run == 1 ? std::to_string(t.second) : twoDigits(t.second);
                break;
            case '.':
            case '0':
                // Fractions of a second are rounded away.
                while (i + run < code.size() && code[i + run] == '0') {
                    ++run;
                }
                if (c == '.' && !out.empty() && out.back() >= '0' && out.back() <= '9') {
                    break;
                }
                out.append(code.substr(i, run));
                break;
            default:
                out.append(code.substr(i, run));
                break;
        }
        if (c != 'm' && c != ' ' && c != ':') {
            lastWasHour = false;
        }
        i += run;
    }
    return out;
}

std::string groupThousands(const std::string& digits) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[i];
        if ((n - i - 1) % 3 == 0 && i + 1 < n) {
            out += ',';
        }
    }
    return out;
}

std::string formatNumber(double value, std::string_view section, bool signShown) {
    // Literal text before and after the number part, which runs from the first to the last
    // digit placeholder.
    const std::size_t first = section.find_first_of("0#?");
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = section.find_last_of("0#?");
    if (const std::size_t e = section.find_first_of("eE", first); e != std::string_view::npos) {
        return {};  // scientific: shown as General
    }
    std::string prefix, suffix;
    const auto literal = [](std::string_view text, std::string& out) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                const std::size_t end = text.find('"', i + 1);
                out +=
                    text.substr(i + 1, (end == std::string_view::npos ? text.size() : end) - i - 1);
                i = end == std::string_view::npos ? text.size() : end;
            } else if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '[') {
                const std::size_t end = text.find(']', i);
                const std::string_view inside =
                    text.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
                if (!inside.empty() && inside[0] == '$') {
                    out += inside.substr(1, inside.find('-') == std::string_view::npos
                                                ? std::string_view::npos
                                                : inside.find('-') - 1);
                }
                i = end == std::string_view::npos ? text.size() : end;
            } else if (c == '_' || c == '*') {
                ++i;  // padding the width of a character: nothing to show here
            } else {
                out += c;
            }
        }
    };
    literal(section.substr(0, first), prefix);
    // A "." right after the last placeholder belongs to the number part.
    while (last + 1 < section.size() && (section[last + 1] == ',' || section[last + 1] == '.')) {
        ++last;
    }
    literal(section.substr(last + 1), suffix);
    const std::string_view number = section.substr(first, last - first + 1);
    const bool percent = section.find('%') != std::string_view::npos;
    const std::size_t dot = number.find('.');
    int decimals = 0;
    if (dot != std::string_view::npos) {
        for (std::size_t i = dot + 1; i < number.size(); ++i) {
            decimals += (number[i] == '0' || number[i] == '#' || number[i] == '?') ? 1 : 0;
        }
    }
    const bool thousands =
        number.substr(0, dot == std::string_view::npos ? number.size() : dot).find(',') !=
        std::string_view::npos;
    double shown = std::fabs(value) * (percent ? 100.0 : 1.0);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, shown);
    std::string text = buffer;
    std::string whole = text.substr(0, text.find('.'));
    const std::string fraction =
        text.find('.') == std::string::npos ? "" : text.substr(text.find('.'));
    if (thousands) {
        whole = groupThousands(whole);
    }
    const bool negative =
        value < 0 && !signShown && text.find_first_not_of("0.,") != std::string::npos;
    return (negative ? "-" : "") + prefix + whole + fraction + suffix;
}

}  // namespace

namespace {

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

std::string GeneralText(double value, int powerOfTen) {
    char buffer[40];
    if (!std::isfinite(value)) {
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
    const double magnitude = std::fabs(value);
    if (powerOfTen == 0 && magnitude >= 1e-5 && magnitude < 1e16) {
        // The shortest fixed notation has the same digits; a .csv of millions of numbers
        // is written this way at the speed of to_chars.
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        return std::string(buffer, end);
    }
    Decimal d = decimalOf(value);
    if (d.digits != "0") {
        d.exponent += powerOfTen;
    }
    return showsFixed(d) ? fixedText(d) : scientificText(d);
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
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = lower(code[i]);
        if (code[i] == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (code[i] == '\\') {
            ++i;
        } else if (code[i] == '[') {
            const std::size_t end = code.find(']', i);
            const std::string_view inside =
                code.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            if (!inside.empty() &&
                (lower(inside[0]) == 'h' || lower(inside[0]) == 'm' || lower(inside[0]) == 's')) {
                return true;
            }
            i = end == std::string_view::npos ? code.size() : end;
        } else if (c == 'y' || c == 'd' || c == 'h' || c == 's' || c == 'm') {
            return true;
        } else if (code[i] == ';') {
            return false;  // only the first section decides
        }
    }
    return false;
}

std::string FormatValue(double value, std::string_view code) {
    if (code.empty() || code == "General" || code == "@") {
        return GeneralText(value);
    }
    bool signShown = false;
    const std::string_view section = sectionFor(code, value, signShown);
    if (IsDateTimeFormat(section)) {
        if (value < 0 || value > 2958465.999999) {
            return std::string(11, '#');  // outside the calendar spreadsheets know
        }
        return formatDate(value, section);
    }
    std::string shown = formatNumber(value, section, signShown);
    return shown.empty() ? GeneralText(value) : shown;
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
        {37, "#,##0 ;(#,##0)"},
        {38, "#,##0 ;[Red](#,##0)"},
        {39, "#,##0.00;(#,##0.00)"},
        {40, "#,##0.00;[Red](#,##0.00)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mmss.0"},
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
