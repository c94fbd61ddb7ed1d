/*
 * Reads an .xlsx package into sheets. ReadXlsx first parses the workbook list, its relationships,
 * the shared strings and the styles. It then streams each worksheet part through a Worksheet
 * handler, which places every cell into a SheetBuilder. Small parts go through ParseXmlPart and
 * the two that can be huge go through ScanXmlPart; both drive the same XmlHandler start, end and
 * text callbacks. The shared string table and the Styles object are read-only state shared by
 * every Worksheet, so Styles::prepare has to run after styles.xml is parsed and before any sheet
 * is read. Any malformed part ends the whole read with a Failure raised through damaged.
 */
#include "sheethost/readers/xlsxread.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/failure.h"
#include "sheethost/numberformat.h"
#include "sheethost/readers/sheetbuilder.h"
#include "sheethost/readers/xmlscan.h"
#include "sheethost/readers/xmlstream.h"

namespace melvantra::sheethost {
namespace {

// Any part whose entry reports a size above 2^34 is refused before it is parsed.
constexpr std::uint64_t kPartLimit = std::uint64_t(1) << 34;  // a part no sheet can need

// Every damaged-workbook error goes through here, so each one carries the file name and the same
// refusal code; it never returns.
[[noreturn]] void damaged(const std::string& file, const std::string& why) {
    throw Failure("Cannot open \"" + file + "\": it is a damaged workbook (" + why + ")",
                  error::kHostRefused);
}

// The number formats spreadsheets know by number alone. The locale-dependent short date
// and date-time are written the ISO way.
std::string builtinFormat(int id) {
    // Built on first call and kept for later calls; ids missing from the map, such as 0 or 5, come
    // back as "General".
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

// Collects each sheet's name, relationship id and hidden flag in workbook order, which is the
// order ReadXlsx builds them in, plus the workbook's 1904 date flag.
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
            // A sheet with no state attribute is visible, and any state other than "visible" marks
            // it hidden; a missing name or id becomes an empty string.
            sheets.push_back({sheetName ? sheetName : "", id ? id : "",
                              state != nullptr && std::string_view(state) != "visible"});
        } else if (name == "workbookPr") {
            const char* d = Attribute(a, "date1904");
            // Only "1" or "true" switch on the 1904 date count; a missing or other value keeps the
            // 1900 one.
            date1904 =
                d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
        }
    }
    void end(std::string_view) override {}
};

// Maps relationship ids to package paths, so a sheet entry of the workbook can find its worksheet
// part.
struct Relationships : XmlHandler {
    std::map<std::string, std::string> targets;
    void start(std::string_view name, const char** a) override {
        if (name == "Relationship") {
            const char* id = Attribute(a, "Id");
            const char* target = Attribute(a, "Target");
            if (id != nullptr && target != nullptr && *target != '\0') {
                std::string path = target;
                // Targets are relative to xl/, or absolute within the package.
                path = path.front() == '/' ? path.substr(1) : "xl/" + path;
                // A repeated Id keeps the last target read.
                targets[id] = path;
            }
        }
    }
    void end(std::string_view) override {}
};

// Builds the shared string table: each si element becomes one entry with its t runs joined, so a
// cell whose value is n picks the n-th si.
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
            // Text is taken only from t elements outside every rPh, and the nesting is counted so
            // that leaving an inner rPh does not re-enable capture early.
            inText = phonetic == 0;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            // Pushed even when empty, so indexes stay aligned with the order of the si elements.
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

