#include "readers/textopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cells/address.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/pathtext.h"
#include "platform/ticker.h"
#include "platform/unicodetext.h"
#include "readers/textdecode.h"

namespace melvantra::sheethost {
namespace {

constexpr std::array<char, 4> kDelimiters = {'\t', ',', ';', '|'};
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr int kSampleLines = 50;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw Refusal(path, reason);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Counts fields of one line for the given delimiter, honouring quotes; returns the offset
// after the line end, or npos when the line does not end within the text.
std::size_t countFields(std::string_view text, std::size_t at, char delimiter, int& fields) {
    fields = 1;
    bool quoted = false;
    bool fieldStart = true;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;
                } else {
                    quoted = false;
                }
            }
            continue;
        }
        if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
        } else if (c == delimiter) {
            ++fields;
            fieldStart = true;
        } else if (c == '\n' || c == '\r') {
            return (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
        } else {
            fieldStart = false;
        }
    }
    return std::string_view::npos;
}

std::size_t utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) {
            units += (b >= 0xF0) ? 2 : 1;
        }
    }
    return units;
}

// The ISO 8601 forms a date or date-time is written in, each with the number format that
// shows it exactly as written.
constexpr std::array<const char*, 5> kIsoFormats = {
    "yyyy\\-mm\\-dd", "yyyy\\-mm\\-dd hh:mm", "yyyy\\-mm\\-dd hh:mm:ss", "yyyy\\-mm\\-dd\\Thh:mm",
    "yyyy\\-mm\\-dd\\Thh:mm:ss"};

bool digitsAt(std::string_view s, std::size_t at, std::size_t count, long& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(s[i])) {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Which ISO form `s` is written in (-1 for none), with its serial day number: a real day of
// the calendar from 1900-03-01 on (before it, spreadsheets count a day that never was), a
// time of 00:00 to 23:59:59.
int isoForm(std::string_view s, double& serial) {
    if (s.size() != 10 && s.size() != 16 && s.size() != 19) {
        return -1;
    }
    long y = 0, mo = 0, d = 0;
    if (s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, mo) ||
        !digitsAt(s, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || y < 1900 || (y == 1900 && mo < 3)) {
        return -1;
    }
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) {
        return -1;
    }
    int form = 0;
    long h = 0, mi = 0, se = 0;
    if (s.size() > 10) {
        if ((s[10] != 'T' && s[10] != ' ') || s[13] != ':' || !digitsAt(s, 11, 2, h) ||
            !digitsAt(s, 14, 2, mi) || h > 23 || mi > 59) {
            return -1;
        }
        if (s.size() == 19 && (s[16] != ':' || !digitsAt(s, 17, 2, se) || se > 59)) {
            return -1;
        }
        form = (s[10] == 'T' ? 3 : 1) + (s.size() == 19 ? 1 : 0);
    }
    // Days since 1899-12-30, as spreadsheets count them from March 1900 on (the civil-days
    // algorithm SerialFromIso uses, without parsing the text again).
    const long year = y - (mo <= 2 ? 1 : 0);
    const long era = year / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25569;
    serial = static_cast<double>(days);
    if (form != 0) {
        serial += static_cast<double>(h * 3600 + mi * 60 + se) / 86400.0;
    }
    return form;
}

enum class CommaNumber { None, Yes, Spoils };

