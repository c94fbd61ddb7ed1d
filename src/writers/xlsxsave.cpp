/*
 * Writes a workbook as an .xlsx zip package. WriteXlsxPackage first collects the number formats
 * into Styles and the written block of each sheet. It then sends every part through a Pipeline,
 * whose single worker thread runs the ZipStream calls in queue order while this thread builds XML.
 * RowsXml renders sheet rows: on the calling thread for a small sheet, and as blocks handed to the
 * zip stream for a large one. This is why Styles and the cells must stay unchanged until the
 * pipeline is destroyed. SaveXlsx wraps all of this in a temporary file that is synced, closed and
 * then committed over the target.
 */
#include "writers/xlsxsave.h"

#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "cells/address.h"
#include "cells/columnfit.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"
#include "platform/tempbeside.h"
#include "platform/unicodetext.h"
#include "zip/zipstream.h"

namespace melvantra::sheethost {
namespace {

#include "writers/xlsxtheme.inc"

constexpr char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// RowsXml hands its text on once it reaches this size, 1,048,576 bytes.
constexpr std::size_t kChunkBytes = 1 << 20;
// A block of rows written on a compressing worker holds about this many cells (a few
// megabytes of XML, compressed a chunk at a time as it is written).
constexpr long kBlockCells = 1 << 17;

// Escapes text for an attribute value or element content.
std::string escaped(std::string_view text, bool attribute) {
    std::string out;
    AppendXmlText(out, text, attribute);
    return out;
}

// Sheet parts are named sheet1.xml to sheetN.xml by one-based position; WriteXlsxPackage and
// workbookRelationships must use the same names.
std::string contentTypes(std::size_t sheets) {
    std::string x = kXmlDeclaration;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
         "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd."
         "openxmlformats-officedocument.extended-properties+xml\"/><Override PartName=\"/"
         "docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-"
         "properties+xml\"/><Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override PartName=\"/"
         "xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "theme+xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd."
         "openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 1; i <= sheets; ++i) {
        x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
             "worksheet+xml\"/>";
    }
    x += "</Types>";
    return x;
}

// Fixed links from the package root to xl/workbook.xml, docProps/core.xml and docProps/app.xml,
// the entry names WriteXlsxPackage gives those parts.
std::string rootRelationships() {
    return std::string(kXmlDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
           "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
           "2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
           "</Relationships>";
}

// Worksheets take rId1 to rIdN in sheet order, which workbookXml relies on when it writes r:id
// from the one-based sheet number. Theme and styles follow as rIdN+1 and rIdN+2, so with 3 sheets
// they are rId4 and rId5.
std::string workbookRelationships(std::size_t sheets) {
    std::string x = kXmlDeclaration;
    x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const auto relationship = [&](std::size_t id, const char* type, const std::string& target) {
        x += "<Relationship Id=\"rId" + std::to_string(id) +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
             type + "\" Target=\"" + target + "\"/>";
    };
    for (std::size_t i = 1; i <= sheets; ++i) {
        relationship(i, "worksheet", "worksheets/sheet" + std::to_string(i) + ".xml");
    }
    relationship(sheets + 1, "theme", "theme/theme1.xml");
    relationship(sheets + 2, "styles", "styles.xml");
    x += "</Relationships>";
    return x;
}

// A sheet name as a formula refers to it, quoted where it holds more than letters, digits,
// "_" and ".", starts with a digit, or could be read as a cell.
std::string sheetReference(const std::string& name) {
    // A plain name needs a first character that is not a digit and only ASCII letters, digits,
    // underscore and period; an empty name is always quoted.
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name) {
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.');
    }
    if (plain) {
        // "A1" or "R1C1" would read as a cell.
        std::size_t i = 0;
        while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i])) != 0) {
            ++i;
        }
        // cellLike catches one to three letters followed only by digits, such as Q1 or ABC12.
        // rowColumn catches an R followed only by digits and C's, such as R1C1 or RC. Either case
        // is quoted.
        const bool cellLike = i > 0 && i <= 3 && i < name.size() &&
                              std::all_of(name.begin() + static_cast<long>(i), name.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
        const bool rowColumn =
            (name[0] == 'R' || name[0] == 'r') && name.find_first_of("Cc") != std::string::npos &&
            std::all_of(name.begin() + 1, name.end(),
                        [](char c) { return (c >= '0' && c <= '9') || c == 'C' || c == 'c'; });
        plain = !cellLike && !rowColumn;
    }
    if (plain) {
        return name;
    }
    std::string quoted = "'";
    // Inside the quotes each apostrophe is doubled: Bob's list becomes 'Bob''s list'.
    for (const char c : name) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// The row is zero-based, so row 0 is written as 1, and both parts get a $ prefix.
