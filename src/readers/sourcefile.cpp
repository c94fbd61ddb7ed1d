/*
 * Decides how to read a file from its content, checking in a fixed order: a zip is read as an
 * .xlsx or .ods workbook, an OLE2 header as an .xls workbook, and markup as a flat .ods or refused
 * as HTML or XML Spreadsheet 2003. After that, known binary signatures and control-character
 * density are refused, and whatever is left goes to the text reader. Only the first bytes are read
 * to decide; the whole file is memory-mapped just for the workbook formats. Workbooks with
 * formulas that lack a stored value have them computed after every sheet is read, and every
 * rejection is thrown as a Refusal naming the path.
 */
#include "readers/sourcefile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "formulas/computeformulas.h"
#include "platform/failure.h"
#include "platform/mappedfile.h"
#include "readers/odsread.h"
#include "readers/textdecode.h"
#include "readers/xlsread.h"
#include "readers/xlsxread.h"
#include "zip/zipread.h"

namespace melvantra::sheethost {
namespace {

using namespace std::string_view_literals;

// Only this many leading bytes decide the kind; a shorter file gives a shorter head, so every test
// below must cope with a head of any length, including empty.
constexpr std::size_t kHeadBytes = 8192;
constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw Refusal(path, reason);
}

// The whole file, mapped; nothing is copied. A file that cannot be mapped is refused.
MappedFile mapped(const OpenedFile& file, const std::string& path) {
    try {
        // Any system_error from mapping becomes a Refusal carrying the errno text, so callers only
        // ever see Refusal here.
        return MappedFile(file.fd(), static_cast<std::size_t>(file.size()));
    } catch (const std::system_error& failure) {
        refuse(path, std::strerror(failure.code().value()));
    }
}

struct Signature {
    std::string_view bytes;
    const char* what;
};

// Checked in order, and the first signature that prefixes the head wins; the sv literals keep
// embedded NULs in their length, and literals are split where a hex escape would otherwise swallow
// a following hex digit such as '7' or 'E'.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n"sv, "a PNG image"},
    {"\xFF\xD8\xFF"sv, "a JPEG image"},
    {"GIF87a"sv, "a GIF image"},
    {"GIF89a"sv, "a GIF image"},
    {"II*\0"sv, "a TIFF image"},
    {"MM\0*"sv, "a TIFF image"},
    {"%PDF-"sv, "a PDF document"},
    {"\x1F\x8B"sv, "a gzip archive"},
    {"7z\xBC\xAF\x27\x1C"sv, "a 7-Zip archive"},
    {"\xFD"
     "7zXZ\0"sv,
     "an xz archive"},
    {"\x28\xB5\x2F\xFD"sv, "a Zstandard archive"},
    {"Rar!\x1A\x07"sv, "a RAR archive"},
    {"\x7F"
     "ELF"sv,
     "a program (ELF)"},
    {"\xCA\xFE\xBA\xBE"sv, "a compiled program"},
    {"\0asm"sv, "a WebAssembly module"},
    {"SQLite format 3\0"sv, "an SQLite database"},
    {"OggS"sv, "an Ogg media file"},
    {"ID3"sv, "an MP3 audio file"},
    {"fLaC"sv, "a FLAC audio file"},
};

enum class Markup { None, FlatOds, Html, Xml2003 };

// Markup that spreadsheet applications open as a workbook, told by its first bytes.
Markup MarkupKind(std::string_view head) {
    // The UTF-8 byte order mark is skipped so the whitespace test sees the first real character.
    if (head.substr(0, 3) == "\xEF\xBB\xBF"sv) {
        head.remove_prefix(3);
    }
    const std::size_t first = head.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || head[first] != '<') {
        return Markup::None;
    }
    // Only the part from the first '<' is lowered, and only ASCII letters, so "<HTML>" and
    // "<html>" match alike while other bytes pass through unchanged.
    std::string lower(head.substr(first));
    for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    const auto has = [&](std::string_view what) { return lower.find(what) != std::string::npos; };
    // Both the document root and the spreadsheet mimetype are required; a flat OpenDocument text
    // file has the root but not that mimetype and falls through to the later tests.
    if (has("<office:document") && has("application/vnd.oasis.opendocument.spreadsheet")) {
        return Markup::FlatOds;
    }
    if (has("urn:schemas-microsoft-com:office:spreadsheet") || has("progid=\"excel.sheet\"")) {
        return Markup::Xml2003;
    }
    // rfind with position 0 only matches at the very start, so a "<table" deeper in the head does
    // not make it HTML.
    if (has("<!doctype html") || has("<html") || lower.rfind("<table", 0) == 0) {
        return Markup::Html;
    }
    return Markup::None;
}

// A workbook's formulas without a computed value, computed once all its sheets are read (they
// refer to each other's cells); what is not computed is told in the source's notes.
void computeFormulas(OpenedSource& source, const UncachedFormulas& uncached, const GridSize& grid) {
    if (uncached.cells.empty()) {
        return;
    }
    // The stores are this reading's own until the source is handed on.
    std::vector<std::shared_ptr<CellStore>> stores;
    for (const OpenedSheet& sheet : source.sheets) {
        // Sheets hold their stores as const; computation writes values into them, which this
        // reading may do because nothing else holds the stores yet.
        stores.push_back(std::const_pointer_cast<CellStore>(sheet.cells));
    }
    ComputeUncachedFormulas(uncached, stores, grid.rows, source.notes);
}

}  // namespace