// A field ParseNumber refused, read with a comma as the decimal mark: Yes (with its value)
// for a number that reads only that way, "-1.234.567,5", "1 234,56", "0,125"; Spoils for
// one that looks like a number but does not read as one that way, or reads both ways
// ("1,234" is also 1234 where a comma groups thousands); None for anything else.
CommaNumber readDecimalComma(std::string_view s, double& value) {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size() || !isDigit(s[i])) {
        return CommaNumber::None;
    }
    // Only digits and separators: anything else is not a number at all.
    for (std::size_t k = i; k < s.size(); ++k) {
        const char c = s[k];
        if (isDigit(c) || c == ',' || c == '.' || c == ' ') {
            continue;
        }
        if (s.substr(k, 2) == "\xC2\xA0") {  // no-break space
            ++k;
            continue;
        }
        if (s.substr(k, 3) == "\xE2\x80\xAF") {  // narrow no-break space
            k += 2;
            continue;
        }
        return CommaNumber::None;
    }
    std::string digits;
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
        digits += s[i++];
    }
    const std::size_t leading = digits.size();
    bool grouped = false;
    std::string_view separator;
    while (i < s.size() && s[i] != ',') {
        const std::size_t width = s[i] == '.' || s[i] == ' ' ? 1 : s[i] == '\xC2' ? 2 : 3;
        const std::string_view sep = s.substr(i, width);
        if ((grouped && sep != separator) || leading > 3 || s[start] == '0' ||
            i + width + 3 > s.size() || !isDigit(s[i + width]) || !isDigit(s[i + width + 1]) ||
            !isDigit(s[i + width + 2]) || (i + width + 3 < s.size() && isDigit(s[i + width + 3]))) {
            return CommaNumber::Spoils;
        }
        separator = sep;
        grouped = true;
        digits.append(s.substr(i + width, 3));
        i += width + 3;
    }
    std::string fraction;
    if (i < s.size()) {  // the comma
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            fraction += s[i++];
        }
        if (fraction.empty() || i != s.size()) {
            return CommaNumber::Spoils;
        }
    } else if (!grouped) {
        return CommaNumber::None;  // digits alone: as ParseNumber has it
    }
    if (!grouped && leading > 1 && s[start] == '0') {
        return CommaNumber::Spoils;  // a leading zero would be lost
    }
    if (!grouped && fraction.size() == 3 && leading <= 3 && s[start] != '0') {
        return CommaNumber::Spoils;  // "1,234": a thousands comma reads it as 1234
    }
    // At most 15 significant digits, and no "-0" that would lose its sign.
    const std::string all = digits + fraction;
    const std::size_t first = all.find_first_not_of('0');
    const std::size_t last = all.find_last_not_of('0');
    if (first != std::string::npos && last - first + 1 > 15) {
        return CommaNumber::Spoils;
    }
    if (first == std::string::npos && s[0] == '-') {
        return CommaNumber::Spoils;
    }
    const std::string plain = digits + (fraction.empty() ? "" : "." + fraction);
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec != std::errc() || end != plain.data() + plain.size()) {
        return CommaNumber::Spoils;
    }
    value = s[0] == '-' ? -value : value;
    return CommaNumber::Yes;
}

// Columns by letter: "B, C".
std::string columnList(const std::vector<long>& columns) {
    std::string list;
    for (const long c : columns) {
        list += (list.empty() ? "" : ", ") + ColumnLetters(c);
    }
    return list;
}

class Splitter {
public:
    Splitter(std::string_view text, const std::string& fileName, const GridSize& grid,
             const std::function<void()>& tick, bool asText)
        : m_text(text), m_fileName(fileName), m_grid(grid), m_tick(tick), m_asText(asText) {
        m_delimiter = DetectDelimiter(text, fileName);
        // Where a comma separates fields, it cannot also be a decimal mark.
        m_commaDecimals = !asText && m_delimiter != ',';
    }

    // The text is the splitter's to drop: pages already split are given back as it goes,
    // so a large file does not cost its size on top of its cells.
    Splitter(std::string& owned, const std::string& fileName, const GridSize& grid,
             const std::function<void()>& tick, bool asText)
        : Splitter(std::string_view(owned), fileName, grid, tick, asText) {
        m_owned = owned.data();
    }

    char delimiter() const { return m_delimiter; }

    // What was typed beyond plain numbers: "decimal comma in columns B, C; ISO dates in
    // column A", or "".
    std::string typed() const {
        std::vector<long> commas;
        std::vector<long> dates;
        for (std::size_t c = 0; c < m_columnFlags.size(); ++c) {
            if (converts(c)) {
                commas.push_back(static_cast<long>(c));
            }
            if ((m_columnFlags[c] & kDates) != 0) {
                dates.push_back(static_cast<long>(c));
            }
        }
        std::string said;
        if (!commas.empty()) {
            said = std::string("decimal comma in column") + (commas.size() > 1 ? "s " : " ") +
                   columnList(commas);
        }
        if (!dates.empty()) {
            said += (said.empty() ? "" : "; ") + std::string("ISO dates in column") +
                    (dates.size() > 1 ? "s " : " ") + columnList(dates);
        }
        return said;
    }