std::string absoluteCell(long row, long column) {
    return "$" + ColumnLetters(column) + "$" + std::to_string(row + 1);
}

// The hidden name each filtered sheet carries for its filter's range, as spreadsheet
// applications write it; in the order libxlsxwriter sorts them, so the parts compare.
std::string filterNames(const WorkbookToWrite& book, const std::vector<Rect>& rects) {
    std::vector<std::pair<std::string, std::size_t>> names;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const Rect& r = rects[i];
        // Only sheets with a header row and at least one written cell get a filter name. Its range
        // is a single cell for a 1-by-1 block and first:last otherwise.
        if (!book.sheets[i].headerRow || r.empty()) {
            continue;
        }
        std::string range =
            sheetReference(book.sheets[i].name) + "!" + absoluteCell(r.row, r.column);
        if (r.rows > 1 || r.columns > 1) {
            range += ":" + absoluteCell(r.lastRow(), r.lastColumn());
        }
        names.emplace_back(std::move(range), i);
    }
    if (names.empty()) {
        return {};
    }
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    // The sort compares lowercased copies, and being stable it keeps ranges that differ only in
    // case in sheet order. localSheetId stays each sheet's zero-based position, not its place in
    // the sorted list.
    std::stable_sort(names.begin(), names.end(),
                     [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    std::string x = "<definedNames>";
    for (const auto& [range, sheet] : names) {
        x += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(sheet) +
             "\" hidden=\"1\">";
        AppendXmlText(x, range, false);
        x += "</definedName>";
    }
    return x + "</definedNames>";
}

std::string workbookXml(const WorkbookToWrite& book, const std::vector<Rect>& rects) {
    std::string x = kXmlDeclaration;
    x += "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
         "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" "
         "yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"";
    // activeTab is left out when the first sheet is active, since 0 is its default.
    if (book.active > 0) {
        x += " activeTab=\"" + std::to_string(book.active) + "\"";
    }
    x += "/></bookViews><sheets>";
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& sheet = book.sheets[i];
        // sheetId and the relationship id both use the one-based position, matching
        // workbookRelationships and contentTypes.
        const std::string id = std::to_string(i + 1);
        x += "<sheet name=\"" + escaped(sheet.name, true) + "\" sheetId=\"" + id + "\"";
        if (sheet.hidden) {
            x += " state=\"hidden\"";
        }
        x += " r:id=\"rId" + id + "\"/>";
    }
    x += "</sheets>";
    // Filter names sit between the sheets and calcPr; the string is empty when no sheet is
    // filtered.
    x += filterNames(book, rects);
    x += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    return x;
}

// The number formats the cells use: one cell style for each, in the order first met.
struct Styles {
    std::vector<std::string> codes;                                  // style k + 1 shows codes[k]
    std::unordered_map<const CellStore*, std::vector<int>> styleOf;  // by store format index

    // Each store is mapped once, even when several blocks or sheets share it, and a store with
    // only format 0 gets no entry. Example: store A with formats 1 = 0.00 and 2 = 0%, then store B
    // with format 1 = 0%, give codes {0.00, 0%}, A's styles {0, 1, 2} and B's styles {0, 2}. Style
    // 0 means no s attribute.
    explicit Styles(const WorkbookToWrite& book) {
        for (const auto& sheet : book.sheets) {
            for (const Block& block : sheet.cells->blocks()) {
                const CellStore* store = block.store.get();
                if (store->formatCount() <= 1 || styleOf.count(store) != 0) {
                    continue;
                }
                std::vector<int>& styles = styleOf[store];
                styles.assign(store->formatCount(), 0);
                for (std::size_t f = 1; f < store->formatCount(); ++f) {
                    const std::string& code = store->formatCode(static_cast<std::uint16_t>(f));
                    // Codes are matched by a linear search, so the same code from different stores
                    // shares one style.
                    auto it = std::find(codes.begin(), codes.end(), code);
                    if (it == codes.end()) {
                        codes.push_back(code);
                        it = codes.end() - 1;
                    }
                    styles[f] = static_cast<int>(it - codes.begin()) + 1;
                }
            }
        }
    }
    // Null for a store that has no entry, which RowsXml treats as style 0 for every format.
    const std::vector<int>* stylesOf(const CellStore& store) const {
        const auto it = styleOf.find(&store);
        return it == styleOf.end() ? nullptr : &it->second;
    }
};

