#include "readers/xlsxread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "platform/ticker.h"
#include "readers/sheetbuilder.h"
#include "readers/source.h"
#include "readers/xmlscan.h"
#include "readers/xmlstream.h"

namespace melvantra::sheethost {
namespace {

constexpr std::uint64_t kPartLimit = std::uint64_t(1) << 34;  // a part no sheet can need

[[noreturn]] void damaged(const std::string& file, const std::string& why) {
    throw Refusal(file, "it is a damaged workbook (" + why + ")");
}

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
            sheets.push_back({sheetName ? sheetName : "", id ? id : "",
                              state != nullptr && std::string_view(state) != "visible"});
        } else if (name == "workbookPr") {
            const char* d = Attribute(a, "date1904");
            date1904 =
                d != nullptr && (std::string_view(d) == "1" || std::string_view(d) == "true");
        }
    }
    void end(std::string_view) override {}
};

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
                targets[id] = path;
            }
        }
    }
    void end(std::string_view) override {}
};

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
            inText = phonetic == 0;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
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

struct Styles : XmlHandler {
    std::map<int, std::string> custom;
    std::vector<int> cellFormat;  // number format id of each cell style
    bool inCellXfs = false;
    void start(std::string_view name, const char** a) override {
        if (name == "numFmt") {
            const char* id = Attribute(a, "numFmtId");
            const char* code = Attribute(a, "formatCode");
            if (id != nullptr && code != nullptr) {
                custom[std::atoi(id)] = code;
            }
        } else if (name == "cellXfs") {
            inCellXfs = true;
        } else if (name == "xf" && inCellXfs) {
            const char* id = Attribute(a, "numFmtId");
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
            isDate.push_back(IsDateTimeFormat(codes.back()));
        }
    }
    const std::string& code(long style) const {
        static const std::string general = "General";
        return style >= 0 && style < static_cast<long>(codes.size())
                   ? codes[static_cast<std::size_t>(style)]
                   : general;
    }
    bool date(long style) const {
        return style >= 0 && style < static_cast<long>(isDate.size()) &&
               isDate[static_cast<std::size_t>(style)];
    }
    std::vector<std::string> codes;
    std::vector<bool> isDate;

private:
    std::string lookUp(long style) const {
        const int id = cellFormat[static_cast<std::size_t>(style)];
        const auto it = custom.find(id);
        return it != custom.end() ? PlainFormatCode(it->second) : BuiltInFormatCode(id);
    }
};

// "B12" to 0-based row and column; false when it is no cell reference.
bool parseReference(std::string_view ref, long& row, long& column) {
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
    if (c == 0 || p == digits || p != ref.size() || r == 0) {
        return false;
    }
    row = r - 1;
    column = c - 1;
    return true;
}

class Worksheet final {
public:
    Worksheet(SheetBuilder& out, const std::vector<std::string>& strings, const Styles& styles,
              bool date1904, const std::string& file, const std::function<void()>& tick)
        : m_out(out),
          m_strings(strings),
          m_styles(styles),
          m_date1904(date1904),
          m_file(file),
          m_tick(tick) {}

    // A cell starts: its reference, type and style as written ("" when absent).
    void startCell(std::string_view ref, std::string_view type, std::string_view style) {
        m_value.clear();
        m_formula.clear();
        m_hasValue = m_hasFormula = false;
        long row = m_row, column = m_column + 1;
        if (!ref.empty() && !parseReference(ref, row, column)) {
            damaged(m_file, "a cell reference \"" + std::string(ref) + "\"");
        }
        m_cellRow = row < m_row ? m_row : row;
        m_cellColumn = column;
        m_type = type.empty()          ? Type::Number
                 : type == "s"         ? Type::Shared
                 : type == "inlineStr" ? Type::Inline
                 : type == "str"       ? Type::Inline
                 : type == "b"         ? Type::Boolean
                 : type == "e"         ? Type::Error
                 : type == "d"         ? Type::Date
                                       : Type::Number;
        m_style = 0;
        std::from_chars(style.data(), style.data() + style.size(), m_style);
    }
    void startRow(std::string_view r) {
        long number = 0;
        const bool given =
            !r.empty() && std::from_chars(r.data(), r.data() + r.size(), number).ec == std::errc();
        m_row = given ? number - 1 : m_row + 1;
        if (m_row < 0) {
            damaged(m_file, "a row number");
        }
        m_column = -1;
        tickNow();
    }
    void endCell() { cell(m_value); }
    // A whole cell at once, its value as it stands in the part (no references in it).
    void plainCell(std::string_view ref, std::string_view type, std::string_view style,
                   std::string_view value) {
        startCell(ref, type, style);
        m_hasValue = true;
        cell(value);
    }