    std::vector<OpenedSheet> run() {
        startStore(m_text);
        const char* p = m_text.data();
        const char* const end = p + m_text.size();
        long column = 0;
        std::uint32_t rows = 0;
        Ticker ticker(m_tick);
        m_released = p;
        while (p < end) {
            p = field(p, end, column);
            if (p < end && *p == m_delimiter) {
                ++p;
                ++column;
                if (p == end) {
                    m_store->addEmpty();  // a delimiter at the very end opens one more field
                }
                continue;
            }
            // End of the row.
            if (p < end) {
                p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            }
            endRow(std::string_view(p, static_cast<std::size_t>(end - p)));
            ++m_line;
            column = 0;
            // Counted in rows, not lines: a quoted line break in every row would skip lines.
            if ((++rows & 0xFFF) == 0) {
                ticker();
                // Nothing before the start of this row is read again.
                if (m_owned != nullptr && p - m_released >= kReleaseStep) {
                    ReleasePages(m_owned + (m_released - m_text.data()),
                                 m_owned + (p - m_text.data()));
                    m_released = p;
                }
            }
        }
        finishStore();
        if (m_sheets.empty()) {
            startStore({});
            finishStore();
        }
        convertDecimalCommas();
        return std::move(m_sheets);
    }

private:
    // Reads one field starting at p, adds its cell, returns where it stopped (a delimiter,
    // a line end or the end).
    const char* field(const char* p, const char* end, long column) {
        if (column >= m_grid.columns) {
            refuse(m_fileName, "line " + std::to_string(m_line) + " has more than " +
                                   std::to_string(m_grid.columns) + " columns");
        }
        if (*p == '"') {
            return quotedField(p + 1, end, column);
        }
        const char* start = p;
        while (p < end && *p != m_delimiter && *p != '\n' && *p != '\r') {
            ++p;
        }
        addCell(std::string_view(start, static_cast<std::size_t>(p - start)), column, true);
        return p;
    }

    const char* quotedField(const char* p, const char* end, long column) {
        m_scratch.clear();
        while (p < end) {
            const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
            const char* quote = found ? static_cast<const char*>(found) : end;
            for (const char* q = p; q < quote; ++q) {
                if (*q == '\n' || (*q == '\r' && !(q + 1 < quote && q[1] == '\n'))) {
                    ++m_line;  // a line break inside the field
                }
            }
            m_scratch.append(p, static_cast<std::size_t>(quote - p));
            if (quote == end) {
                p = end;  // an unterminated quote runs to the end of the file
                break;
            }
            if (quote + 1 < end && quote[1] == '"') {
                m_scratch += '"';
                p = quote + 2;
                continue;
            }
            p = quote + 1;
            // Text after the closing quote belongs to the same field.
            const char* rest = p;
            while (p < end && *p != m_delimiter && *p != '\n' && *p != '\r') {
                ++p;
            }
            m_scratch.append(rest, static_cast<std::size_t>(p - rest));
            break;
        }
        addCell(m_scratch, column, false);
        return p;
    }

    void addCell(std::string_view value, long column, bool mayBeNumber) {
        // Cells of a row are added in order; fill the gap an empty field leaves.
        while (static_cast<long>(m_store->cellsInRow()) < column) {
            m_store->addEmpty();
        }
        if (value.empty()) {
            m_store->addEmpty();
            return;
        }
        if (mayBeNumber && !m_asText && type(value, column)) {
            return;
        }
        if (value.size() > kMaxCellCharacters && utf16Units(value) > kMaxCellCharacters) {
            refuse(m_fileName, "the field at line " + std::to_string(m_line) + ", column " +
                                   std::to_string(column + 1) +
                                   " is longer than 32,767 characters");
        }
        m_store->addText(value);
    }

    static constexpr std::uint8_t kCommas = 1;   // a number with a decimal comma
    static constexpr std::uint8_t kSpoiled = 2;  // a number that does not read that way
    static constexpr std::uint8_t kDates = 4;    // an ISO date made a date

