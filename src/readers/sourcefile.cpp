#include "readers/sourcefile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/failure.h"
#include "readers/odsread.h"
#include "readers/textdecode.h"
#include "readers/xlsread.h"
#include "readers/xlsxread.h"
#include "zip/zipread.h"

namespace melvantra::sheethost {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kHeadBytes = 8192;
constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw Failure("Cannot open \"" + path + "\": " + reason, error::kHostRefused);
}

struct Signature {
    std::string_view bytes;
    const char* what;
};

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

// A whole file mapped for reading; nothing is copied.
class Mapping {
public:
    Mapping(int fd, std::size_t size, const std::string& path) : m_size(size) {
        if (size == 0) {
            return;
        }
        m_data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m_data == MAP_FAILED) {
            m_data = nullptr;
            refuse(path, std::strerror(errno));
        }
        ::madvise(m_data, size, MADV_SEQUENTIAL);
    }
    ~Mapping() {
        if (m_data != nullptr) {
            ::munmap(m_data, m_size);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::string_view bytes() const {
        return m_data == nullptr ? std::string_view()
                                 : std::string_view(static_cast<const char*>(m_data), m_size);
    }

private:
    void* m_data = nullptr;
    std::size_t m_size;
};

}  // namespace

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
    if (controls >= 4 && controls * 20 > head.size()) {
        return "a binary file";
    }
    return {};
}

std::vector<OpenedSheet> OpenZipWorkbook(std::string_view bytes, const std::string& file,
                                         const GridSize& grid, const std::function<void()>& tick) {
    const ZipArchive zip(bytes, file);
    if (zip.find("xl/workbook.xml") != nullptr) {
        auto sheets = ReadXlsx(zip, file, grid, tick);
        sheets.front().detected = "Excel workbook (.xlsx)";
        return sheets;
    }
    if (IsOdsArchive(zip)) {
        auto sheets = ReadOds(zip, file, grid, tick);
        sheets.front().detected = "OpenDocument spreadsheet (.ods)";
        return sheets;
    }
    refuse(file, "it looks like a zip archive, not text or a spreadsheet");
}

std::vector<OpenedSheet> OpenSourceFile(const std::string& path, const GridSize& grid,
                                        const std::function<void()>& tick, bool textAsText) {
    const OpenedFile file(path);
    std::string head(kHeadBytes, '\0');
    const ssize_t got = ::pread(file.fd(), head.data(), head.size(), 0);
    if (got < 0) {
        refuse(path, std::strerror(errno));
    }
    head.resize(static_cast<std::size_t>(got));

    try {
        if (ZipArchive::LooksLikeZip(head)) {
            const Mapping mapping(file.fd(), static_cast<std::size_t>(file.size()), path);
            return OpenZipWorkbook(mapping.bytes(), path, grid, tick);
        }
        if (head.substr(0, kOle2.size()) == kOle2) {
            const Mapping mapping(file.fd(), static_cast<std::size_t>(file.size()), path);
            auto sheets = ReadXls(mapping.bytes(), path, grid, tick);
            sheets.front().detected = "Excel 97-2003 workbook (.xls)";
            return sheets;
        }
    } catch (const std::length_error&) {
        refuse(path, "a cell in it holds more text than a spreadsheet cell can");
    }
    if (const std::string kind = BinaryKind(head); !kind.empty()) {
        refuse(path, "it looks like " + kind + ", not text or a spreadsheet");
    }
    return OpenTextFile(file, path, grid, tick, textAsText);
}

}  // namespace melvantra::sheethost
