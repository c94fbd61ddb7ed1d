#include "readers/odsread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/ticker.h"
#include "readers/sheetbuilder.h"
#include "readers/source.h"
#include "readers/xmlscan.h"
#include "readers/xmlstream.h"

namespace melvantra::sheethost {
namespace {

constexpr char kMimeType[] = "application/vnd.oasis.opendocument.spreadsheet";

long repeat(const char** a, const char* name, long bound) {
    const char* r = Attribute(a, name);
    if (r == nullptr) {
        return 1;
    }
    const long n = std::atol(r);
    return n < 1 ? 1 : std::min(n, bound);
}

class Content final : public XmlHandler {
public:
    Content(const std::string& file, const GridSize& grid, const std::function<void()>& tick)
        : m_file(file), m_grid(grid), m_tick(tick) {}

    std::vector<OpenedSheet> sheets;

    void start(std::string_view name, const char** a) override {
        if (name == "style") {
            const char* family = Attribute(a, "family");
            const char* styleName = Attribute(a, "name");
            m_styleIsTable = family != nullptr && std::string_view(family) == "table";
            m_styleName = styleName != nullptr ? styleName : "";
            const char* dataStyle = Attribute(a, "data-style-name");
            if (dataStyle != nullptr) {
                m_cellDataStyle[m_styleName] = dataStyle;
            }
        } else if (name == "percentage-style") {
            const char* styleName = Attribute(a, "name");
            m_percentStyle = styleName != nullptr ? styleName : "";
            m_percentDecimals[m_percentStyle] = 0;
        } else if (name == "time-style") {
            // Hours past a day are shown as they are, not as a time of day.
            const char* styleName = Attribute(a, "name");
            const char* truncate = Attribute(a, "truncate-on-overflow");
            m_timeStyles[styleName != nullptr ? styleName : ""] =
                truncate != nullptr && std::string_view(truncate) == "false";
        } else if (name == "number" && !m_percentStyle.empty()) {
            const char* places = Attribute(a, "decimal-places");
            m_percentDecimals[m_percentStyle] = places != nullptr ? std::atoi(places) : 0;
        } else if (name == "table-properties" && m_styleIsTable) {
            const char* display = Attribute(a, "display");
            if (display != nullptr && std::string_view(display) == "false") {
                m_hiddenStyles.insert(m_styleName);
            }
        } else if (name == "table" && m_depth == 0) {
            const char* tableName = Attribute(a, "name");
            const char* style = Attribute(a, "style-name");
            m_builder.emplace(tableName != nullptr ? tableName : "Sheet",
                              style != nullptr && m_hiddenStyles.count(style) != 0, m_grid, m_file);
            m_row = 0;
            m_depth = 1;
        } else if (m_depth > 0 && name == "table") {
            ++m_depth;  // a table inside a cell's text: its text belongs to the cell
        } else if (m_depth == 1 && name == "table-row") {
            const char* rowStyle = Attribute(a, "default-cell-style-name");
            m_rowStyle = rowStyle != nullptr ? rowStyle : "";
            m_rowRepeat = repeat(a, "number-rows-repeated", m_grid.rows * 64);
            m_column = 0;
            m_rowCells.clear();
        } else if (m_depth == 1 && (name == "table-cell" || name == "covered-table-cell")) {
            m_cell = Cell{};
            m_cell.repeat = repeat(a, "number-columns-repeated", m_grid.columns * 4);
            if (name == "table-cell") {
                const char* type = Attribute(a, "value-type");
                m_cell.type = type != nullptr ? type : "";
                // A boolean or an error value may be told only by the calculation
                // extension's own type.
                for (int i = 0; a[i] != nullptr; i += 2) {
                    if (std::string_view(a[i]) == "calcext:value-type" &&
                        (std::string_view(a[i + 1]) == "boolean" ||
                         std::string_view(a[i + 1]) == "error")) {
                        m_cell.type = a[i + 1];
                    }
                }
                const char* value = Attribute(a, "value");
                const char* date = Attribute(a, "date-value");
                const char* time = Attribute(a, "time-value");
                const char* boolean = Attribute(a, "boolean-value");
                m_cell.value = value ? value : date ? date : time ? time : boolean ? boolean : "";
                const char* style = Attribute(a, "style-name");
                m_cell.style = style != nullptr ? style : m_rowStyle;
            }
            m_inCell = true;
            m_paragraphs = 0;
        } else if (m_inCell && !m_inAnnotation && name == "p") {
            if (m_paragraphs++ > 0) {
                m_cell.text += '\n';
            }
            m_inParagraph = true;
        } else if (m_inParagraph && name == "s") {
            m_cell.text.append(static_cast<std::size_t>(repeat(a, "c", 1024)), ' ');
        } else if (m_inParagraph && name == "tab") {
            m_cell.text += '\t';
        } else if (m_inParagraph && name == "line-break") {
            m_cell.text += '\n';
        } else if (m_inCell && name == "annotation") {
            m_inAnnotation = true;
        }
    }