std::string stylesXml(const Styles& styles) {
    std::string numFmts;
    // cellXfs holds the default entry at index 0 and one more per code, so style k is the entry at
    // index k. That entry points at numFmtId 164 + k - 1, so style 1 uses 164.
    std::string cellXfs = "<cellXfs count=\"" + std::to_string(styles.codes.size() + 1) +
                          "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                          "xfId=\"0\"/>";
    // numFmts is left out entirely when no code was collected.
    if (!styles.codes.empty()) {
        numFmts = "<numFmts count=\"" + std::to_string(styles.codes.size()) + "\">";
        for (std::size_t k = 0; k < styles.codes.size(); ++k) {
            const std::string id = std::to_string(164 + k);
            numFmts += "<numFmt numFmtId=\"" + id + "\" formatCode=\"";
            AppendXmlText(numFmts, styles.codes[k], true);
            numFmts += "\"/>";
            cellXfs += "<xf numFmtId=\"" + id +
                       "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                       "applyNumberFormat=\"1\"/>";
        }
        numFmts += "</numFmts>";
    }
    cellXfs += "</cellXfs>";
    return std::string(kXmlDeclaration) +
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           numFmts +
           "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
           "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts><fills count=\"2\"><fill>"
           "<patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/>"
           "</fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
           "</border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\"/></cellStyleXfs>" +
           cellXfs +
           "<cellStyles count=\"1\">"
           "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/>"
           "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
           "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
}

std::string coreXml(std::time_t created) {
    char date[32];
    std::tm utc{};
    // The time is formatted in UTC with a trailing Z, and the same text serves as both created and
    // modified.
    gmtime_r(&created, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(kXmlDeclaration) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
           "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dcmitype=\"http://purl.org/dc/"
           "dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>"
           "</dc:creator><cp:lastModifiedBy></cp:lastModifiedBy><dcterms:created "
           "xsi:type=\"dcterms:W3CDTF\">" +
           date + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + date +
           "</dcterms:modified></cp:coreProperties>";
}

std::string appXml(const WorkbookToWrite& book) {
    // The sheet count is used as both the Worksheets heading count and the size of the name
    // vector, so it must equal the number of names listed below.
    const std::string count = std::to_string(book.sheets.size());
    std::string x = kXmlDeclaration;
    x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-"
         "properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "docPropsVTypes\"><Application>Microsoft Excel</Application><DocSecurity>0"
         "</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size=\"2\" "
         "baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
         "<vt:variant><vt:i4>" +
         count +
         "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector "
         "size=\"" +
         count + "\" baseType=\"lpstr\">";
    for (const auto& sheet : book.sheets) {
        x += "<vt:lpstr>" + escaped(sheet.name, false) + "</vt:lpstr>";
    }
    x += "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
         "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>"
         "12.0000</AppVersion></Properties>";
    return x;
}

// The written cells of a block, relative to its top-left: its rows and columns are searched
// from each edge inwards, so a block full to its edges costs a few cells, not all of them.
Rect writtenIn(const Block& b) {
    // Rows are scanned down from the top, then up from the bottom, and columns only within that
    // band. Once top finds a filled row, the other three loops are sure to stop inside the block.
    // Example: a 100-by-10 block with cells only at (5, 2) and (7, 4) gives top 5, bottom 7, left
    // 2 and right 4, so the result is {5, 2, 3, 3}.
    const CellStore& s = *b.store;
    const auto filled = [&](long r, long c) {
        return s.type(b.storeRow + r, b.storeColumn + c) != CellType::Empty;
    };
    const auto rowFilled = [&](long r) {
        for (long c = 0; c < b.at.columns; ++c) {
            if (filled(r, c)) {
                return true;
            }
        }
        return false;
    };
    long top = 0;
    while (top < b.at.rows && !rowFilled(top)) {
        ++top;
    }
    // With no filled row the result is an empty rect, which writtenRect skips.
    if (top == b.at.rows) {
        return {};
    }
    long bottom = b.at.rows - 1;
    while (!rowFilled(bottom)) {
        --bottom;
    }
    const auto columnFilled = [&](long c) {
        for (long r = top; r <= bottom; ++r) {
            if (filled(r, c)) {
                return true;
            }
        }
        return false;
    };
    long left = 0;
    while (!columnFilled(left)) {
        ++left;
    }
    long right = b.at.columns - 1;
    while (!columnFilled(right)) {
        --right;
    }
    return {top, left, bottom - top + 1, right - left + 1};
}

// The exact block of written cells: libxlsxwriter's dimension. Blocks never overlap, so it is
// the bounding block of each block's written cells.
Rect writtenRect(const SheetCells& cells) {
    Rect written;
    for (const Block& b : cells.blocks()) {
        const Rect in = writtenIn(b);
        if (!in.empty()) {
            // writtenIn works relative to the block, so its offsets are shifted by the block's
            // position before the union.
            const Rect at{b.at.row + in.row, b.at.column + in.column, in.rows, in.columns};
            written = written.empty() ? at : Union(written, at);
        }
    }
    return written;
}

std::string cellName(long row, long column) {
    return ColumnLetters(column) + std::to_string(row + 1);
}

// Chunks of XML travel from the thread that writes them to the one that compresses them.
class Pipeline {
public:
    // m_worker is declared last, so the mutex, condition variables and queue are constructed
    // before the thread starts using them.
    explicit Pipeline(ZipStream& zip) : m_zip(zip), m_worker([this] { run(); }) {}
    // Stop queues behind everything pushed before it, and join waits for the worker to reach it,
    // so every queued zip call has run when the destructor returns.
    ~Pipeline() {
        push({Kind::Stop, {}, {}});
        m_worker.join();
    }
    void begin(const std::string& name) { push({Kind::Begin, name, {}}); }
    void data(std::string chunk) { push({Kind::Data, std::move(chunk), {}}); }
    // Data to be made on a compressing worker, in its place among the rest.
    void made(ChunkDeflate::Make make) { push({Kind::Made, {}, std::move(make)}); }
    void end() { push({Kind::End, {}, {}}); }
    // Reports whether any zip call has failed so far; items already queued behind the failure are
    // still handed to the stream.
    bool failed() {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }

private:
    enum class Kind { Begin, Data, Made, End, Stop };
    struct Item {
        Kind kind;
        std::string text;
        ChunkDeflate::Make make;
    };
    // At most 4 items wait in the queue. A producer blocks here until the worker takes one, which
    // bounds memory while compression lags.
    void push(Item item) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_queue.size() < 4; });
        m_queue.push_back(std::move(item));
        m_ready.notify_one();
    }
    void run() {
        while (true) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                // The item is moved out under the lock but run after the lock is released, so
                // producers can keep queueing while the zip call runs.
                m_ready.wait(lock, [&] { return !m_queue.empty(); });
                item = std::move(m_queue.front());
                m_queue.pop_front();
                m_space.notify_one();
            }
            switch (item.kind) {
                case Kind::Begin:
                    m_zip.beginEntry(item.text);
                    break;
                case Kind::Data:
                    m_zip.write(item.text);
                    break;
                case Kind::Made:
                    m_zip.write(std::move(item.make));
                    break;
                case Kind::End:
                    m_zip.endEntry();
                    break;
                case Kind::Stop:
                    return;
            }
            // The flag is only ever set, never cleared.
            if (m_zip.failed()) {
                std::lock_guard lock(m_mutex);
                m_failed = true;
            }
        }
    }

    ZipStream& m_zip;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<Item> m_queue;
    bool m_failed = false;
    std::thread m_worker;
};

