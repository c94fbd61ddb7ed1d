/*
 * Reads an .xlsx workbook from its zip package into opened sheets. ReadXlsx first parses the
 * workbook part (sheet names, hidden state, the 1904 date flag), its relationships (sheet id to
 * part name), the shared strings and the styles. It then reads each sheet part through a Worksheet
 * handler fed by the XML scanner, possibly several sheets at once through RunSheetJobs. Worksheet
 * turns each cell's type, style and value into SheetBuilder calls: most cells go through a
 * one-pass shortcut, the rest element by element. Formulas with no cached value are gathered per
 * sheet and merged in workbook order at the end, and a sheet whose cells come out of order is read
 * a second time with sorting.
 */
#include "readers/xlsxread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "platform/ticker.h"
#include "platform/unicodetext.h"
#include "readers/sheetbuilder.h"
#include "readers/sheetjobs.h"
#include "readers/source.h"
#include "readers/xmlscan.h"
#include "readers/xmlstream.h"

namespace melvantra::sheethost {
namespace {

// Upper bound of 2 to the 34th on an entry's size. A larger entry is refused as damaged, both
// before a named part is parsed and before a sheet is read.
constexpr std::uint64_t kPartLimit = std::uint64_t(1) << 34;  // a part no sheet can need

// Every damage report goes through here, so each one carries the file name and the same wording.
// It never returns.
[[noreturn]] void damaged(const std::string& file, const std::string& why) {
    throw Refusal(file, "it is a damaged workbook (" + why + ")");
}

// The error values spreadsheet applications write and read back as errors.
bool isErrorValue(std::string_view value) {
    // Compared exactly, case included. A t="e" cell whose text is not in this list is kept as text
    // by place().
    static constexpr std::string_view kErrors[] = {
        "#NULL!",    "#DIV/0!",       "#VALUE!", "#REF!",    "#NAME?",    "#NUM!",
        "#N/A",      "#GETTING_DATA", "#SPILL!", "#CALC!",   "#FIELD!",   "#BLOCKED!",
        "#CONNECT!", "#UNKNOWN!",     "#BUSY!",  "#PYTHON!", "#EXTERNAL!"};
    return std::find(std::begin(kErrors), std::end(kErrors), value) != std::end(kErrors);
}

// Turns an absent attribute into an empty view, so callers test for emptiness instead of null. An
// attribute that is present but empty also gives an empty view.
std::string_view attribute(const char** attributes, std::string_view name) {
    const char* value = Attribute(attributes, name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// Text as a workbook stores it, with characters XML cannot carry written as _xHHHH_ (UTF-16
// code units, "_x005F_" for an underscore that would otherwise start one), decoded.
void decodeEscapes(std::string& text) {
    // Text with no "_x" cannot hold an escape, so it is left as it is and never copied.
    if (text.find("_x") == std::string::npos) {
        return;
    }
    // Checks for a seven-character escape at `at`: underscore, x, four hex digits of either case,
    // underscore. For "_x0041_" it sets value to 0x41 and returns true. Text that is too short, or
    // has a non-hex digit, returns false and is copied as it stands.
    const auto unit = [&](std::size_t at, char16_t& value) {
        if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') {
            return false;
        }
        value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            value = static_cast<char16_t>(value * 16 + digit);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char16_t first = 0;
        // No escape starts here: one byte is copied and the search resumes at the next, so a lone
        // "_x" in ordinary text survives unchanged.
        if (!unit(at, first)) {
            out += text[at++];
            continue;
        }
        at += 7;
        char32_t cp = first;
        // A high surrogate must be followed by a low-surrogate escape to form one code point. For
        // example, _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired high
        // surrogate or a lone low one becomes U+FFFD, and the text after an unpaired high one is
        // read in the next round.
        if (first >= 0xD800 && first <= 0xDBFF) {
            char16_t second = 0;
            if (unit(at, second) && second >= 0xDC00 && second <= 0xDFFF) {
                cp = 0x10000 + ((char32_t(first) - 0xD800) << 10) + (second - 0xDC00);
                at += 7;
            } else {
                cp = 0xFFFD;
            }
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    text = std::move(out);
}

// Collects from the workbook part the sheets in document order, which is the order they are read
// and returned in, and whether dates count from 1904.
struct Workbook : XmlHandler {
    struct SheetEntry {
        std::string name;
        std::string relationship;
        bool hidden = false;
    };
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    void start(std::string_view name, const char** a) override {
        if (name == "sheet") {
            const char* state = Attribute(a, "state");
            const char* sheetName = Attribute(a, "name");
            const char* id = Attribute(a, "id");
            // A sheet is hidden for any state other than "visible". With no state attribute it is
            // visible. A missing name or id becomes an empty string.
            sheets.push_back({sheetName ? sheetName : "", id ? id : "",
                              state != nullptr && std::string_view(state) != "visible"});
        } else if (name == "workbookPr") {
            const char* d = Attribute(a, "date1904");
            // Only "1" or "true" switch on the 1904 count. Any other value, or none, keeps the
            // 1900 count.
            date1904 =
                d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
        }
    }
    void end(std::string_view) override {}
};

// A relationship's target as a part name: relative to the workbook's folder (xl/, with
// "./" and "../" steps), or absolute within the package.
std::string partName(std::string_view target) {
    // Builds the path as a stack of steps so that ".." can pop one. "worksheets/sheet1.xml" gives
    // "xl/worksheets/sheet1.xml", "../media/x.xml" gives "media/x.xml", and "/xl/a.xml" gives
    // "xl/a.xml". A ".." past the top is dropped instead of failing. The only caller never passes
    // an empty target, which front() needs.
    std::vector<std::string_view> steps;
    if (target.front() != '/') {
        steps.push_back("xl");
    }
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view step = target.substr(0, slash);
        if (step == "..") {
            if (!steps.empty()) {
                steps.pop_back();
            }
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    }
    std::string name;
    for (const std::string_view step : steps) {
        name += (name.empty() ? "" : "/") + std::string(step);
    }
    return name;
}

// Maps each relationship Id to its target as resolved by partName. Relationships without an Id, or
// with an empty target, are left out. A repeated Id keeps the later target.
struct Relationships : XmlHandler {
    std::map<std::string, std::string> targets;
    void start(std::string_view name, const char** a) override {
        if (name == "Relationship") {
            const char* id = Attribute(a, "Id");
            const char* target = Attribute(a, "Target");
            if (id != nullptr && target != nullptr && *target != '\0') {
                targets[id] = partName(target);
            }
        }
    }
    void end(std::string_view) override {}
};

// Gathers the shared string table in order, so a cell's index selects strings[index]. All text
// runs inside one <si> are joined. Text under rPh is skipped by way of the phonetic depth count.
// Escapes are decoded once per string, at its end.
struct SharedStrings : XmlHandler {
    std::vector<std::string> strings;
    std::string current;
    bool inText = false;
    int phonetic = 0;  // inside a reading aid (rPh), whose text is not the cell's
    void start(std::string_view name, const char**) override {
        if (name == "si") {
            current.clear();
        } else if (name == "rPh") {
            ++phonetic;
        } else if (name == "t") {
            // A <t> inside a reading aid is not captured. Outside one, every <t> of the string
            // appends to it.
            inText = phonetic == 0;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            decodeEscapes(current);
            strings.push_back(std::move(current));
            current.clear();
        } else if (name == "rPh") {
            --phonetic;
        } else if (name == "t") {
            inText = false;
        }
    }
    void text(std::string_view t) override {
        if (inText) {
            current.append(t);
        }
    }
};

// The built-in formats whose codes depend on the region (currencies, East Asian and Thai
// dates and times), as a spreadsheet application in the United States shows them, with the
// short date the ISO way; "General" for an id no region uses.
std::string regionalFormatCode(int id) {
    // Consulted only by lookUp, when BuiltInFormatCode gives "General" for an id.
    static const std::map<int, std::string> codes = {
        {5, "\"$\"#,##0_);(\"$\"#,##0)"},
        {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
        {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
        {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
        {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
        {42, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
        {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
        {44, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"?\?_);_(@_)"},
        {32, "h:mm:ss"},
        {33, "h:mm:ss"},
        {34, "h:mm:ss"},
        {35, "h:mm:ss"},
        {59, "0"},
        {60, "0.00"},
        {61, "#,##0"},
        {62, "#,##0.00"},
        {63, "\"$\"#,##0_);(\"$\"#,##0)"},
        {64, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
        {65, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
        {66, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
        {67, "0%"},
        {68, "0.00%"},
        {69, "# ?/?"},
        {70, "# ?\?/?\?"},
        {73, "d-mmm-yy"},
        {74, "d-mmm"},
        {75, "mmm-yy"},
        {76, "h:mm"},
        {77, "h:mm:ss"},
        {78, "yyyy-mm-dd h:mm"},
        {79, "mm:ss"},
        {80, "[h]:mm:ss"},
        {81, "mm:ss.0"},
    };
    // These ids all map to the ISO short date, without a table lookup.
    if ((id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 58) || id == 71 || id == 72) {
        return "yyyy-mm-dd";
    }
    const auto it = codes.find(id);
    return it == codes.end() ? "General" : it->second;
}

// Built from the styles part: custom number formats by id, and the format id of each xf under
// cellXfs in order, so a cell's s attribute indexes cellFormat. prepare() must run after parsing
// and before any sheet is read, because code() and date() read only the vectors it fills.
struct Styles : XmlHandler {
    std::map<int, std::string> custom;
    std::vector<int> cellFormat;  // number format id of each cell style
    bool inCellXfs = false;
    void start(std::string_view name, const char** a) override {
        if (name == "numFmt") {
            const char* id = Attribute(a, "numFmtId");
            const char* code = Attribute(a, "formatCode");
            if (id != nullptr && code != nullptr) {
                // std::atoi gives 0 for a non-numeric id. A later numFmt with the same id replaces
                // the earlier one.
                custom[std::atoi(id)] = code;
            }
        } else if (name == "cellXfs") {
            inCellXfs = true;
        } else if (name == "xf" && inCellXfs) {
            const char* id = Attribute(a, "numFmtId");
            // A missing numFmtId means format 0.
            cellFormat.push_back(id != nullptr ? std::atoi(id) : 0);
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") {
            inCellXfs = false;
        }
    }
    // Each cell style's format code, worked out once all styles are read.
    void prepare() {
        for (std::size_t k = 0; k < cellFormat.size(); ++k) {
            codes.push_back(lookUp(static_cast<long>(k)));
            // isDate marks only formats that show a calendar date, not those that show only a
            // time. It decides which numbers get the 1904 shift.
            isDate.push_back(IsDateTimeFormat(codes.back()) && ShowsCalendarDate(codes.back()));
        }
    }
    // An out-of-range style, negative ones included, falls back to General instead of failing.
    const std::string& code(long style) const {
        static const std::string general = "General";
        return style >= 0 && style < static_cast<long>(codes.size())
                   ? codes[static_cast<std::size_t>(style)]
                   : general;
    }
    // A style whose format shows a calendar date.
    bool date(long style) const {
        return style >= 0 && style < static_cast<long>(isDate.size()) &&
               isDate[static_cast<std::size_t>(style)];
    }
    std::vector<std::string> codes;
    std::vector<bool> isDate;

private:
    // A custom code for the id wins over any built-in one. Otherwise the built-in code is used,
    // and when that is General the regional table is tried, which itself ends in General.
    std::string lookUp(long style) const {
        const int id = cellFormat[static_cast<std::size_t>(style)];
        const auto it = custom.find(id);
        if (it != custom.end()) {
            return PlainFormatCode(it->second);
        }
        std::string code = BuiltInFormatCode(id);
        return code == "General" ? regionalFormatCode(id) : code;
    }
};

// "B12" to 0-based row and column; false when it is no cell reference.
bool parseReference(std::string_view ref, long& row, long& column) {
    // Letters are read in bijective base 26: "B" is 2 and "AA" is 27. So "B12" gives c=2 and r=12,
    // which is row 11, column 1. Only upper-case letters count. The running limits stop overflow
    // on absurdly long references.
    long c = 0;
    std::size_t p = 0;
    while (p < ref.size() && ref[p] >= 'A' && ref[p] <= 'Z') {
        c = c * 26 + (ref[p++] - 'A' + 1);
        if (c > 20000) {
            return false;
        }
    }
    long r = 0;
    const std::size_t digits = p;
    while (p < ref.size() && ref[p] >= '0' && ref[p] <= '9') {
        r = r * 10 + (ref[p++] - '0');
        if (r > 100000000) {
            return false;
        }
    }
    // Rejects a reference with no letters, no digits, trailing characters, or row 0. Something
    // like "$B$12" or "b12" is rejected because no letter is read first.
    if (c == 0 || p == digits || p != ref.size() || r == 0) {
        return false;
    }
    row = r - 1;
    column = c - 1;
    return true;
}

// The attributes of a <c> element that matter: reference, type and style.
struct CellAttributes {
    // Views into the scanned text, so they are valid only while the piece being scanned is.
    std::string_view r, t, s;
    void take(std::string_view key, std::string_view value) {
        // Only single-letter keys are considered. Any other one-letter key is written to
        // `ignored`, so the conditional always has a target.
        if (key.size() == 1) {
            (key[0] == 'r' ? r : key[0] == 't' ? t : key[0] == 's' ? s : ignored) = value;
        }
    }
    std::string_view ignored;
};

// Sheet data is most of a workbook: tens of millions of tags for a million rows. Most cells
// are read in one pass by the scanner's shortcut; the rest come as elements (row, c, v, f,
// t, rPh), and everything else is passed over.
class Worksheet final : public XmlHandler, public XmlScanner::Shortcut {
public:
    // Keeps references to the builder, strings, styles, file name and tick, so all of them must
    // outlive the read of this sheet.
    Worksheet(SheetBuilder& out, const std::vector<std::string>& strings, const Styles& styles,
              bool date1904, const std::string& file, const std::function<void()>& tick)
        : m_out(out),
          m_strings(strings),
          m_styles(styles),
          m_date1904(date1904),
          m_file(file),
          m_tick(tick) {}

    // Formulas without a computed value are gathered in `uncached`, to be computed once the
    // whole workbook is read; `sheet` is the sheet's place in the workbook.
    void gatherIn(UncachedFormulas* uncached, std::size_t sheet) {
        m_uncached = uncached;
        m_sheetIndex = sheet;
    }

    // A cell starts: its reference, type and style as written ("" when absent).
    void startCell(std::string_view ref, std::string_view type, std::string_view style) {
        // Every per-cell field is reset here, because both the shortcut and the element path start
        // cells through this method.
        m_value.clear();
        m_formula.clear();
        m_hasValue = m_hasFormula = false;
        m_formulaKind = 'n';
        m_sharedIndex = -1;
        m_underscore = true;
        // A cell without a reference goes one column to the right of the previous cell on the
        // current row. After startRow, m_column is -1, so the first such cell lands in column 0.
        long row = m_row, column = m_column + 1;
        if (!ref.empty() && !parseReference(ref, row, column)) {
            damaged(m_file, "a cell reference \"" + std::string(ref) + "\"");
        }
        m_cellRow = row;
        m_cellColumn = column;
        // Compared by hand: this runs for every cell.
        const char first = type.empty() ? 'n' : type[0];
        // Among the longer types, only "inlineStr" and "str" are text. For a one-letter type the
        // first character decides. Anything unknown is a number.
        m_type = type.size() > 1
                     ? (type == "inlineStr" || type == "str" ? Type::Inline : Type::Number)
                 : first == 's' ? Type::Shared
                 : first == 'b' ? Type::Boolean
                 : first == 'e' ? Type::Error
                 : first == 'd' ? Type::Date
                                : Type::Number;
        m_style = 0;
        // A missing or non-numeric style leaves 0, the default style.
        std::from_chars(style.data(), style.data() + style.size(), m_style);
    }
    void startRow(std::string_view r) {
        long number = 0;
        // A row without a readable r attribute follows the previous row. A given r is 1-based.
        const bool given =
            !r.empty() && std::from_chars(r.data(), r.data() + r.size(), number).ec == std::errc();
        // r="0", or a negative number, gives a negative row, which is refused.
        m_row = given ? number - 1 : m_row + 1;
        if (m_row < 0) {
            damaged(m_file, "a row number");
        }
        m_column = -1;
        tickNow();
    }
    // Used by the shortcut for a self-closing <c .../>, which always comes out as an empty cell
    // and places nothing.
    void endCell() { cell(m_value); }
    // A whole cell at once, its value as it stands in the part (no references in it).
    void wholeCell(std::string_view ref, std::string_view type, std::string_view style,
                   std::string_view value, bool underscore) {
        // m_hasValue is set even for an empty value. cell() clears it again unless the type is
        // inline, so <is><t></t></is> places an empty text.
        startCell(ref, type, style);
        m_hasValue = true;
        m_underscore = underscore;
        cell(value);
    }

    void start(std::string_view name, const char** a) override {
        if (name == "c") {
            startCell(attribute(a, "r"), attribute(a, "t"), attribute(a, "s"));
        } else if (name == "row") {
            startRow(attribute(a, "r"));
        } else if (name == "v") {
            // The v text is gathered into m_value through text(), and the capture pointer is
            // dropped at the matching end tag.
            m_capture = &m_value;
            m_hasValue = true;
        } else if (name == "f") {
            m_capture = &m_formula;
            m_hasFormula = true;
            const std::string_view kind = attribute(a, "t");
            // Only the first letter is kept, which is enough to tell the kinds apart.
            m_formulaKind = kind.empty() ? 'n' : kind[0];  // shared, array, dataTable
            const std::string_view si = attribute(a, "si");
            // m_sharedIndex stays -1 when si is absent or unreadable, and -1 keeps the formula out
            // of every shared-formula record.
            std::from_chars(si.data(), si.data() + si.size(), m_sharedIndex);
        } else if (name == "rPh") {
            // A depth count, because rPh may sit among inline text runs whose <t> must not be
            // captured.
            ++m_phonetic;
        } else if (name == "t" && m_phonetic == 0) {
            m_capture = &m_value;  // inline string text, runs appended
            m_hasValue = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "c") {
            // On the element path the cell is placed only at </c>, after v, f and t have all been
            // gathered.
            cell(m_value);
        } else if (name == "v" || name == "f" || name == "t") {
            m_capture = nullptr;
        } else if (name == "rPh") {
            --m_phonetic;
        }
    }
    void text(std::string_view t) override {
        if (m_capture != nullptr) {
            m_capture->append(t);
        }
    }

    // Most cells are written one way: <c r="A1" s="1" t="…"><v>value</v></c>, or with
    // <is><t>text</t></is> for inline text. Such a cell is read in one pass; anything else
    // (a formula, a reference in the text, other spacing, a cell cut by the piece's end)
    // returns 0 and goes the general way, element by element.
    std::size_t element(std::string_view rest, bool& open) override {
        // rest begins at a '<'. Anything other than "<c " is either a row start tag, tried by
        // rowTag, or left to the general path by returning 0.
        if (rest.size() < 3 || rest[1] != 'c' || rest[2] != ' ') {
            return rest.size() > 5 && rest.substr(0, 5) == "<row " ? rowTag(rest, open) : 0;
        }
        const char* const begin = rest.data();
        const char* const end = begin + rest.size();
        const char* p = begin + 3;
        CellAttributes cell;
        // Attributes are read as key="value" with no entity or '<' in the value. Any deviation,
        // including the piece ending mid-tag, returns 0 before any state has changed, so the
        // general path starts cleanly.
        while (true) {
            while (p < end && *p == ' ') {
                ++p;
            }
            if (p >= end) {
                return 0;
            }
            if (*p == '>') {
                ++p;
                break;
            }
            if (*p == '/') {
                if (p + 1 < end && p[1] == '>') {
                    startCell(cell.r, cell.t, cell.s);
                    endCell();
                    return static_cast<std::size_t>(p + 2 - begin);
                }
                return 0;
            }
            const char* key = p;
            // Keys are letters only. A prefixed attribute such as x:foo stops at ':' and sends the
            // cell the general way.
            while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) {
                ++p;
            }
            if (p + 1 >= end || p == key || *p != '=' || p[1] != '"') {
                return 0;
            }
            const std::string_view name(key, static_cast<std::size_t>(p - key));
            const char* const value = p + 2;
            const char* q = value;
            while (q < end && *q != '"' && *q != '&' && *q != '<') {
                ++q;
            }
            if (q >= end || *q != '"') {
                return 0;
            }
            cell.take(name, std::string_view(value, static_cast<std::size_t>(q - value)));
            p = q + 1;
        }
        const auto startsWith = [&](const char* at, std::string_view what) {
            return static_cast<std::size_t>(end - at) >= what.size() &&
                   std::memcmp(at, what.data(), what.size()) == 0;
        };
        std::string_view close;
        // Only these two exact openings are taken. An <f>, whitespace or any other child sends the
        // cell the general way.
        if (startsWith(p, "<v>")) {
            p += 3;
            close = "</v></c>";
        } else if (startsWith(p, "<is><t>")) {
            p += 7;
            close = "</t></is></c>";
        } else {
            return 0;
        }
        const char* q = p;
        bool underscore = false;  // which may start an _xHHHH_ escape
        // The value must be plain text up to the closing tags; an '&' means an entity and returns
        // 0. The loop also records whether any underscore appears, so place() can skip the escape
        // search for most inline text.
        while (q < end && *q != '<' && *q != '&') {
            underscore |= *q == '_';
            ++q;
        }
        if (q >= end || *q != '<' || !startsWith(q, close)) {
            return 0;
        }
        wholeCell(cell.r, cell.t, cell.s, std::string_view(p, static_cast<std::size_t>(q - p)),
                  underscore);
        // The consumed length runs through the closing tags, so the scanner resumes after </c>.
        return static_cast<std::size_t>(q + close.size() - begin);
    }

private:
    // A row's start tag, <row r="2" spans="1:8" …>, with nothing unusual in it.
    std::size_t rowTag(std::string_view rest, bool& open) {
        // An r attribute is recognised by the name "r" or any prefixed name ending in ":r". Other
        // attributes are skipped. With no r, startRow counts on from the previous row.
        std::string_view r;
        std::size_t p = 5;
        while (true) {
            while (p < rest.size() && rest[p] == ' ') {
                ++p;
            }
            // Two characters are needed to tell '>' from "/>", so a tag cut by the piece's end
            // returns 0.
            if (p + 1 >= rest.size()) {
                return 0;
            }
            if (rest[p] == '>' || (rest[p] == '/' && rest[p + 1] == '>')) {
                break;
            }
            const std::size_t key = p;
            while (p < rest.size() && rest[p] != '=' && rest[p] != '"' && rest[p] != ' ' &&
                   rest[p] != '>' && rest[p] != '&' && rest[p] != '<') {
                ++p;
            }
            if (p + 1 >= rest.size() || p == key || rest[p] != '=' || rest[p + 1] != '"') {
                return 0;
            }
            const std::size_t value = p + 2;
            std::size_t close = value;
            while (close < rest.size() && rest[close] != '"' && rest[close] != '&' &&
                   rest[close] != '<') {
                ++close;
            }
            if (close >= rest.size() || rest[close] != '"') {
                return 0;
            }
            if (rest[p - 1] == 'r' && (p - key == 1 || rest[p - 2] == ':')) {
                r = rest.substr(value, close - value);
            }
            p = close + 1;
        }
        startRow(r);
        // open is true for '>' and false for a self-closing row, which still starts the row. The
        // length returned covers the one- or two-character end.
        open = rest[p] == '>';
        return p + (open ? 1 : 2);
    }

    void tickNow() {
        // The ticker is called on every 256th row, so the cost per row is one increment and one
        // mask.
        if ((++m_rowsSeen & 0xFF) == 0) {
            m_ticker();
        }
    }

    void cell(std::string_view value) {
        // The cell's position becomes the current one before any early return, so a following cell
        // without a reference counts on from here even when this cell is empty.
        m_row = m_cellRow;
        m_column = m_cellColumn;
        if (value.empty() && m_type != Type::Inline) {
            m_hasValue = false;  // <v/>: nothing cached
        }
        // A shared formula's text is recorded for its si group whenever this cell carries that
        // text, whether or not the cell also has a cached value.
        const bool shared = m_formulaKind == 's' && m_sharedIndex >= 0;
        if (m_hasFormula && shared && !m_formula.empty() && m_uncached != nullptr) {
            m_uncached->shared.push_back(
                {m_sheetIndex, m_sharedIndex, m_cellRow, m_cellColumn, m_formula});
        }
        // A cell with no value is still kept when it has formula text, or when it is a
        // shared-formula member with an empty <f>.
        if (!m_hasValue && (!m_hasFormula || (m_formula.empty() && !shared))) {
            return;  // a formatted but empty cell
        }
        // In sorting mode nothing is checked or placed yet. The value is copied into the kept
        // entry because it may point into the scanned piece.
        if (m_sorting) {
            m_pending.push_back({m_cellRow, m_cellColumn, m_type, m_style, std::string(value),
                                 m_formula, m_hasValue, m_formulaKind, m_sharedIndex});
            return;
        }
        // Cells must arrive in strictly increasing row order, then column order. An earlier or
        // repeated position throws Unordered, which ReadXlsx catches to read the sheet again with
        // keepInOrder.
        if (m_cellRow < m_placedRow ||
            (m_cellRow == m_placedRow && m_cellColumn <= m_placedColumn)) {
            throw Unordered{};
        }
        m_placedRow = m_cellRow;
        m_placedColumn = m_cellColumn;
        place(value);
    }

public:
    // Thrown on the first cell that comes before one already placed.
    struct Unordered {};
    // Cells are kept and placed in order at the end, for a sheet written out of order.
    void keepInOrder() { m_sorting = true; }
    void placeKept() {
        // stable_sort keeps duplicates in the order they were written, so the skip below keeps the
        // last one. For example, B2, A1, B2 sorts to A1, B2 (first), B2 (second), and only the
        // second B2 is placed.
        std::stable_sort(m_pending.begin(), m_pending.end(), [](const Kept& a, const Kept& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        for (std::size_t i = 0; i < m_pending.size(); ++i) {
            Kept& k = m_pending[i];
            if (i + 1 < m_pending.size() && m_pending[i + 1].row == k.row &&
                m_pending[i + 1].column == k.column) {
                continue;  // the same cell written twice: the later one stands
            }
            m_cellRow = k.row;
            m_cellColumn = k.column;
            m_type = k.type;
            m_style = k.style;
            m_formula = std::move(k.formula);
            m_hasValue = k.hasValue;
            m_formulaKind = k.formulaKind;
            m_sharedIndex = k.sharedIndex;
            m_hasFormula = true;
            place(k.value);
        }
        m_pending.clear();
    }

private:
    [[gnu::always_inline]] void place(std::string_view value) {
        m_out.moveTo(m_cellRow, m_cellColumn);
        // Given cell()'s filter, a cell with no value reaching here has formula text, or is a
        // shared member with an empty <f>.
        if (!m_hasValue) {
            // No cached value: its formula text, until the workbook's formulas are computed.
            if (m_uncached != nullptr) {
                // Records the cell for later computing. It keeps the shared index only for shared
                // formulas, a flag for the array and data table kinds, and its number format, with
                // 0 standing for the default style.
                m_uncached->cells.push_back({m_sheetIndex, m_cellRow, m_cellColumn, m_formula,
                                             m_formulaKind == 's' ? m_sharedIndex : -1,
                                             m_formulaKind == 'a' || m_formulaKind == 'd',
                                             m_style == 0 ? std::uint16_t(0) : storeFormat()});
            }
            // A shared member with an empty <f> shows just "=".
            m_out.addText("=" + m_formula);
            return;
        }
        if (m_type == Type::Shared) {
            long index = -1;
            // A non-numeric index leaves -1 and is refused like an out-of-range one.
            std::from_chars(value.data(), value.data() + value.size(), index);
            if (index < 0 || index >= static_cast<long>(m_strings.size())) {
                damaged(m_file, "a shared string that does not exist");
            }
            m_out.addText(m_strings[static_cast<std::size_t>(index)]);
        } else if (m_type == Type::Inline) {
            // The escape decoder runs only when the shortcut has not ruled out underscores and
            // "_x" occurs, which avoids a copy for most inline text. Shared strings were already
            // decoded when they were read.
            if (m_underscore && value.find("_x") != std::string_view::npos) {
                std::string text(value);
                decodeEscapes(text);
                m_out.addText(text);
            } else {
                m_out.addText(value);
            }
        } else if (m_type == Type::Boolean) {
            // Only "1" or "true" read as true. Anything else, "0" included, is false.
            m_out.store().addBoolean(value == "1" || value == "true");
        } else if (m_type == Type::Error) {
            if (isErrorValue(value)) {
                m_out.store().addError(value);
            } else {
                m_out.addText(value);
            }
        } else if (m_type == Type::Date) {
            double serial = 0;
            bool hasDate = false, hasTime = false;
            // An ISO value keeps its style's format when that format shows dates or times.
            // Otherwise the format is chosen from what the text held; a value with only a date
            // part, for example, gets yyyy-mm-dd. Text that does not parse stays text.
            if (SerialFromIso(value, serial, hasDate, hasTime)) {
                std::string code = m_styles.code(m_style);
                if (!IsDateTimeFormat(code)) {
                    code = hasDate && hasTime ? "yyyy-mm-dd hh:mm:ss"
                           : hasDate          ? "yyyy-mm-dd"
                                              : "hh:mm:ss";
                }
                // The format is taken from the builder directly, not through storeFormat's cache,
                // because the code here may depend on the value and not only on the style.
                m_out.addNumber(serial, m_out.format(code));
            } else {
                m_out.addText(value);
            }
        } else {
            double number = 0;
            const char* begin = value.data();
            const char* end = begin + value.size();
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            // from_chars must consume the whole value. "12abc", a leading '+' or surrounding
            // spaces fail that test and are kept as text.
            if (ec != std::errc() || ptr != end) {
                m_out.addText(value);  // not a number after all: keep what it says
                return;
            }
            // Style 0 adds the number with no format and skips the format cache.
            if (m_style == 0) {
                m_out.addNumber(number);
                return;
            }
            // Only date-showing styles are shifted. Times and plain numbers are left as stored.
            if (m_date1904 && m_styles.date(m_style)) {
                number += 1462;  // counted from 1904: moved to the 1900 count
            }
            m_out.addNumber(number, storeFormat());
        }
    }

    // The store's index of the cell style's format; the builder starts a new store when a
    // sheet runs past the grid, so the cache follows the store.
    std::uint16_t storeFormat() {
        // The cache belongs to one store, so a new store empties it. Entries stay -1 until looked
        // up. For example, style 7 seen first grows the vector to 8 entries and asks the builder
        // once.
        if (&m_out.store() != m_cachedStore) {
            m_cachedStore = &m_out.store();
            m_storeFormats.clear();
        }
        const auto style = static_cast<std::size_t>(m_style);
        if (style >= m_storeFormats.size()) {
            m_storeFormats.resize(style + 1, -1);
        }
        if (m_storeFormats[style] < 0) {
            m_storeFormats[style] = m_out.format(m_styles.code(m_style));
        }
        return static_cast<std::uint16_t>(m_storeFormats[style]);
    }
    const CellStore* m_cachedStore = nullptr;
    std::vector<int> m_storeFormats;

    SheetBuilder& m_out;
    const std::vector<std::string>& m_strings;
    const Styles& m_styles;
    bool m_date1904;
    const std::string& m_file;
    const std::function<void()>& m_tick;
    // m_row and m_column are the position of the last cell or row start, used to number cells and
    // rows that have no reference. m_cellRow and m_cellColumn are the cell being read.
    long m_row = -1;
    long m_column = -1;
    long m_cellRow = 0;
    long m_cellColumn = 0;
    // What the cell's t attribute says its value is; an unknown type is read as a number.
    enum class Type { Number, Shared, Inline, Boolean, Error, Date } m_type = Type::Number;
    long m_style = 0;
    std::string m_value;
    std::string m_formula;
    bool m_hasValue = false;
    bool m_hasFormula = false;
    std::string* m_capture = nullptr;
    int m_phonetic = 0;
    // The last placed position. It starts at -1 so that a first cell at row 0, column 0 passes the
    // order check.
    long m_placedRow = -1;
    long m_placedColumn = -1;
    struct Kept {
        long row;
        long column;
        Type type;
        long style;
        std::string value;
        std::string formula;
        bool hasValue;
        char formulaKind;
        long sharedIndex;
    };
    char m_formulaKind = 'n';  // the <f> element's t: n(ormal), s(hared), a(rray), d(ataTable)
    long m_sharedIndex = -1;
    UncachedFormulas* m_uncached = nullptr;
    std::size_t m_sheetIndex = 0;
    bool m_underscore = true;  // false when the value is known to hold no "_"
    bool m_sorting = false;
    std::vector<Kept> m_pending;
    long m_rowsSeen = 0;
    Ticker m_ticker{m_tick};
};

}  // namespace

std::vector<OpenedSheet> ReadXlsx(const ZipArchive& zip, const std::string& file,
                                  const GridSize& grid, const std::function<void()>& tick,
                                  UncachedFormulas* uncached, const SheetThreads& sheetThreads) {
    // Small parts go through expat; sheet data and shared strings, which can run to
    // hundreds of megabytes, through the fast scanner.
    const auto parse = [&](const std::string& part, XmlHandler& handler, bool required,
                           bool large = false) {
        // A missing optional part is skipped and leaves its handler empty. A missing required part
        // is damage.
        const ZipArchive::Entry* entry = zip.find(part);
        if (entry == nullptr) {
            if (required) {
                damaged(file, "no " + part);
            }
            return;
        }
        if (entry->size > kPartLimit) {
            damaged(file, part + " is too large");
        }
        if (large) {
            ScanXmlPart(zip, *entry, handler, file);
        } else {
            ParseXmlPart(zip, *entry, handler, file);
        }
    };
    // Order matters here: strings and styles must be complete, and prepare() must have run, before
    // any sheet is read, since every sheet job shares them through const references.
    Workbook workbook;
    parse("xl/workbook.xml", workbook, true);
    Relationships relationships;
    parse("xl/_rels/workbook.xml.rels", relationships, true);
    SharedStrings strings;
    parse("xl/sharedStrings.xml", strings, false, true);
    Styles styles;
    parse("xl/styles.xml", styles, false);
    styles.prepare();

    if (uncached != nullptr) {
        uncached->syntax = FormulaSyntax::ExcelA1;
    }
    // Each sheet gathers its own formulas, put together in workbook order once all are read.
    struct ReadSheet {
        std::vector<OpenedSheet> sheets;
        UncachedFormulas uncached;
    };
    // One slot per workbook sheet, so concurrent jobs each write only their own index.
    const std::size_t count = workbook.sheets.size();
    std::vector<ReadSheet> read(count);
    std::vector<const ZipArchive::Entry*> parts(count);
    std::vector<bool> large(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto target = relationships.targets.find(workbook.sheets[i].relationship);
        parts[i] = target == relationships.targets.end() ? nullptr : zip.find(target->second);
        // A sheet counts as large by the size of its part, and RunSheetJobs is given these flags.
        // A missing part is never large, and it is refused when its job runs.
        large[i] = parts[i] != nullptr && parts[i]->size >= sheetThreads.largeFrom &&
                   parts[i]->size <= kPartLimit;
    }
    const auto readSheet = [&](std::size_t index, const std::function<void()>& sheetTick) {
        const Workbook::SheetEntry& entry = workbook.sheets[index];
        const ZipArchive::Entry* part = parts[index];
        if (part == nullptr) {
            damaged(file, "the sheet \"" + entry.name + "\" has no part in it");
        }
        if (part->size > kPartLimit) {
            damaged(file, part->name + " is too large");
        }
        // Each sheet gathers into its own UncachedFormulas, so threads share no formula list.
        UncachedFormulas* gathered = uncached != nullptr ? &read[index].uncached : nullptr;
        const auto readPart = [&](bool inOrder) {
            // A chart sheet has no cells, and comes out empty.
            SheetBuilder builder(entry.name, entry.hidden, grid, file);
            Worksheet sheet(builder, strings.strings, styles, workbook.date1904, file, sheetTick);
            sheet.gatherIn(gathered, index);
            if (inOrder) {
                sheet.keepInOrder();
            }
            // Pieces are fed as zip.read delivers them. The final empty feed, marked true, ends
            // the scan. placeKept() then places the kept cells, and there are none when the sheet
            // is not sorting.
            XmlScanner scanner(sheet, file, part->name);
            scanner.setShortcut("cr", sheet);
            zip.read(*part, [&](std::string_view piece) { scanner.feed(piece, false); });
            scanner.feed({}, true);
            sheet.placeKept();
            return builder.finish();
        };
        try {
            // The first attempt expects ordered cells and places them straight into the builder.
            // Only a sheet that breaks the order pays for keeping every cell.
            read[index].sheets = readPart(false);
        } catch (const Worksheet::Unordered&) {
            // Written out of order: read again, keeping every cell.
            if (gathered != nullptr) {
                gathered->resize({});
            }
            // The second pass builds a fresh SheetBuilder and Worksheet, so nothing placed by the
            // failed pass remains.
            read[index].sheets = readPart(true);
        }
    };
    const unsigned cores = std::thread::hardware_concurrency();
    // The thread count is the configured number, or else the hardware's, kept at 1 or more because
    // hardware_concurrency may report 0.
    RunSheetJobs(count, large,
                 sheetThreads.threads != 0 ? sheetThreads.threads : std::max(cores, 1u), readSheet,
                 tick);

    std::vector<OpenedSheet> sheets;
    // Results are merged in workbook order. firstStore records where each sheet's first output
    // lands, because one workbook sheet can yield several outputs.
    for (std::size_t i = 0; i < count; ++i) {
        if (uncached != nullptr) {
            UncachedFormulas& gathered = read[i].uncached;
            uncached->sheetNames.push_back(workbook.sheets[i].name);
            uncached->firstStore.push_back(sheets.size());
            std::move(gathered.shared.begin(), gathered.shared.end(),
                      std::back_inserter(uncached->shared));
            std::move(gathered.cells.begin(), gathered.cells.end(),
                      std::back_inserter(uncached->cells));
            gathered = {};
        }
        for (OpenedSheet& piece : read[i].sheets) {
            sheets.push_back(std::move(piece));
        }
        read[i].sheets.clear();
    }
    // A workbook that produces no sheet output at all is refused as damaged, including one that
    // lists no sheets.
    if (sheets.empty()) {
        damaged(file, "it holds no sheets");
    }
    return sheets;
}

}  // namespace melvantra::sheethost