    void end(std::string_view name) override {
        if (name == "percentage-style") {
            m_percentStyle.clear();
        } else if (name == "annotation") {
            m_inAnnotation = false;
        } else if (name == "p") {
            m_inParagraph = false;
        } else if (m_depth == 1 && (name == "table-cell" || name == "covered-table-cell")) {
            m_inCell = false;
            if (!m_cell.type.empty() || !m_cell.text.empty()) {
                m_rowCells.push_back({m_column, m_cell});
            }
            m_column += m_cell.repeat;
        } else if (m_depth == 1 && name == "table-row") {
            if (!m_rowCells.empty()) {
                countCells();
                for (long k = 0; k < m_rowRepeat && m_row + k < m_grid.rows * 64; ++k) {
                    writeRow(m_row + k);
                }
            }
            m_row += m_rowRepeat;
            tickNow();
        } else if (name == "table" && m_depth > 0) {
            if (--m_depth == 0) {
                for (OpenedSheet& part : m_builder->finish()) {
                    sheets.push_back(std::move(part));
                }
                m_builder.reset();
            }
        }
    }

    void text(std::string_view t) override {
        if (m_inParagraph && !m_inAnnotation) {
            m_cell.text.append(t);
        }
    }

private:
    struct Cell {
        std::string type;
        std::string style;
        std::string value;
        std::string text;
        long repeat = 1;
    };

    // What the row's repeats would make is checked before it is made: a few bytes can ask
    // for billions of cells. Repeated empty cells make nothing.
    void countCells() {
        const long rows = std::clamp(m_grid.rows * 64 - m_row, 0L, m_rowRepeat);
        double perRow = 0;
        for (const auto& [column, cell] : m_rowCells) {
            perRow += static_cast<double>(std::clamp(m_grid.columns + 1 - column, 0L, cell.repeat));
        }
        m_cellsMade += perRow * static_cast<double>(rows);
        constexpr double kCellBytes = 12;
        if (m_cellsMade * kCellBytes > static_cast<double>(m_memoryChecked)) {
            const std::uint64_t available = MemoryAvailable();
            if (m_cellsMade * kCellBytes > static_cast<double>(available)) {
                throw Refusal(
                    m_file,
                    "its cells need about " +
                        std::to_string(static_cast<std::uint64_t>(m_cellsMade * kCellBytes) >> 20) +
                        " MB of memory to open, and only " + std::to_string(available >> 20) +
                        " MB are free");
            }
            m_memoryChecked = std::max<std::uint64_t>(m_memoryChecked * 2, available / 4);
        }
    }

    void writeRow(long row) {
        for (const auto& [column, cell] : m_rowCells) {
            for (long k = 0; k < cell.repeat && column + k < m_grid.columns + 1; ++k) {
                m_builder->moveTo(row, column + k);
                add(cell);
            }
        }
    }

    void add(const Cell& cell) {
        CellStore& store = m_builder->store();
        double number = 0;
        const auto parsed = [&] {
            const char* begin = cell.value.data();
            const char* end = begin + cell.value.size();
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            return ec == std::errc() && ptr == end && !cell.value.empty();
        };
        if (cell.type == "float" && parsed()) {
            // TRUE and FALSE are numbers that show as words (a boolean number format).
            if ((number == 1 && cell.text == "TRUE") || (number == 0 && cell.text == "FALSE")) {
                store.addBoolean(number == 1);
            } else {
                m_builder->addNumber(number);
            }
        } else if (cell.type == "percentage" && parsed()) {
            m_builder->addNumber(number, m_builder->format(percentFormat(cell, number)));
        } else if (cell.type == "currency" && parsed()) {
            m_builder->addNumber(number, m_builder->format("#,##0.00"));
        } else if (cell.type == "boolean") {
            store.addBoolean(cell.value == "true" || cell.value == "1" || cell.text == "TRUE");
        } else if (cell.type == "error") {
            store.addError(cell.text);
        } else if (cell.type == "date" || cell.type == "time") {
            double serial = 0;
            bool hasDate = false, hasTime = false;
            // A duration may be negative: "-PT01H30M00S".
            const bool negative = cell.type == "time" && cell.value.rfind("-P", 0) == 0;
            if (SerialFromIso(std::string_view(cell.value).substr(negative ? 1 : 0), serial,
                              hasDate, hasTime)) {
                const bool timeOfDay = hasTime && serial != std::floor(serial);
                // A duration is shown in hours: one whose style says so, or without a
                // style one past a day or before none.
                bool duration = !hasDate && (negative || serial >= 1);
                if (const auto data = m_cellDataStyle.find(cell.style);
                    data != m_cellDataStyle.end()) {
                    const auto time = m_timeStyles.find(data->second);
                    duration = !hasDate && time != m_timeStyles.end() && time->second;
                }
                store.addNumber(negative ? -serial : serial,
                                m_builder->format(hasDate && timeOfDay ? "yyyy-mm-dd hh:mm:ss"
                                                  : hasDate            ? "yyyy-mm-dd"
                                                  : duration           ? "[hh]:mm:ss"
                                                                       : "hh:mm:ss"));
            } else {
                m_builder->addText(cell.text);
            }
        } else {
            m_builder->addText(cell.text);
        }
    }

