// Times the .csv text of formatted numbers: a million rows of five columns, each column
// with its own number format, through CellForCsv as the .csv writer calls it. Prints
// figures; checks nothing.
//   format_bench [ROWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cells/cellstore.h"
#include "cells/celltext.h"

using namespace melvantra::sheethost;

int main(int argc, char** argv) {
    // ROWS comes from the first argument; without one, a million rows are built.
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* codes[] = {"#,##0.00", "0.0%", "yyyy-mm-dd hh:mm",
                           "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", "# ?/8"};
    constexpr int kColumns = 5;
    CellStore store;
    std::uint16_t formats[kColumns];
    for (int c = 0; c < kColumns; ++c) {
        formats[c] = store.addFormat(codes[c]);
    }
    // Room for rows × 5 cells and rows rows is reserved up front, so filling does not regrow the
    // store.
    store.reserve(static_cast<std::size_t>(rows) * kColumns, static_cast<std::size_t>(rows), 0);
    for (long r = 0; r < rows; ++r) {
        // x starts at -20000.5 and rises by 1.37 a row, crossing zero near row 14599, so the
        // accounting column sees both signs.
        const double x = static_cast<double>(r) * 1.37 - 20000.5;
        store.addNumber(x * 1000.25, formats[0]);
        store.addNumber(x / 1e5, formats[1]);
        // Values from 40000 to 49999, plus a fraction up to 1.8, for the date-time format.
        store.addNumber(40000 + static_cast<double>(r % 10000) + 0.3 * (r % 7), formats[2]);
        store.addNumber(-x, formats[3]);
        store.addNumber(x / 1000, formats[4]);
        store.endRow();
    }
    store.finish();
    std::size_t bytes = 0;
    // The clock starts only once the store is finished, so only CellForCsv is timed.
    const auto start = std::chrono::steady_clock::now();
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < kColumns; ++c) {
            // The +1 counts one separator or line break for each cell in the byte total.
            bytes += CellForCsv(store, r, c).size() + 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld rows x %d formatted columns: %.2f s, %.0f ns a cell, %.1f MB of text\n", rows,
                kColumns, seconds, seconds * 1e9 / static_cast<double>(rows * kColumns),
                static_cast<double>(bytes) / 1e6);
    return 0;
}