    // The elements inside a cell: its value, its formula, inline text and a reading aid.
    void start(std::string_view name) {
        if (name == "v") {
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
    void end(std::string_view name) {
        if (name == "c") {
            cell(m_value);
        } else if (name == "v" || name == "f" || name == "t") {
            m_capture = nullptr;
        } else if (name == "rPh") {
            --m_phonetic;
        }
    }
    void text(std::string_view t) {
        if (m_capture != nullptr) {
            m_capture->append(t);
        }
    }

private:
    void tickNow() {
        if ((++m_rowsSeen & 0xFF) == 0) {
            m_ticker();
        }
    }

    void cell(std::string_view value) {
        m_row = m_cellRow;
        m_column = m_cellColumn;
        if (value.empty() && m_type != Type::Inline) {
            m_hasValue = false;  // <v/>: nothing cached
        }
        if (!m_hasValue) {
            if (m_hasFormula && !m_formula.empty()) {
                place();
                m_out.store().addText("=" + m_formula);  // no cached value: its formula text
            }
            return;  // a formatted but empty cell
        }
        place();
        CellStore& store = m_out.store();
        if (m_type == Type::Shared) {
            long index = -1;
            std::from_chars(value.data(), value.data() + value.size(), index);
            if (index < 0 || index >= static_cast<long>(m_strings.size())) {
                damaged(m_file, "a shared string that does not exist");
            }
            store.addText(m_strings[static_cast<std::size_t>(index)]);
        } else if (m_type == Type::Inline) {
            store.addText(value);
        } else if (m_type == Type::Boolean) {
            store.addBoolean(value == "1" || value == "true");
        } else if (m_type == Type::Error) {
            store.addError(value);
        } else if (m_type == Type::Date) {
            double serial = 0;
            bool hasDate = false, hasTime = false;
            if (SerialFromIso(value, serial, hasDate, hasTime)) {
                std::string code = m_styles.code(m_style);
                if (!IsDateTimeFormat(code)) {
                    code = hasDate && hasTime ? "yyyy-mm-dd hh:mm:ss"
                           : hasDate          ? "yyyy-mm-dd"
                                              : "hh:mm:ss";
                }
                store.addNumber(serial, m_out.format(code));
            } else {
                store.addText(value);
            }
        } else {
            double number = 0;
            const char* begin = value.data();
            const char* end = begin + value.size();
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            if (ec != std::errc() || ptr != end) {
                store.addText(value);  // not a number after all: keep what it says
                return;
            }
            if (m_style == 0) {
                store.addNumber(number);
                return;
            }
            if (m_date1904 && m_styles.date(m_style)) {
                number += 1462;  // counted from 1904: moved to the 1900 count
            }
            store.addNumber(number, storeFormat());
        }
    }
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
    long m_rowsSeen = 0;
    Ticker m_ticker{m_tick};
};

// The attributes of a <c> element that matter: reference, type and style.
struct CellAttributes {
    std::string_view r, t, s;
    void take(std::string_view key, std::string_view value) {
        if (key == "r") {
            r = value;
        } else if (key == "t") {
            t = value;
        } else if (key == "s") {
            s = value;
        }
    }
};

// Sheet data is most of a workbook: tens of millions of tags for a million rows. This reads
// just the elements a cell needs (row, c, v, f, t, rPh) straight from the inflated bytes and
// hands them to the sheet, skipping everything else; comments, CDATA and references in text
// are understood.
class SheetDataParser {
public:
    SheetDataParser(Worksheet& sheet, const std::string& file, std::string part)
        : m_sheet(sheet), m_file(file), m_part(std::move(part)) {}

    void feed(std::string_view piece, bool last) {
        // Most of each piece is read where it lies; only a construct cut by the piece's end
        // waits in the buffer for the rest.
        if (!m_buffer.empty()) {
            const std::size_t kept = m_buffer.size();
            m_buffer.append(piece.substr(0, std::min<std::size_t>(piece.size(), 1 << 16)));
            std::size_t at = 0;
            while (at < m_buffer.size() &&
                   step(m_buffer, at, last && kept + piece.size() == m_buffer.size())) {
            }
            if (at < kept) {
                // Still cut: take the whole piece and go on in the buffer.
                m_buffer.erase(0, at);
                m_buffer.append(piece.substr(m_buffer.size() - (kept - at)));
                finishBuffer(last);
                return;
            }
            piece.remove_prefix(at - kept);
            m_buffer.clear();
        }
        std::size_t at = 0;
        while (at < piece.size() && step(piece, at, last)) {
        }
        m_buffer.assign(piece.substr(at));
        if (last && !m_buffer.empty()) {
            broken("it ends inside a tag");
        }
    }

private:
    [[noreturn]] void broken(const std::string& why) const {
        throw Failure(
            "Cannot open \"" + m_file + "\": its part " + m_part + " is damaged (" + why + ")",
            error::kHostRefused);
    }

    void finishBuffer(bool last) {
        std::size_t at = 0;
        while (at < m_buffer.size() && step(m_buffer, at, last)) {
        }
        m_buffer.erase(0, at);
        if (last && !m_buffer.empty()) {
            broken("it ends inside a tag");
        }
    }

    bool step(std::string_view data, std::size_t& m_at, bool last) {
        const char* base = data.data();
        const std::size_t size = data.size();
        if (base[m_at] != '<') {
            std::size_t end = m_at;
            const std::size_t near = std::min(size, m_at + 32);
            while (end < near && base[end] != '<') {
                ++end;
            }
            if (end == near && near < size) {
                const void* lt = std::memchr(base + near, '<', size - near);
                end = lt == nullptr ? size
                                    : static_cast<std::size_t>(static_cast<const char*>(lt) - base);
            }
            if (end == size && !last) {
                return false;
            }
            text(std::string_view(base + m_at, end - m_at));
            m_at = end;
            return true;
        }
        const std::string_view rest(base + m_at, size - m_at);
        if (rest.size() < 2) {
            return last ? (broken("it ends inside a tag"), false) : false;
        }
        if (rest[1] == '!' || rest[1] == '?') {
            const bool cdata = rest.substr(0, 9) == "<![CDATA[";
            const bool comment = rest.substr(0, 4) == "<!--";
            if (!last && rest.size() < 9) {
                return false;
            }
            const std::string_view close = cdata            ? "]]>"
                                           : comment        ? "-->"
                                           : rest[1] == '?' ? "?>"
                                                            : ">";
            const std::size_t end = rest.find(close, 2);
            if (end == std::string_view::npos) {
                return last ? (broken("an unfinished declaration"), false) : false;
            }
            if (rest.substr(0, 9) == "<!DOCTYPE") {
                broken("a document type declaration");
            }
            if (cdata) {
                m_sheet.text(rest.substr(9, end - 9));
            }
            m_at += end + close.size();
            return true;
        }
        if (rest.size() > 2 && rest[1] == 'c' && rest[2] == ' ') {
            if (const std::size_t used = plainCell(rest)) {
                m_at += used;
                return true;
            }
        }
        const std::size_t end = FindTagEnd(rest);
        if (end == kBrokenTag) {
            broken("a \"<\" inside a tag");
        }
        if (end != std::string_view::npos) {
            tag(rest.substr(1, end - 1));
            m_at += end + 1;
            return true;
        }
        return last ? (broken("an unfinished tag"), false) : false;
    }

    // Most cells are written one way: <c r="A1" s="1" t="…"><v>value</v></c>, or with
    // <is><t>text</t></is> for inline text. Such a cell is read in one pass; anything else
    // (a formula, a reference in the text, other spacing, a cell cut by the piece's end)
    // returns 0 and goes the general way, tag by tag.
    std::size_t plainCell(std::string_view rest) {
        const char* const begin = rest.data();
        const char* const end = begin + rest.size();
        const char* p = begin + 3;
        CellAttributes cell;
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
                    m_sheet.startCell(cell.r, cell.t, cell.s);
                    m_sheet.endCell();
                    return static_cast<std::size_t>(p + 2 - begin);
                }
                return 0;
            }
            const char* key = p;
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
        while (q < end && *q != '<' && *q != '&') {
            ++q;
        }
        if (q >= end || *q != '<' || !startsWith(q, close)) {
            return 0;
        }
        m_sheet.plainCell(cell.r, cell.t, cell.s,
                          std::string_view(p, static_cast<std::size_t>(q - p)));
        return static_cast<std::size_t>(q + close.size() - begin);
    }