    // "0%" or "0.00%": the decimals the cell's percentage style shows, else as many as the
    // value needs up to two.
    std::string percentFormat(const Cell& cell, double number) const {
        int decimals = number * 100 == std::floor(number * 100) ? 0 : 2;
        if (const auto style = m_cellDataStyle.find(cell.style); style != m_cellDataStyle.end()) {
            if (const auto places = m_percentDecimals.find(style->second);
                places != m_percentDecimals.end()) {
                decimals = std::clamp(places->second, 0, 15);
            }
        }
        return decimals == 0 ? "0%"
                             : "0." + std::string(static_cast<std::size_t>(decimals), '0') + "%";
    }

    void tickNow() {
        if ((++m_rowsSeen & 0xFF) == 0) {
            m_ticker();
        }
    }

    const std::string& m_file;
    GridSize m_grid;
    const std::function<void()>& m_tick;
    std::set<std::string, std::less<>> m_hiddenStyles;
    std::map<std::string, std::string, std::less<>> m_cellDataStyle;  // cell style -> data style
    std::map<std::string, int, std::less<>> m_percentDecimals;
    std::map<std::string, bool, std::less<>> m_timeStyles;  // time style -> a duration
    std::string m_percentStyle;                             // the percentage style being read
    std::string m_rowStyle;
    bool m_styleIsTable = false;
    std::string m_styleName;
    std::optional<SheetBuilder> m_builder;
    int m_depth = 0;
    long m_row = 0;
    long m_rowRepeat = 1;
    long m_column = 0;
    Cell m_cell;
    std::vector<std::pair<long, Cell>> m_rowCells;
    bool m_inCell = false;
    bool m_inParagraph = false;
    bool m_inAnnotation = false;
    int m_paragraphs = 0;
    long m_rowsSeen = 0;
    double m_cellsMade = 0;
    std::uint64_t m_memoryChecked = 64 << 20;  // bytes of cells made before memory is asked
    Ticker m_ticker{m_tick};
};

}  // namespace

bool IsOdsArchive(const ZipArchive& zip) {
    const ZipArchive::Entry* mime = zip.find("mimetype");
    return mime != nullptr && mime->size < 256 && zip.readAll(*mime, 256) == kMimeType;
}

std::vector<OpenedSheet> ReadOds(const ZipArchive& zip, const std::string& file,
                                 const GridSize& grid, const std::function<void()>& tick) {
    // A password-protected document keeps its parts encrypted, which the manifest says.
    if (const ZipArchive::Entry* manifest = zip.find("META-INF/manifest.xml");
        manifest != nullptr && manifest->size < (16 << 20) &&
        zip.readAll(*manifest, 16 << 20).find("encryption-data") != std::string::npos) {
        throw Refusal(file, "it is encrypted");
    }
    const ZipArchive::Entry* content = zip.find("content.xml");
    if (content == nullptr) {
        throw Refusal(file, "it is a damaged spreadsheet (no content.xml)");
    }
    Content handler(file, grid, tick);
    ScanXmlPart(zip, *content, handler, file);
    if (handler.sheets.empty()) {
        throw Refusal(file, "it holds no sheets");
    }
    return std::move(handler.sheets);
}

}  // namespace melvantra::sheethost

namespace melvantra::sheethost {

std::vector<OpenedSheet> ReadFlatOds(std::string_view bytes, const std::string& file,
                                     const GridSize& grid, const std::function<void()>& tick) {
    Content handler(file, grid, tick);
    XmlScanner scanner(handler, file, "(the document)");
    constexpr std::size_t kPiece = 1 << 20;  // pieces, so the ticker runs between them
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        scanner.feed(bytes.substr(at, kPiece), false);
    }
    scanner.feed({}, true);
    if (handler.sheets.empty()) {
        throw Refusal(file, "it holds no sheets");
    }
    return std::move(handler.sheets);
}

}  // namespace melvantra::sheethost
