// The writer's fuzz target: whatever the cells and names hold, every part of the package is
// well-formed XML and reads back as what was written.
#include <expat.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/targets.h"
#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "writers/xlsxsave.h"
#include "zip/zipread.h"

namespace melvantra::fuzz {
namespace {

using sheethost::Book;
using sheethost::CellStore;

// What a cell should read back as: whether it is a number, and its text as the package stores it,
// with numbers in the form XlsxNumber gives.
struct Expected {
    bool number;
    std::string value;
};
using Cells = std::map<std::tuple<std::size_t, long, long>, Expected>;

// Aborts rather than returning, so the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "xlsxwrite: %s\n", why);
    std::abort();
}

// "_xHHHH_" back to the character, as a reader that applies the rule does.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A sequence needs seven characters from i: '_', 'x', four hex digits and '_'. For
        // example, "_x0041_" becomes "A", and i moves past the closing '_'; a sequence whose four
        // characters are not all hex is copied as it stands.
        if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            const std::string hex = text.substr(i + 2, 4);
            if (std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c); })) {
                const unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
                AppendUtf8(out, static_cast<char32_t>(value));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// What a parser of one part collects.
struct Parsed {
    // Zero-based index of the worksheet part being parsed, taken from its file name.
    std::size_t sheet = 0;
    // Only cells inside worksheet parts are collected; sheet names are taken from any part that
    // has sheet elements.
    bool isSheet = false;
    std::vector<std::string> sheetNames;
    Cells cells;
    // the cell being read
    long row = 0, column = 0;
    // Set when the c element has no t attribute.
    bool number = false;
    bool inValue = false;
    std::string value;
};

// Turns a reference such as "AB12" into zero-based row 11 and column 27: the letters count in base
// 26 with A as 1 (1 * 26 + 2 = 28, less one), and the digits give the one-based row.
void parseReference(const char* ref, long& row, long& column) {
    column = 0;
    while (*ref >= 'A' && *ref <= 'Z') {
        column = column * 26 + (*ref++ - 'A' + 1);
    }
    row = std::strtol(ref, nullptr, 10) - 1;
    --column;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& p = *static_cast<Parsed*>(data);
    const std::string element = name;
    const auto attribute = [&](const char* key) -> const char* {
        for (int i = 0; attributes[i] != nullptr; i += 2) {
            if (std::strcmp(attributes[i], key) == 0) {
                return attributes[i + 1];
            }
        }
        return nullptr;
    };
    if (element == "sheet") {
        p.sheetNames.push_back(unescape(attribute("name")));
    } else if (element == "c") {
        parseReference(attribute("r"), p.row, p.column);
        // A cell with any t attribute is taken as text, and one without as a number.
        p.number = attribute("t") == nullptr;
        // Text from every v or t element inside one cell adds up in value, so a cell split over
        // several runs reads as their joined text.
        p.value.clear();
    } else if (element == "v" || element == "t") {
        p.inValue = true;
    }
}

void XMLCALL endElement(void* data, const XML_Char* name) {
    auto& p = *static_cast<Parsed*>(data);
    const std::string element = name;
    if (element == "v" || element == "t") {
        p.inValue = false;
    } else if (element == "c" && p.isSheet) {
        // A cell is recorded when its c element closes, keyed by sheet, row and column; text is
        // unescaped, numbers are kept as written, and a repeated reference overwrites the earlier
        // entry.
        p.cells[{p.sheet, p.row, p.column}] = {p.number, p.number ? p.value : unescape(p.value)};
    }
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
    auto& p = *static_cast<Parsed*>(data);
    if (p.inValue) {
        // Expat may deliver one run of text over several calls, so the pieces are appended.
        p.value.append(text, static_cast<std::size_t>(length));
    }
}

// Sheets from the bytes: 0x1E ends a sheet, its first field is the name; 0x1F ends a cell,
// 0x1C a row; a cell "#" and eight bytes is a number.
void build(std::string_view bytes, Book& book, Cells& expected) {
    std::size_t sheetIndex = 0;
    // At most four sheets are built; any bytes after the fourth sheet are ignored.
    while (!bytes.empty() && sheetIndex < 4) {
        // find gives npos when no separator is left, and min turns that into the rest of the
        // bytes; the remove_prefix below never goes past the end either.
        const std::size_t end = std::min(bytes.find('\x1E'), bytes.size());
        std::string_view chunk = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        // The book's first sheet is reused; each later one is made by SheetsAdd from the current
        // last sheet.
        auto sheet =
            sheetIndex == 0
                ? book.sheets().front()
                : std::dynamic_pointer_cast<sheethost::Sheet>(book.SheetsAdd(book.sheets().back()));
        const std::size_t nameEnd = std::min(chunk.find('\x1F'), chunk.size());
        try {
            sheet->SetName(std::string(chunk.substr(0, nameEnd)));
        } catch (const Failure&) {
            // a refused name: the sheet keeps its own
        }
        chunk.remove_prefix(std::min(nameEnd + 1, chunk.size()));
        auto store = std::make_shared<CellStore>();
        long row = 0, column = 0;
        // A sheet gets at most 32 rows, and a row at most 32 cells: the 33rd cell starts a new
        // row.
        while (!chunk.empty() && row < 32) {
            const std::size_t cellEnd = std::min(chunk.find('\x1F'), chunk.size());
            std::string_view cell = chunk.substr(0, cellEnd);
            chunk.remove_prefix(std::min(cellEnd + 1, chunk.size()));
            // A cell that begins with 0x1C is the last of its row, and that byte is dropped before
            // the cell is read.
            const bool rowEnds = !cell.empty() && cell.front() == '\x1C';
            if (rowEnds) {
                cell.remove_prefix(1);
            }
            double number = 0;
            // For example, '#' followed by the eight bytes of 1.5 in the machine's layout gives
            // the number 1.5; a nine-byte '#' cell whose bytes make NaN or an infinity is kept as
            // text instead.
            if (cell.size() == 9 && cell.front() == '#') {
                std::memcpy(&number, cell.data() + 1, 8);
            }
            if (cell.size() == 9 && cell.front() == '#' && std::isfinite(number)) {
                store->addNumber(number);
                expected[{sheetIndex, row, column}] = {true, sheethost::XlsxNumber(number)};
            } else if (cell.empty()) {
                store->addEmpty();
            } else {
                store->addText(cell);
                // The text is expected as TextFromBytes renders the raw bytes, the same function
                // the sheet names are compared through.
                expected[{sheetIndex, row, column}] = {false, TextFromBytes(cell)};
            }
            ++column;
            if (rowEnds || column == 32) {
                store->endRow();
                ++row;
                column = 0;
            }
        }
        store->endRow();
        store->finish();
        const sheethost::Rect extent{0, 0, store->rows(), store->columns()};
        // A sheet with no cells gets no block at all.
        if (!extent.empty()) {
            sheet->cells().place(extent, {sheethost::Block{store, 0, 0, extent}});
        }
        ++sheetIndex;
    }
}

}  // namespace