    void text(std::string_view raw) {
        if (raw.find('&') == std::string_view::npos) {
            m_sheet.text(raw);
            return;
        }
        m_decoded.clear();
        DecodeXmlText(raw, m_decoded);
        m_sheet.text(m_decoded);
    }

    void tag(std::string_view inside) {
        const bool closing = !inside.empty() && inside[0] == '/';
        std::size_t at = closing ? 1 : 0;
        const std::size_t nameStart = at;
        while (at < inside.size() && inside[at] != ' ' && inside[at] != '/' && inside[at] != '\t' &&
               inside[at] != '\n' && inside[at] != '\r') {
            ++at;
        }
        std::string_view name = inside.substr(nameStart, at - nameStart);
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
            name.remove_prefix(colon + 1);
        }
        if (closing) {
            m_sheet.end(name);
            return;
        }
        const bool empty = !inside.empty() && inside.back() == '/';
        if (name == "c") {
            CellAttributes cell;
            attributes(inside.substr(at), [&](std::string_view key, std::string_view value) {
                cell.take(key, value);
            });
            m_sheet.startCell(cell.r, cell.t, cell.s);
            if (empty) {
                m_sheet.endCell();
            }
            return;
        }
        if (name == "row") {
            std::string_view r;
            attributes(inside.substr(at), [&](std::string_view key, std::string_view value) {
                if (key == "r") {
                    r = value;
                }
            });
            m_sheet.startRow(r);
            return;
        }
        if (name == "v" || name == "f" || name == "t" || name == "rPh") {
            m_sheet.start(name);
            if (empty) {
                m_sheet.end(name);
            }
        }
    }

    template <class Visit>
    void attributes(std::string_view text, Visit&& visit) {
        std::size_t at = 0;
        while (true) {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                        text[at] == '\r' || text[at] == '/')) {
                ++at;
            }
            const std::size_t eq = text.find('=', at);
            if (at >= text.size() || eq == std::string_view::npos) {
                return;
            }
            std::string_view key = text.substr(at, eq - at);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
                key.remove_suffix(1);
            }
            if (const std::size_t colon = key.rfind(':'); colon != std::string_view::npos) {
                key.remove_prefix(colon + 1);
            }
            std::size_t open = eq + 1;
            while (open < text.size() && text[open] == ' ') {
                ++open;
            }
            if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) {
                broken("an attribute value without quotes");
            }
            const std::size_t close = text.find(text[open], open + 1);
            if (close == std::string_view::npos) {
                broken("an attribute value that does not end");
            }
            visit(key, text.substr(open + 1, close - open - 1));
            at = close + 1;
        }
    }

    Worksheet& m_sheet;
    const std::string& m_file;
    std::string m_part;
    std::string m_buffer;
    std::string m_decoded;
};

}  // namespace

std::vector<OpenedSheet> ReadXlsx(const ZipArchive& zip, const std::string& file,
                                  const GridSize& grid, const std::function<void()>& tick) {
    // Small parts go through expat; sheet data and shared strings, which can run to
    // hundreds of megabytes, through the fast scanner.
    const auto parse = [&](const std::string& part, XmlHandler& handler, bool required,
                           bool large = false) {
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
    styles.prepare();

    std::vector<OpenedSheet> sheets;
    for (const auto& entry : workbook.sheets) {
        SheetBuilder builder(entry.name, entry.hidden, grid, file);
        const auto target = relationships.targets.find(entry.relationship);
        if (target != relationships.targets.end() && zip.find(target->second) != nullptr &&
            target->second.find("worksheets/") != std::string::npos) {
            Worksheet sheet(builder, strings.strings, styles, workbook.date1904, file, tick);
            const ZipArchive::Entry& part = *zip.find(target->second);
            if (part.size > kPartLimit) {
                damaged(file, part.name + " is too large");
            }
            SheetDataParser parser(sheet, file, part.name);
            zip.read(part, [&](std::string_view piece) { parser.feed(piece, false); });
            parser.feed({}, true);
        }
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
