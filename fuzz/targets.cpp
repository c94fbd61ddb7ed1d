#include "fuzz/targets.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "filelist/filelist.h"
#include "folderscan/addfolder.h"
#include "platform/failure.h"
#include "platform/filesystem.h"
#include "readers/sourcefile.h"
#include "readers/textdecode.h"
#include "readers/textopen.h"
#include "readers/xlsread.h"

namespace melvantra::fuzz {

void OpenText(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = sheethost::DecodeToUtf8(bytes);
    if (!sheethost::IsValidUtf8(text.data(), text.size())) {
        __builtin_trap();  // decoding must always give UTF-8
    }
    try {
        for (const auto& sheet : sheethost::SplitText(text, "fuzz.csv", {64, 64})) {
            if (sheet.cells->rows() > 64 || sheet.cells->columns() > 64) {
                __builtin_trap();  // no sheet may pass the grid
            }
        }
    } catch (const Failure&) {
        // a refusal is a fine answer
    }
    double value = 0;
    sheethost::ParseNumber(std::string_view(bytes).substr(0, 40), value);
}

namespace {
void checkGrid(const std::vector<sheethost::OpenedSheet>& sheets) {
    for (const auto& sheet : sheets) {
        if (sheet.cells->rows() > 64 || sheet.cells->columns() > 64) {
            __builtin_trap();  // no sheet may pass the grid
        }
    }
}
}  // namespace

void OpenWorkbook(const std::uint8_t* data, std::size_t size) {
    try {
        checkGrid(sheethost::OpenZipWorkbook(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xlsx", {64, 64}));
    } catch (const Failure&) {
        // a damaged workbook is refused: a fine answer
    }
}

void OpenXls(const std::uint8_t* data, std::size_t size) {
    try {
        checkGrid(sheethost::ReadXls(std::string_view(reinterpret_cast<const char*>(data), size),
                                     "fuzz.xls", {64, 64}));
    } catch (const Failure&) {
    }
}

void Paths(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string clean = CleanPath(bytes);
    // One pass takes out at most every second character, and never adds one.
    if (clean.size() > bytes.size() || 2 * clean.size() < bytes.size()) {
        __builtin_trap();
    }
    const std::size_t nul = bytes.find('\0');
    const std::string_view pattern = bytes.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
    if (pattern.size() < 64) {  // keeps the backtracking matcher's worst case in bounds
        WildcardMatch(pattern, name);
    }
    HasUnusualCharacters(bytes);
    NaturalLess(pattern, name);
}

}  // namespace melvantra::fuzz