// Reads the custom number formats and, in document order, the numFmtId of each xf under cellXfs; a
// cell's s attribute is an index into that list.
struct Styles : XmlHandler {
    std::map<int, std::string> custom;
    std::vector<int> cellFormat;  // number format id of each cell style
    bool inCellXfs = false;
    void start(std::string_view name, const char** a) override {
        if (name == "numFmt") {
            const char* id = Attribute(a, "numFmtId");
            const char* code = Attribute(a, "formatCode");
            if (id != nullptr && code != nullptr) {
                // atoi turns a non-numeric id into 0, and a repeated id keeps the last code.
                custom[std::atoi(id)] = code;
            }
        } else if (name == "cellXfs") {
            inCellXfs = true;
        } else if (name == "xf" && inCellXfs) {
            const char* id = Attribute(a, "numFmtId");
            // An xf without numFmtId gets 0, which resolves to "General" unless a custom format
            // claims id 0.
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
        // Resolves every style once, so that code() and date() are plain vector lookups during the
        // sheet scan; before prepare runs, both answer as if no style existed.
        for (std::size_t k = 0; k < cellFormat.size(); ++k) {
            codes.push_back(lookUp(static_cast<long>(k)));
            isDate.push_back(IsDateTimeFormat(codes.back()));
        }
    }
    const std::string& code(long style) const {
        static const std::string general = "General";
        // A style index that is negative or past the list reads as "General".
        return style >= 0 && style < static_cast<long>(codes.size())
                   ? codes[static_cast<std::size_t>(style)]
                   : general;
    }
    bool date(long style) const {
        // A style out of range is never a date.
        return style >= 0 && style < static_cast<long>(isDate.size()) &&
               isDate[static_cast<std::size_t>(style)];
    }
    std::vector<std::string> codes;
    std::vector<bool> isDate;

private:
    std::string lookUp(long style) const {
        const int id = cellFormat[static_cast<std::size_t>(style)];
        const auto it = custom.find(id);
        // A custom code wins over a built-in one with the same id; a custom id 14, for example,
        // replaces "yyyy-mm-dd".
        return it != custom.end() ? plain(it->second) : builtinFormat(id);
    }
    // "yyyy\-mm\-dd" is "yyyy-mm-dd": a hyphen or space is shown as it stands anyway.
    static std::string plain(const std::string& code) {
        std::string out;
        for (std::size_t i = 0; i < code.size(); ++i) {
            // Only a backslash before a hyphen or a space is dropped; a backslash before anything
            // else, or a trailing one, is copied unchanged.
            if (code[i] == '\\' && i + 1 < code.size() &&
                (code[i + 1] == '-' || code[i + 1] == ' ')) {
                continue;
            }
            out += code[i];
        }
        return out;
    }
};

// "B12" to 0-based row and column; false when it is no cell reference.
bool parseReference(const char* ref, long& row, long& column) {
    // Letters accumulate in base 26 with A as 1: "B" gives 2 and "AA" gives 27; anything past
    // 20000 is refused.
    long c = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        c = c * 26 + (*p++ - 'A' + 1);
        if (c > 20000) {
            return false;
        }
    }
    long r = 0;
    const char* digits = p;
    // Digits follow with no sign allowed, and a row past 100000000 is refused.
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p++ - '0');
        if (r > 100000000) {
            return false;
        }
    }
    // Needs at least one letter, at least one digit, nothing after them and a row of 1 or more, so
    // "$B$12", "b12" and "B0" all fail.
    if (c == 0 || p == digits || *p != '\0' || r == 0) {
        return false;
    }
    // Converted to 0-based, "B12" gives row 11 and column 1.
    row = r - 1;
    column = c - 1;
    return true;
}

// Turns the events of one worksheet part into cells on a SheetBuilder. It tracks the current row
// and column, so that cells and rows without an r attribute follow the ones before them.
class Worksheet final : public XmlHandler {
public:
    Worksheet(SheetBuilder& out, const std::vector<std::string>& strings, const Styles& styles,
              bool date1904, const std::string& file, const std::function<void()>& tick)
        : m_out(out),
          m_strings(strings),
          m_styles(styles),
          m_date1904(date1904),
          m_file(file),
          m_tick(tick) {}