    void mark(long column, std::uint8_t flag) {
        if (static_cast<std::size_t>(column) >= m_columnFlags.size()) {
            m_columnFlags.resize(static_cast<std::size_t>(column) + 1, 0);
        }
        m_columnFlags[static_cast<std::size_t>(column)] |= flag;
    }

    bool converts(std::size_t column) const {
        return column < m_columnFlags.size() &&
               (m_columnFlags[column] & (kCommas | kSpoiled)) == kCommas;
    }

    // Adds an unquoted field as a number or date when it reads as exactly one; false leaves
    // it to be text. Decimal commas are only noted here: a column turns to numbers once the
    // whole file has shown that every number in it is written that way.
    bool type(std::string_view value, long column) {
        double number = 0;
        if (ParseNumber(value, number)) {
            if (m_commaDecimals && value.find_first_of(".eE") != std::string_view::npos) {
                mark(column, kSpoiled);  // a decimal point, or "1.234" that reads both ways
            }
            m_store->addNumber(number);
            return true;
        }
        if (value.size() >= 10 && value[4] == '-') {
            if (const int form = isoForm(value, number); form >= 0) {
                auto& id = m_dateFormats[static_cast<std::size_t>(form)];
                if (id < 0) {
                    id = m_store->addFormat(kIsoFormats[static_cast<std::size_t>(form)]);
                }
                m_store->addNumber(number, static_cast<std::uint16_t>(id));
                mark(column, kDates);
                return true;
            }
        }
        if (m_commaDecimals) {
            switch (readDecimalComma(value, number)) {
                case CommaNumber::Yes:
                    mark(column, kCommas);
                    break;
                case CommaNumber::Spoils:
                    mark(column, kSpoiled);
                    break;
                case CommaNumber::None:
                    break;
            }
        }
        return false;
    }

    void convertDecimalCommas() {
        std::vector<long> columns;
        for (std::size_t c = 0; c < m_columnFlags.size(); ++c) {
            if (converts(c)) {
                columns.push_back(static_cast<long>(c));
            }
        }
        if (columns.empty()) {
            return;
        }
        for (const auto& store : m_stores) {
            for (long r = 0; r < store->rows(); ++r) {
                for (const long c : columns) {
                    double number = 0;
                    if (store->type(r, c) == CellType::Text &&
                        readDecimalComma(store->text(r, c), number) == CommaNumber::Yes) {
                        store->retypeAsNumber(r, c, number);
                    }
                }
            }
        }
    }

    // `rest` is the text not yet split.
    void endRow(std::string_view rest) {
        m_store->endRow();
        if (m_store->rows() >= m_grid.rows) {
            finishStore();
            startStore(rest);
        }
    }

    void startStore(std::string_view rest) {
        m_store = std::make_shared<CellStore>();
        m_stores.push_back(m_store);
        m_dateFormats.fill(-1);
        if (m_lines == 0) {
            // One newline count sizes the arrays once instead of growing them row by row.
            m_lines = 1;
            Ticker ticker(m_tick);
            const char* const end = m_text.data() + m_text.size();
            for (const char* slice = m_text.data(); slice < end; slice += (16 << 20)) {
                const char* const sliceEnd = std::min(end, slice + (16 << 20));
                for (const char* p = slice;
                     (p = static_cast<const char*>(std::memchr(p, '\n', sliceEnd - p))); ++p) {
                    ++m_lines;
                }
                ticker();
            }
            countFields(m_text, 0, m_delimiter, m_fields);
        }
        // Reserved room that is never filled costs address space, not memory; growing a
        // full array instead would hold it twice for a moment.
        const auto line = static_cast<std::size_t>(m_line);
        const std::size_t linesLeft = m_lines > line ? m_lines - line + 1 : 1;
        const std::size_t rows = std::min<std::size_t>(linesLeft, std::size_t(m_grid.rows));
        // Every cell takes at least one byte of the text (its delimiter or line end), so
        // the text's size bounds the cells however wide the first line is.
        const std::size_t cells =
            std::min(rows * static_cast<std::size_t>(m_fields), rest.size() + 1);
        m_store->reserve(cells, rows, rest.size());
    }

