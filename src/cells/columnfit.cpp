#include "cells/columnfit.h"

#include <algorithm>
#include <cmath>

#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"

namespace melvantra::sheethost {
namespace {

constexpr int kDigitPixels = 7;    // the widest digit of the default font
constexpr int kPaddingPixels = 5;  // what a file's width leaves around the text

// Text a cell shows, as wide as it is drawn: General numbers as a cell shows them.
std::string shownText(const CellStore& store, long row, long column) {
    return store.type(row, column) == CellType::Number && store.format(row, column) == 0
               ? FitGeneral(store.number(row, column), kGeneralCellWidth)
               : CellAsShown(store, row, column);
}

}  // namespace

std::vector<int> FitColumnWidths(const SheetCells& cells,
                                 const std::function<int(std::string_view line)>& measure,
                                 int margin, int minimum, int maximum, long first, long count) {
    constexpr long kFirstRows = 200;   // the rows a sheet opens on, all measured
    constexpr long kSpreadRows = 200;  // and this many more, spread over the rest
    RowWalker walker(cells);
    std::vector<int> widest(
        static_cast<std::size_t>(std::clamp(walker.columns() - first, 0L, count)), 0);
    std::vector<bool> used(widest.size(), false);
    const auto measureRow = [&](long r) {
        walker.row(r, [&](long column, const CellStore& store, long sr, long sc) {
            if (column < first || column - first >= static_cast<long>(widest.size()) ||
                store.type(sr, sc) == CellType::Empty) {
                return;
            }
            const std::string shown = shownText(store, sr, sc);
            int width = 0;
            for (std::size_t start = 0; start <= shown.size();) {
                std::size_t end = shown.find('\n', start);
                end = end == std::string::npos ? shown.size() : end;
                width =
                    std::max(width, measure(std::string_view(shown).substr(start, end - start)));
                start = end + 1;
            }
            const auto i = static_cast<std::size_t>(column - first);
            widest[i] = std::max(widest[i], width);
            used[i] = true;
        });
    };
    const long rows = walker.rows();
    for (long r = 0; r < std::min(rows, kFirstRows); ++r) {
        measureRow(r);
    }
    if (rows > kFirstRows) {
        const long step = std::max(1L, (rows - kFirstRows) / kSpreadRows);
        for (long r = kFirstRows; r < rows; r += step) {
            measureRow(r);
        }
    }
    for (std::size_t i = 0; i < widest.size(); ++i) {
        widest[i] = used[i] ? std::clamp(widest[i] + margin, minimum, maximum) : 0;
    }
    return widest;
}

int CharacterCells(std::string_view line) {
    int cells = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t c = b;
        if (length > 1 && i + length <= line.size()) {
            c = b & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) {
                c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
            }
        }
        i += length;
        if ((c >= 0x0300 && c < 0x0370) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) {
            continue;  // combining marks and zero-width characters take no room
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                          (c >= 0x20000 && c <= 0x3FFFD);
        cells += wide ? 2 : 1;
    }
    return cells;
}

std::vector<int> FitColumnPixels(const SheetCells& cells) {
    // One spare character beside the text, as the window leaves a margin.
    return FitColumnWidths(
        cells, [](std::string_view line) { return CharacterCells(line) * kDigitPixels; },
        kDigitPixels + kPaddingPixels, kFitMinWidth, kFitMaxWidth, 0, RowWalker(cells).columns());
}

double FileColumnWidth(int pixels) {
    // Stored in 256ths of a character, as spreadsheet applications round it.
    return std::floor(static_cast<double>(pixels) / kDigitPixels * 256.0) / 256.0;
}

}  // namespace melvantra::sheethost