void WriteXlsx(const std::uint8_t* data, std::size_t size) {
    sheethost::Engine engine;
    auto book = std::dynamic_pointer_cast<Book>(engine.CreateInstance()->WorkbooksAdd());
    Cells expected;
    build(std::string_view(reinterpret_cast<const char*>(data), size), *book, expected);

    char* buffer = nullptr;
    std::size_t length = 0;
    FILE* memory = open_memstream(&buffer, &length);
    // A fixed time is passed, so the written package does not depend on the clock.
    const bool written = sheethost::WriteXlsxPackage(sheethost::ToWrite(*book), memory, 1767225600);
    // fclose settles buffer and length before they are read; owned then frees the buffer when the
    // function returns.
    std::fclose(memory);
    const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (!written) {
        fail("the package was not written");
    }

    const sheethost::ZipArchive zip(std::string_view(buffer, length), "fuzz.xlsx");
    // One Parsed serves every part, so the cells and sheet names of the whole package gather in
    // it.
    Parsed parsed;
    for (const auto& entry : zip.entries()) {
        parsed.isSheet = entry.name.rfind("xl/worksheets/sheet", 0) == 0;
        if (parsed.isSheet) {
            // The digits after the 19-character prefix "xl/worksheets/sheet" give the one-based
            // sheet number, so sheet1.xml maps to index 0.
            parsed.sheet = std::strtoul(entry.name.c_str() + 19, nullptr, 10) - 1;
        }
        const std::string xml = zip.readAll(entry, 1 << 28);
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &parsed);
        XML_SetElementHandler(parser, &startElement, &endElement);
        XML_SetCharacterDataHandler(parser, &characters);
        const bool wellFormed =
            XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!wellFormed) {
            fail("a part is not well-formed XML");
        }
    }
    // Comparing the counts first catches cells in the package that were never written, which the
    // cell-by-cell check below would miss.
    if (parsed.cells.size() != expected.size()) {
        fail("the number of cells differs");
    }
    for (const auto& [at, cell] : expected) {
        const auto found = parsed.cells.find(at);
        if (found == parsed.cells.end() || found->second.number != cell.number ||
            found->second.value != cell.value) {
            fail("a cell does not read back as written");
        }
    }
    // The names are compared in book order against the order of the sheet elements in the package.
    if (parsed.sheetNames.size() != book->sheets().size()) {
        fail("the number of sheets differs");
    }
    for (std::size_t i = 0; i < parsed.sheetNames.size(); ++i) {
        if (parsed.sheetNames[i] != TextFromBytes(book->sheets()[i]->name())) {
            fail("a sheet name does not read back as written");
        }
    }
}

}  // namespace melvantra::fuzz