    void finishStore() {
        if (m_store == nullptr || (m_store->rows() == 0 && !m_sheets.empty())) {
            return;
        }
        m_store->finish();
        std::string name = SheetNameFromFile(m_fileName);
        if (!m_sheets.empty()) {
            const std::string suffix = " (" + std::to_string(m_sheets.size() + 1) + ")";
            name = Utf8Prefix(name, 31 - suffix.size()) + suffix;
        }
        m_sheets.push_back({std::move(name), std::move(m_store)});
        m_store = nullptr;
    }

    static constexpr std::ptrdiff_t kReleaseStep = 4 << 20;

    std::string_view m_text;
    char* m_owned = nullptr;
    const char* m_released = nullptr;
    const std::string& m_fileName;
    GridSize m_grid;
    const std::function<void()>& m_tick;
    char m_delimiter = '\t';
    long m_line = 1;
    std::size_t m_lines = 0;  // line breaks in the text, plus one
    int m_fields = 1;         // in the first line
    std::string m_scratch;
    bool m_asText = false;
    bool m_commaDecimals = false;
    std::vector<std::uint8_t> m_columnFlags;              // kCommas, kSpoiled, kDates by column
    std::array<int, kIsoFormats.size()> m_dateFormats{};  // in the current store, -1: none yet
    std::vector<std::shared_ptr<CellStore>> m_stores;     // every store, to type afterwards
    std::shared_ptr<CellStore> m_store;
    std::vector<OpenedSheet> m_sheets;
};

}  // namespace

char DetectDelimiter(std::string_view text, std::string_view fileName) {
    const std::string_view sample = text.substr(0, kSampleBytes);
    const bool whole = sample.size() == text.size();
    for (const char delimiter : kDelimiters) {
        int expected = 0;
        bool consistent = true;
        std::size_t at = 0;
        for (int line = 0; line < kSampleLines && at < sample.size() && consistent; ++line) {
            int fields = 0;
            const std::size_t next = countFields(sample, at, delimiter, fields);
            if (next == std::string_view::npos && !whole) {
                break;  // a line cut by the sample's end says nothing
            }
            const bool blank = sample[at] == '\n' || sample[at] == '\r';
            if (!blank) {
                if (expected == 0) {
                    expected = fields;
                }
                consistent = fields == expected && fields > 1;
            }
            at = next;
        }
        if (consistent && expected > 1) {
            return delimiter;
        }
    }
    return HasCsvExtension(fileName) ? ',' : '\t';
}

bool ParseNumber(std::string_view s, double& value) {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        ++i;
    }
    // One pass over the digits gathers their value as a whole number (while it fits) and
    // where the significant ones start and end.
    std::uint64_t whole = 0;
    int count = 0;
    int first = -1;  // significant digits: from the first non-zero digit to the last one
    int last = -1;
    const auto digitsFrom = [&](std::size_t start) {
        while (i < s.size() && isDigit(s[i])) {
            const char c = s[i++];
            if (c != '0') {
                first = first < 0 ? count : first;
                last = count;
            }
            if (count < 19) {
                whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
            }
            ++count;
        }
        return i - start;
    };
    const std::size_t intStart = i;
    const std::size_t intDigits = digitsFrom(intStart);
    if (intDigits == 0 || (intDigits > 1 && s[intStart] == '0')) {
        return false;  // no digits, or a leading zero that would be lost
    }
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        fracDigits = digitsFrom(++i);
        if (fracDigits == 0) {
            return false;
        }
    }
    const bool exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
    if (exponent) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        const std::size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        if (i == expStart) {
            return false;
        }
    }
    if (i != s.size()) {
        return false;
    }
    if (first >= 0 && last - first + 1 > 15) {
        return false;
    }
    if (first < 0 && negative) {
        return false;  // "-0" would lose its sign
    }
    if (!exponent && count <= 15) {
        // Up to 15 digits make an exact whole number, and one division by an exact power of
        // ten rounds correctly: the value the general parse gives, found far quicker.
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        value = static_cast<double>(whole) / kPowers[fracDigits];
        value = negative ? -value : value;
        return true;
    }
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) {
        return false;
    }
    return !(value == 0 && first >= 0);  // an underflow to zero loses the value
}