// The widths the sheet's columns are saved with, as <cols>: chosen ones as chosen, the others
// fitted to their content.
std::string columnsXml(const SheetToWrite& sheet) {
    std::vector<int> pixels = FitColumnPixels(*sheet.cells);
    // Chosen widths override fitted ones only for columns 0 to 16383. The vector grows when a
    // chosen column lies past the fitted ones, and a negative width counts as 0.
    for (const auto& [column, width] : sheet.widths) {
        if (column >= 0 && column < (1L << 14)) {
            if (static_cast<std::size_t>(column) >= pixels.size()) {
                pixels.resize(static_cast<std::size_t>(column) + 1, 0);
            }
            pixels[static_cast<std::size_t>(column)] = std::max(width, 0);
        }
    }
    std::string x;
    char width[32];
    for (std::size_t c = 0; c < pixels.size(); ++c) {
        // Columns of width 0 or less get no col element; each written element covers one column,
        // numbered from 1.
        if (pixels[c] <= 0) {
            continue;
        }
        const std::string n = std::to_string(c + 1);
        std::snprintf(width, sizeof width, "%.16g", FileColumnWidth(pixels[c]));
        x += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + width + "\" customWidth=\"1\"/>";
    }
    // Returns nothing at all when no column has a width.
    return x.empty() ? x : "<cols>" + x + "</cols>";
}

std::string rangeText(const Rect& r) {
    return r.rows == 1 && r.columns == 1
               ? cellName(r.row, r.column)
               : cellName(r.row, r.column) + ":" + cellName(r.lastRow(), r.lastColumn());
}