    void start(std::string_view name, const char** a) override {
        if (name == "c") {
            // Each c resets the value, the formula and their flags, so nothing from the previous
            // cell leaks into this one.
            m_value.clear();
            m_formula.clear();
            m_hasValue = m_hasFormula = false;
            const char* ref = Attribute(a, "r");
            // A cell without r takes the next column of the current row; after C5 (row 4, column
            // 2) it lands on D5 (row 4, column 3).
            long row = m_row, column = m_column + 1;
            if (ref != nullptr && !parseReference(ref, row, column)) {
                damaged(m_file, "a cell reference \"" + std::string(ref) + "\"");
            }
            // A reference above the current row is placed on the current row instead, so placement
            // never moves back to an earlier row.
            m_cellRow = row < m_row ? m_row : row;
            m_cellColumn = column;
            const char* type = Attribute(a, "t");
            m_type = type == nullptr ? "n" : type;
            const char* style = Attribute(a, "s");
            // A missing s means style 0, and atol also gives 0 for an unreadable one.
            m_style = style == nullptr ? 0 : std::atol(style);
        } else if (name == "row") {
            const char* r = Attribute(a, "r");
            // A row without r follows the previous row; the first such row is row 0, because m_row
            // starts at -1.
            m_row = r != nullptr ? std::atol(r) - 1 : m_row + 1;
            if (m_row < 0) {
                damaged(m_file, "a row number");
            }
            // Column -1 makes the first unreferenced cell of the row land in column 0.
            m_column = -1;
            tickNow();
        } else if (name == "v") {
            // v text and f text go into separate buffers through m_capture, appended across text
            // callbacks until the element ends.
            m_capture = &m_value;
            m_hasValue = true;
        } else if (name == "f") {
            m_capture = &m_formula;
            m_hasFormula = true;
        } else if (name == "rPh") {
            ++m_phonetic;
        } else if (name == "t" && m_phonetic == 0) {
            m_capture = &m_value;  // inline string text, runs appended
            m_hasValue = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "c") {
            // The cell is stored at its closing tag, once its value and formula are complete.
            cell();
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

private:
    void tickNow() {
        // Every row is counted, but the clock is read only on each 16384th row, and the tick is
        // called only when more than 30 ms have passed since the last call or since construction.
        if (m_tick && (++m_rowsSeen & 0x3FFF) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastTick > std::chrono::milliseconds(30)) {
                m_tick();
                m_lastTick = std::chrono::steady_clock::now();
            }
        }
    }

    void cell() {
        // Makes the next cell without a reference continue from this one.
        m_row = m_cellRow;
        m_column = m_cellColumn;
        // An empty value counts as no value, except for the text types, where an empty string is a
        // real value.
        if (m_value.empty() && m_type != "inlineStr" && m_type != "str") {
            m_hasValue = false;  // <v/>: nothing cached
        }
        if (!m_hasValue) {
            if (m_hasFormula && !m_formula.empty()) {
                // A formula with no cached value is stored as text, so <f>SUM(A1:A2)</f> becomes
                // "=SUM(A1:A2)"; a cell with neither a value nor a formula is never placed.
                place();
                m_out.store().addText("=" + m_formula);  // no cached value: its formula text
            }
            return;  // a formatted but empty cell
        }
        place();
        CellStore& store = m_out.store();
        if (m_type == "s") {
            long index = -1;
            // A value that is not a number leaves index at -1, so it reads as damaged just like an
            // index past the table.
            std::from_chars(m_value.data(), m_value.data() + m_value.size(), index);
            if (index < 0 || index >= static_cast<long>(m_strings.size())) {
                damaged(m_file, "a shared string that does not exist");
            }
            store.addText(m_strings[static_cast<std::size_t>(index)]);
        } else if (m_type == "inlineStr" || m_type == "str") {
            store.addText(m_value);
        } else if (m_type == "b") {
            // Only "1" or "true" read as true; "0" and anything else read as false.
            store.addBoolean(m_value == "1" || m_value == "true");
        } else if (m_type == "e") {
            store.addError(m_value);
        } else if (m_type == "d") {
            double serial = 0;
            bool hasDate = false, hasTime = false;
            // An ISO value becomes a serial number. The cell's own format is kept when it is a
            // date or time format; otherwise one is picked from the parts present, so a bare time
            // gets "hh:mm:ss". An unparsable value stays text.
            if (SerialFromIso(m_value, serial, hasDate, hasTime)) {
                std::string code = m_styles.code(m_style);
                if (!IsDateTimeFormat(code)) {
                    code = hasDate && hasTime ? "yyyy-mm-dd hh:mm:ss"
                           : hasDate          ? "yyyy-mm-dd"
                                              : "hh:mm:ss";
                }
                store.addNumber(serial, m_out.format(code));
            } else {
                store.addText(m_value);
            }
        } else {
            double number = 0;
            const char* begin = m_value.data();
            const char* end = begin + m_value.size();
            // from_chars skips no spaces and takes no leading "+", and the whole value must parse,
            // so "12abc" is stored as the text "12abc".
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            if (ec != std::errc() || ptr != end) {
                store.addText(m_value);  // not a number after all: keep what it says
                return;
            }
            // Style 0 adds the number without asking the builder for a format.
            if (m_style == 0) {
                store.addNumber(number);
                return;
            }
            // Plain numbers in a 1904 workbook stay as they are; only values whose style is a date
            // format are moved, so a 1904 serial of 0 becomes 1462.
            if (m_date1904 && m_styles.date(m_style)) {
                number += 1462;  // counted from 1904: moved to the 1900 count
            }
            store.addNumber(number, storeFormat());
        }
    }
    // Moves the builder to the cell's position; it is called only for cells that are actually
    // stored.
    void place() { m_out.moveTo(m_cellRow, m_cellColumn); }

    // The store's index of the cell style's format; the builder starts a new store when a
    // sheet runs past the grid, so the cache follows the store.
    std::uint16_t storeFormat() {
        if (&m_out.store() != m_cachedStore) {
            m_cachedStore = &m_out.store();
            m_storeFormats.clear();
        }
        const auto style = static_cast<std::size_t>(m_style);
        if (style >= m_storeFormats.size()) {
            // The value -1 marks a style not yet registered with the current store, so each
            // style's code is handed to the builder at most once per store.
            m_storeFormats.resize(style + 1, -1);
        }
        if (m_storeFormats[style] < 0) {
            m_storeFormats[style] = m_out.format(m_styles.code(m_style));
        }
        return static_cast<std::uint16_t>(m_storeFormats[style]);
    }
    const CellStore* m_cachedStore = nullptr;
    // Store format index for each style, or -1 where it has not yet been looked up.
    std::vector<int> m_storeFormats;

    // All of these are held by reference: the builder, the strings, the styles, the file name and
    // the tick must outlive the Worksheet, as they do inside ReadXlsx.
    SheetBuilder& m_out;
    const std::vector<std::string>& m_strings;
    const Styles& m_styles;
    bool m_date1904;
    const std::string& m_file;
    const std::function<void()>& m_tick;
    // Row of the current row element and column of the last stored cell; both are -1 before any.
    long m_row = -1;
    long m_column = -1;
    long m_cellRow = 0;
    long m_cellColumn = 0;
    std::string m_type;
    long m_style = 0;
    std::string m_value;
    std::string m_formula;
    bool m_hasValue = false;
    bool m_hasFormula = false;
    // Buffer that text goes into, or nullptr outside v, f and a captured t.
    std::string* m_capture = nullptr;
    // Depth of rPh nesting; t text inside an rPh is not the cell's.
    int m_phonetic = 0;
    long m_rowsSeen = 0;
    std::chrono::steady_clock::time_point m_lastTick = std::chrono::steady_clock::now();
};

}  // namespace