bool HasCsvExtension(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    return EqualIgnoringCase(name.substr(name.size() - 4), ".csv");
}

std::string SheetNameFromFile(std::string_view fileName) {
    const std::string file = FileNameOf(fileName);
    std::string_view base = file;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        base = base.substr(0, dot);
    }
    // A name that is not UTF-8 is read as Windows-1252, as file contents are.
    std::string name = TextFromBytes(base);
    for (char& c : name) {
        // Brackets stay: the import removes them when it names its own sheets.
        if (std::strchr(":*?/\\", c) != nullptr || static_cast<unsigned char>(c) < 32) {
            c = '_';
        }
    }
    if (!name.empty() && name.front() == '\'') {
        name.front() = '_';
    }
    name = Utf8Prefix(name, 31);
    if (!name.empty() && name.back() == '\'') {
        name.back() = '_';
    }
    if (name.empty()) {
        name = "Sheet1";
    }
    if (EqualIgnoringCase(name, "history")) {
        name += '_';
    }
    return name;
}

std::vector<OpenedSheet> SplitText(std::string_view text, const std::string& fileName,
                                   const GridSize& grid, const std::function<void()>& tick,
                                   bool asText) {
    return Splitter(text, fileName, grid, tick, asText).run();
}

OpenedFile::OpenedFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        refuse(path, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        refuse(path, "it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(path, "it is not a regular file (a pipe, socket or device)");
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        refuse(path, std::strerror(errno));
    }
    // It may have been swapped for something else since the first look.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        refuse(path, "it is not a regular file");
    }
    m_size = static_cast<std::uint64_t>(info.st_size);
}

OpenedFile::~OpenedFile() {
    ::close(m_fd);
}

std::vector<OpenedSheet> OpenTextFile(const std::string& path, const GridSize& grid,
                                      const std::function<void()>& tick, bool asText) {
    const OpenedFile file(path);
    return ReadTextSource(file, path, grid, tick, asText).sheets;
}

OpenedSource ReadTextSource(const OpenedFile& file, const std::string& path, const GridSize& grid,
                            const std::function<void()>& tick, bool asText) {
    // Its text in the cells and the cells themselves take about twice its size for typical
    // data (its bytes are given back as they are split), more for very short fields: a
    // file that cannot fit is refused now, not by running out of memory half-way.
    // (Asking the system costs more than opening a small file, so small ones skip it.)
    const std::uint64_t needed = file.size() * 3;
    if (const std::uint64_t available = needed < (64 << 20) ? UINT64_MAX : MemoryAvailable();
        needed > available) {
        refuse(path, "it needs about " + std::to_string(needed >> 20) +
                         " MB of memory to open, and only " + std::to_string(available >> 20) +
                         " MB are free");
    }
    // Read in slices, so the window is not held up by a large file; the string grows a
    // slice at a time, since making it whole at once would clear it all in one go.
    constexpr std::size_t kSlice = 8 << 20;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.size()) + 1);
    std::size_t filled = 0;
    Ticker ticker(tick);
    while (true) {
        // Within what was reserved (one byte more than the file, so the end shows), unless
        // the file grew while being read.
        const std::size_t room = bytes.capacity() > filled ? bytes.capacity() : filled + kSlice;
        bytes.resize(std::min(room, filled + kSlice));
        ticker();
        const ssize_t got = ::read(file.fd(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            refuse(path, std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    std::string encoding;
    std::string text = DecodeToUtf8(std::move(bytes), tick, &encoding);
    Splitter splitter(text, path, grid, tick, asText);
    const char delimiter = splitter.delimiter();
    std::vector<OpenedSheet> sheets = splitter.run();
    const std::string typed = splitter.typed();
    return {std::move(sheets), "text, " + encoding + ", " +
                                   (delimiter == '\t'  ? "tab"
                                    : delimiter == ',' ? "comma"
                                    : delimiter == ';' ? "semicolon"
                                                       : "pipe") +
                                   "-separated" + (asText ? "; every field as text" : "") +
                                   (typed.empty() ? "" : "; " + typed)};
}

}  // namespace melvantra::sheethost