// Writes a sheet's rows as XML; what it reads stays unchanged while the workbook is saved, so
// any thread may write any rows.
class RowsXml {
public:
    // Precomputes the letters of each column up to lastColumn and the attribute text for each
    // style number. Only written cells index m_letters, so lastColumn must be the last column of
    // the written block. Each attribute starts with the quote that closes the r attribute, giving
    // r="…" s="k"; an unstyled cell closes r with the following piece instead.
    RowsXml(const SheetCells& cells, const Styles& styles, long lastColumn)
        : m_cells(cells), m_styles(styles) {
        for (long c = 0; c <= lastColumn; ++c) {
            m_letters.push_back(ColumnLetters(c));
        }
        for (std::size_t k = 0; k <= styles.codes.size(); ++k) {
            m_styleAttributes.push_back("\" s=\"" + std::to_string(k));
        }
    }

    // Rows [from, to), calling `spill` when the text has grown past a chunk.
    void append(std::string& x, long from, long to, const std::function<void()>& spill) const;

private:
    const SheetCells& m_cells;
    const Styles& m_styles;
    std::vector<std::string> m_letters;          // of every column up to the last written
    std::vector<std::string> m_styleAttributes;  // `" s="k` for style k
};

// Cell text that goes into the XML as it stands: printable ASCII with nothing to escape, no
// underscore that could read as an escape, and no space at either end to keep.
bool plainText(std::string_view text) {
    // Leading or trailing spaces would need xml:space="preserve", and an underscore could begin
    // something read as an _xHHHH_ escape, so such text takes the full escaping route.
    if (text.empty() || text.front() == ' ' || text.back() == ' ') {
        return false;
    }
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '_') {
            return false;
        }
    }
    return true;
}