// Returns one or more OpenedSheet for each workbook sheet, in workbook order. It throws through
// damaged when workbook.xml or its relationships are missing, when a part is too large, or when no
// sheet results at all.
std::vector<OpenedSheet> ReadXlsx(const ZipArchive& zip, const std::string& file,
                                  const GridSize& grid, const std::function<void()>& tick) {
    // Small parts go through expat; sheet data and shared strings, which can run to
    // hundreds of megabytes, through the fast scanner.
    const auto parse = [&](const std::string& part, XmlHandler& handler, bool required,
                           bool large = false) {
        // When an optional part, shared strings or styles, is missing, its handler is simply left
        // empty.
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
    Workbook workbook;
    parse("xl/workbook.xml", workbook, true);
    Relationships relationships;
    parse("xl/_rels/workbook.xml.rels", relationships, true);
    SharedStrings strings;
    parse("xl/sharedStrings.xml", strings, false, true);
    Styles styles;
    parse("xl/styles.xml", styles, false);
    // Must come after the styles parse and before any Worksheet reads codes; with no styles.xml,
    // every style reads as General.
    styles.prepare();

    std::vector<OpenedSheet> sheets;
    for (const auto& entry : workbook.sheets) {
        // Every workbook sheet gets a builder, even one whose part is missing or is not a
        // worksheet; such a sheet is still finished, just with no cells read.
        SheetBuilder builder(entry.name, entry.hidden, grid, file);
        const auto target = relationships.targets.find(entry.relationship);
        // Only targets that exist in the package and whose path contains "worksheets/" are read.
        if (target != relationships.targets.end() && zip.find(target->second) != nullptr &&
            target->second.find("worksheets/") != std::string::npos) {
            Worksheet sheet(builder, strings.strings, styles, workbook.date1904, file, tick);
            parse(target->second, sheet, true, true);
        }
        // finish can return more than one sheet, for example when the cells ran past the grid, and
        // all of them are kept in order.
        for (OpenedSheet& part : builder.finish()) {
            sheets.push_back(std::move(part));
        }
    }
    if (sheets.empty()) {
        damaged(file, "it holds no sheets");
    }
    return sheets;
}

}  // namespace melvantra::sheethost