// Tests run in order: fixed signatures, then RIFF, then wide text (whose NULs must not count as
// binary), then the density of control characters.
std::string BinaryKind(std::string_view head) {
    for (const Signature& s : kSignatures) {
        if (head.substr(0, s.bytes.size()) == s.bytes) {
            return s.what;
        }
    }
    if (head.substr(0, 4) == "RIFF"sv) {
        return "a RIFF media file";
    }
    if (LooksLikeWideText(head)) {
        return {};
    }
    // Text holds few control characters besides tab, line ends, form feed, the old end-of-
    // file mark and the escapes of coloured logs; a stray NUL does not make a file binary.
    std::size_t controls = 0;
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' &&
            b != 0x1A && b != 0x1B) {
            ++controls;
        }
    }
    // Both bounds must hold: with a full 8192-byte head, 410 controls are needed (410 × 20 >
    // 8192); a 40-byte head is binary with 4 (80 > 40); an empty head counts as text.
    if (controls >= 4 && controls * 20 > head.size()) {
        return "a binary file";
    }
    return {};
}

std::string RefusalText(const std::string& path, const std::string& reason) {
    return "Cannot open \"" + path + "\": " + reason;
}

// An archive holding xl/workbook.xml is taken as .xlsx before the ODS test; a ZipFailure becomes a
// Refusal, and a valid zip that is neither kind is refused after the try block.
OpenedSource ReadZipWorkbook(std::string_view bytes, const std::string& file, const GridSize& grid,
                             const std::function<void()>& tick) {
    try {
        const ZipArchive zip(bytes, file);
        UncachedFormulas uncached;
        if (zip.find("xl/workbook.xml") != nullptr) {
            // The reader fills `uncached` with the formulas that have no stored value; they can be
            // computed only after the whole workbook is read.
            OpenedSource source{ReadXlsx(zip, file, grid, tick, &uncached),
                                "Excel workbook (.xlsx)"};
            computeFormulas(source, uncached, grid);
            return source;
        }
        if (IsOdsArchive(zip)) {
            OpenedSource source{ReadOds(zip, file, grid, tick, &uncached),
                                "OpenDocument spreadsheet (.ods)"};
            computeFormulas(source, uncached, grid);
            return source;
        }
    } catch (const ZipFailure& failure) {
        throw Refusal(file, failure.description);
    }
    refuse(file, "it looks like a zip archive, not text or a spreadsheet");
}

std::vector<OpenedSheet> OpenZipWorkbook(std::string_view bytes, const std::string& file,
                                         const GridSize& grid, const std::function<void()>& tick) {
    return ReadZipWorkbook(bytes, file, grid, tick).sheets;
}

OpenedSource OpenSourceFile(const std::string& path, const GridSize& grid,
                            const std::function<void()>& tick, bool textAsText) {
    const OpenedFile file(path);
    std::string head(kHeadBytes, '\0');
    // pread at offset 0 leaves the descriptor's offset alone, so ReadTextSource's later read()
    // calls still start at the beginning of the file.
    const ssize_t got = ::pread(file.fd(), head.data(), head.size(), 0);
    if (got < 0) {
        refuse(path, std::strerror(errno));
    }
    head.resize(static_cast<std::size_t>(got));

    try {
        if (ZipArchive::LooksLikeZip(head)) {
            const MappedFile mapping = mapped(file, path);
            return ReadZipWorkbook(mapping.bytes(), path, grid, tick);
        }
        if (head.substr(0, kOle2.size()) == kOle2) {
            const MappedFile mapping = mapped(file, path);
            return {ReadXls(mapping.bytes(), path, grid, tick), "Excel 97-2003 workbook (.xls)"};
        }
    } catch (const std::length_error&) {
        refuse(path, "a cell in it holds more text than a spreadsheet cell can");
    }
    // Markup is tested before the binary check; only flat ODS is read, HTML and XML 2003 are
    // refused, and None falls through to the binary check and then to text.
    switch (MarkupKind(head)) {
        case Markup::FlatOds: {
            const MappedFile mapping = mapped(file, path);
            try {
                UncachedFormulas uncached;
                OpenedSource source{ReadFlatOds(mapping.bytes(), path, grid, tick, &uncached),
                                    "flat OpenDocument spreadsheet (.fods)"};
                computeFormulas(source, uncached, grid);
                return source;
            } catch (const std::length_error&) {
                refuse(path, "a cell in it holds more text than a spreadsheet cell can");
            }
        }
        case Markup::Html:
            refuse(path, "it looks like an HTML page, not text or a spreadsheet");
        case Markup::Xml2003:
            refuse(path,
                   "it looks like an XML Spreadsheet 2003 file, which this program does not read");
        case Markup::None:
            break;
    }
    // A non-empty kind means binary; wide text and ordinary text both return "" and reach the text
    // reader.
    if (const std::string kind = BinaryKind(head); !kind.empty()) {
        refuse(path, "it looks like " + kind + ", not text or a spreadsheet");
    }
    return ReadTextSource(file, path, grid, tick, textAsText);
}

}  // namespace melvantra::sheethost