// Cell pieces are copied into a stack buffer by memcpy and moved into x one buffer at a time. Long
// or non-plain text is escaped straight into x after a flush.
void RowsXml::append(std::string& x, long from, long to, const std::function<void()>& spill) const {
    using namespace std::string_view_literals;
    // Most of a cell's XML is short pieces: they go into this buffer by pointer, and from there
    // into `x` a buffer at a time, rather than each through a string's checks.
    char buffer[1 << 16];
    constexpr std::size_t kCellRoom = 256;  // the most a number, boolean or row start takes
    // Plain text up to this length is copied into the buffer; longer text is escaped straight into
    // x.
    constexpr std::size_t kPlainText = 2048;
    char* p = buffer;
    const auto put = [&p](std::string_view piece) {
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    const auto flush = [&] {
        x.append(buffer, static_cast<std::size_t>(p - buffer));
        p = buffer;
    };
    RowWalker walker(m_cells);
    char rowText[16];
    const CellStore* styledStore = nullptr;  // the store whose styles are at hand
    const std::vector<int>* storeStyles = nullptr;
    for (long r = from; r < to; ++r) {
        // The row number text is made once per row and reused in every cell reference of that row.
        const auto rowEnd = std::to_chars(rowText, rowText + sizeof rowText, r + 1).ptr;
        const std::string_view rowNumber(rowText, static_cast<std::size_t>(rowEnd - rowText));
        bool opened = false;
        walker.row(r, [&](long column, const CellStore& s, long sr, long sc) {
            const CellType type = s.type(sr, sc);
            if (type == CellType::Empty) {
                return;
            }
            // At least kCellRoom + kPlainText bytes must be free before each written cell: enough
            // for the row start, the reference, the style and the longest text or number that goes
            // through the buffer. This keeps put from running past its end.
            if (static_cast<std::size_t>(buffer + sizeof buffer - p) < kCellRoom + kPlainText) {
                flush();
            }
            // A row is opened at its first written cell, so rows with no written cells produce no
            // XML.
            if (!opened) {
                put("<row r=\""sv);
                put(rowNumber);
                put("\">"sv);
                opened = true;
            }
            put("<c r=\""sv);
            put(m_letters[static_cast<std::size_t>(column)]);
            put(rowNumber);
            if (type == CellType::Number) {
                if (const std::uint16_t format = s.format(sr, sc); format != 0) {
                    // The style vector is looked up only when the store differs from the last
                    // styled cell's.
                    if (&s != styledStore) {
                        styledStore = &s;
                        storeStyles = m_styles.stylesOf(s);
                    }
                    // A store without an entry, or a format mapped to style 0, writes no s
                    // attribute.
                    if (const int style = storeStyles != nullptr ? (*storeStyles)[format] : 0;
                        style != 0) {
                        put(m_styleAttributes[static_cast<std::size_t>(style)]);
                    }
                }
                put("\"><v>"sv);
                p += AppendXlsxNumber(p, s.number(sr, sc));
                put("</v></c>"sv);
                return;
            }
            if (type == CellType::Boolean) {
                put(s.number(sr, sc) != 0 ? "\" t=\"b\"><v>1</v></c>"sv
                                          : "\" t=\"b\"><v>0</v></c>"sv);
                return;
            }
            const std::string_view text = s.text(sr, sc);
            // Error values never take the plain route even when their text is plain, since they go
            // into a v element with t="e".
            if (type != CellType::Error && text.size() <= kPlainText && plainText(text)) {
                put("\" t=\"inlineStr\"><is><t>"sv);
                put(text);
                put("</t></is></c>"sv);
                return;
            }
            // The buffer is flushed before writing into x directly, so the pieces stay in order.
            flush();
            if (type == CellType::Error) {
                x += "\" t=\"e\"><v>"sv;
                AppendXmlText(x, text, false);
                x += "</v></c>"sv;
            } else {
                x += "\" t=\"inlineStr\"><is>"sv;
                AppendXlsxText(x, text);
                x += "</is></c>"sv;
            }
        });
        if (opened) {
            // A plain text cell may have used up the room checked before it, so room for the row
            // end is checked again.
            if (static_cast<std::size_t>(buffer + sizeof buffer - p) < kCellRoom) {
                flush();
            }
            put("</row>"sv);
        }
        // This check counts both x and the unflushed buffer and runs only at row ends, so every
        // spill ends on a whole row and may exceed kChunkBytes by up to one row.
        if (x.size() + static_cast<std::size_t>(p - buffer) >= kChunkBytes) {
            flush();
            spill();
        }
    }
    // What is left stays in x for the caller; spill is not called for it.
    flush();
}

bool writeSheet(const SheetToWrite& sheet, const Rect& dimension, bool active, const Styles& styles,
                Pipeline& out, long& rowsDone, long rowsTotal, const SaveProgress& progress) {
    const SheetCells& cells = *sheet.cells;
    // A header row gets a frozen first row and an autoFilter only when the sheet has written
    // cells.
    const bool header = sheet.headerRow && !dimension.empty();
    std::string x = kXmlDeclaration;
    x += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<dimension ref=\"";
    // An empty sheet still gets a dimension of A1, and a one-cell sheet gets a single reference
    // without a colon.
    if (dimension.empty() || (dimension.rows == 1 && dimension.columns == 1)) {
        x += dimension.empty() ? "A1" : cellName(dimension.row, dimension.column);
    } else {
        x += cellName(dimension.row, dimension.column) + ":" +
             cellName(dimension.lastRow(), dimension.lastColumn());
    }
    x += "\"/><sheetViews><sheetView ";
    x += active ? "tabSelected=\"1\" " : "";
    x += header ? "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                  "activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/>"
                  "</sheetView>"
                : "workbookViewId=\"0\"/>";
    x += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    x += columnsXml(sheet);
    x += dimension.empty() ? "<sheetData/>" : "<sheetData>";

    if (!dimension.empty()) {
        // The RowsXml is shared so that block callables queued on the pipeline keep it alive after
        // this function returns.
        const auto rows = std::make_shared<const RowsXml>(cells, styles, dimension.lastColumn());
        // A large sheet's rows are written in blocks on the compressing workers, each block
        // compressed as it is written; a small one here.
        const long total = RowWalker(cells).rows();
        const long columns = std::max(dimension.columns, 1L);
        // Blocks aim at about kBlockCells cells: 20 columns give 131072 / 20 = 6553 rows.
        const long blockRows = std::max(kBlockCells / columns, 1L);
        // A sheet of one block is rendered here, each spill moving the text so far into the
        // pipeline. It starts at row 0 because rows with no written cells add nothing.
        if (total <= blockRows) {
            rows->append(x, 0, total, [&] {
                out.data(std::move(x));
                x.clear();
            });
            rowsDone += total;
        } else {
            // The sheet's head is queued first, so the blocks land after it in queue order.
            out.data(std::move(x));
            x.clear();
            for (long from = 0; from < total; from += blockRows) {
                const long to = std::min(from + blockRows, total);
                // Each block captures the shared RowsXml and its row range by value; the text it
                // appends to and its spill come from the zip side that runs it.
                out.made([rows, from, to](std::string& text, const std::function<void()>& spill) {
                    rows->append(text, from, to, spill);
                });
                // Checked after each block is queued, so a failed stream stops this sheet, and the
                // caller then writes no further sheets.
                if (out.failed()) {
                    return false;
                }
                rowsDone += to - from;
                if (progress) {
                    // Row progress is scaled to at most 0.95; the 1.0 comes only after the zip
                    // finishes. A sheet rendered on this thread reports nothing here.
                    progress(0.95 * static_cast<double>(rowsDone) / static_cast<double>(rowsTotal));
                }
            }
        }
    }
    x += dimension.empty() ? "" : "</sheetData>";
    if (header) {
        // The filter covers the same written block as the dimension and as the hidden name in
        // workbook.xml.
        x += "<autoFilter ref=\"" + rangeText(dimension) + "\"/>";
    }
    x += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/></worksheet>";
    out.data(std::move(x));
    return true;
}

}  // namespace

// Writes into buffer with no terminator and returns the length. A positive zero becomes 0, while a
// negative zero falls through to to_chars and keeps its sign.
std::size_t AppendXlsxNumber(char* buffer, double value) {
    // Most numbers are whole or have a few decimal places, and take a quicker way. Up to 16
    // digits whole numbers are written whole, as "%.16G" and spreadsheet applications write
    // them (1E+15 would be shorter).
    if (const char* end = QuickNumberText(value, buffer)) {
        return static_cast<std::size_t>(end - buffer);
    }
    if (value == 0 && !std::signbit(value)) {
        buffer[0] = '0';
        return 1;
    }
    // The shortest text that reads back as the same double: 16 digits would turn
    // 0.30000000000000004 into 0.3, and the largest double into one past it (infinity).
    auto end = std::to_chars(buffer, buffer + 40, value).ptr;
    // to_chars writes the exponent in lowercase, such as 1e+300, which becomes 1E+300.
    std::replace(buffer, end, 'e', 'E');
    return static_cast<std::size_t>(end - buffer);
}

// 40 bytes matches the limit the to_chars route in AppendXlsxNumber is given.
std::string XlsxNumber(double value) {
    char buffer[40];
    return std::string(buffer, AppendXlsxNumber(buffer, value));
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether the character at `at` is written as "_xHHHH_".
bool writtenAsEscape(std::string_view text, std::size_t at, bool attribute) {
    if (at >= text.size()) {
        return false;
    }
    const auto c = static_cast<unsigned char>(text[at]);
    // Mirrors AppendXmlText: in attributes every control character is escaped, and in content all
    // of them except tab and newline.
    if (c < 0x20) {
        return attribute || (c != '\t' && c != '\n');
    }
    // The three-byte sequences of U+FFFE and U+FFFF are escaped as well.
    return c == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
           static_cast<unsigned char>(text[at + 2]) >= 0xBE;
}

// "_xHHHH" at `at` followed by "_", or by a character whose escape starts with one: text a
// reader would take for an escape.
bool looksLikeEscape(std::string_view text, std::size_t at, bool attribute) {
    // text[at] is the underscore being tested, so seven characters are needed from it. Example: in
    // an attribute, _x0041 followed by a tab would come out as _x0041_x0009_, whose first seven
    // characters read as an escape, so that underscore is escaped too.
    return at + 6 < text.size() && text[at + 1] == 'x' && isHex(text[at + 2]) &&
           isHex(text[at + 3]) && isHex(text[at + 4]) && isHex(text[at + 5]) &&
           (text[at + 6] == '_' || writtenAsEscape(text, at + 6, attribute));
}

// Always four uppercase hex digits: 9 becomes _x0009_ and 0xFFFE becomes _xFFFE_.
void appendEscape(std::string& out, unsigned value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
    out += '_';
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text, bool attribute) {
    // start marks where this call's output begins, so switching to Windows-1252 can drop
    // everything this call wrote so far.
    const std::size_t start = out.size();
    std::size_t plain = 0;  // start of the run not yet copied
    // Copies the plain run up to upTo and restarts it at resume, skipping the bytes just replaced.
    const auto flush = [&](std::size_t upTo, std::size_t resume) {
        out.append(text.substr(plain, upTo - plain));
        plain = resume;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // The lead byte gives the length: 0xF0 and up is 4, 0xE0 and up is 3, the rest 2. A
            // sequence that runs past the end counts as invalid.
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (i + length > text.size() || !IsValidUtf8(text.data() + i, length)) {
                // Not UTF-8: the whole text is read as Windows-1252, as file contents and
                // file names are. The check rides along the escaping, so text pays no extra
                // pass for it.
                out.resize(start);
                AppendXmlText(out, FromCp1252(text), attribute);
                return;
            }
            if (length == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
                // U+FFFE and U+FFFF are no XML characters.
                flush(i, i + 3);
                appendEscape(out, 0xFFFE + (static_cast<unsigned char>(text[i + 2]) - 0xBE));
                i += 2;
            } else {
                // Other valid sequences stay in the plain run, and i skips their continuation
                // bytes.
                i += length - 1;
            }
            continue;
        }
        // Parsers turn white space in attributes into spaces, so it is escaped there too.
        const bool control = c < 0x20 && (attribute || (c != '\t' && c != '\n'));
        if (!control && c != '&' && c != '<' && c != '>' && c != '_' && !(c == '"' && attribute)) {
            continue;
        }
        if (c == '_') {
            // Written as it stands, "_x0041_" would read back as "A".
            if (looksLikeEscape(text, i, attribute)) {
                // Only the underscore becomes _x005F_; the rest of the would-be escape is copied
                // as it stands.
                flush(i, i + 1);
                out += "_x005F_";
            }
            continue;
        }
        flush(i, i + 1);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            // Remaining control characters become _xHHHH_; a tab in an attribute, for instance,
            // becomes _x0009_.
            appendEscape(out, c);
        }
    }
    out.append(text.substr(plain));
}

void AppendXlsxText(std::string& out, std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    // Leading or trailing white space is marked preserve so that readers keep it.
    const bool preserve = !text.empty() && (space(text.front()) || space(text.back()));
    out += preserve ? "<t xml:space=\"preserve\">" : "<t>";
    AppendXmlText(out, text, false);
    out += "</t>";
}

// Returns false instead of raising when a zip call or finish fails; SaveXlsx turns that into a
// failure for the path.
bool WriteXlsxPackage(const WorkbookToWrite& book, std::FILE* file, std::time_t created,
                      const SaveProgress& progress) {
    ZipStream zip(file);
    // rowsTotal starts at 1 so the progress division never divides by zero; row progress also
    // stays below 0.95.
    long rowsTotal = 1;
    for (const auto& sheet : book.sheets) {
        rowsTotal += RowWalker(*sheet.cells).rows();
    }
    long rowsDone = 0;
    bool complete = true;
    // What the compressing workers read while they write rows: it outlives the pipeline.
    const Styles styles(book);
    {
        Pipeline out(zip);
        // Each part that is not a sheet goes into the queue as one begin, data and end.
        const auto part = [&out](const std::string& name, std::string xml) {
            out.begin(name);
            out.data(std::move(xml));
            out.end();
        };
        const std::size_t sheets = book.sheets.size();
        // The written blocks are found before anything is queued, because both the sheets and the
        // filter names in workbook.xml need them.
        std::vector<Rect> rects;  // the written block of each sheet
        for (const auto& sheet : book.sheets) {
            rects.push_back(writtenRect(*sheet.cells));
        }
        part("[Content_Types].xml", contentTypes(sheets));
        part("_rels/.rels", rootRelationships());
        part("xl/_rels/workbook.xml.rels", workbookRelationships(sheets));
        // The loop stops at the first sheet that reports failure. The remaining parts are still
        // queued, but the result is discarded.
        for (std::size_t i = 0; i < sheets && complete; ++i) {
            const auto& sheet = book.sheets[i];
            out.begin("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
            complete = writeSheet(sheet, rects[i], i == book.active, styles, out, rowsDone,
                                  rowsTotal, progress);
            out.end();
        }
        part("xl/workbook.xml", workbookXml(book, rects));
        part("xl/theme/theme1.xml", kThemeXml);
        part("xl/styles.xml", stylesXml(styles));
        part("docProps/core.xml", coreXml(created));
        part("docProps/app.xml", appXml(book));
    }  // the compressor has finished every part here
    // Checked after the pipeline has been destroyed, so every queued zip call has run and the
    // failure state is final.
    if (!complete || zip.failed()) {
        return false;
    }
    // finish is reached only when every part went through without a failure.
    const bool finished = zip.finish();
    if (finished && progress) {
        progress(1.0);
    }
    return finished;
}

void SaveXlsx(const WorkbookToWrite& book, const std::string& path, const SaveProgress& progress,
              std::time_t created) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        SaveFailed(path, std::strerror(errno));
    }
    // errno is cleared so a failure that sets no errno reports EIO rather than a stale code.
    errno = 0;
    // A created time of 0 means the current time.
    if (!WriteXlsxPackage(book, file.get(), created != 0 ? created : std::time(nullptr),
                          progress)) {
        SaveFailed(path, std::strerror(errno != 0 ? errno : EIO));
    }
    // fsync comes before close and commit, so the package is on disk before it replaces the
    // target.
    if (::fsync(::fileno(file.get())) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    if (std::fclose(file.release()) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    temp.commit();
}

}  // namespace melvantra::sheethost
