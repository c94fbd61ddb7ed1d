/*
 * Writes the cells of one or more sheets, one after another, into a single CSV file. SaveCsv opens
 * a temporary file beside the target and writes the optional byte order mark. It then walks each
 * part's rows in blocks of about kBlockCells cells; csvRows turns a block into CRLF-ended lines,
 * and appendCsvField converts and quotes each text field. Blocks of a large part are built on
 * std::async tasks but written strictly in the order they were queued. The temporary file is
 * committed over the target only after flush, fsync and close succeed.
 */
#include "writers/csvsave.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"
#include "platform/tempbeside.h"
#include "platform/unicodetext.h"

namespace melvantra::sheethost {
namespace {

// Bytes that are not valid UTF-8 are first converted from Windows-1252. The field is quoted only
// when it holds a comma, quote, CR or LF, and inside the quotes each quote is doubled, so a"b
// becomes "a""b".
void appendCsvField(std::string& out, std::string_view field) {
    std::string fixed;
    if (!IsValidUtf8(field)) {
        fixed = FromCp1252(field);  // the file is UTF-8 whatever a cell holds
        field = fixed;
    }
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// About this many cells go into a block of rows turned into text at once.
constexpr long kBlockCells = 1 << 16;

// Rows [from, to) of a part as CSV lines.
std::string csvRows(const CsvPart& part, long from, long to) {
    std::string text;
    RowWalker walker(*part.cells);
    // Rows before skipRows produce no line at all, not even an empty one, so a repeated header is
    // dropped whole.
    for (long r = std::max(from, part.skipRows); r < to; ++r) {
        long written = 0;
        walker.row(r, [&](long column, const CellStore& s, long sr, long sc) {
            const CellType type = s.type(sr, sc);
            if (type == CellType::Empty) {
                return;
            }
            // Empty cells are skipped, and the commas they are owed are added when the next
            // written cell comes: with cells at columns 0 and 3 the row reads x,,,y. Trailing
            // empty cells add nothing, and a row with no written cells is just CRLF.
            text.append(static_cast<std::size_t>(column - written), ',');
            written = column;
            // Only numbers with format index 0 take the general text; formatted numbers and the
            // other non-text types go through CellForCsv and are quoted as needed.
            if (type == CellType::Number && s.format(sr, sc) == 0) {
                AppendGeneralText(text, s.number(sr, sc));
            } else if (type == CellType::Text) {
                appendCsvField(text, s.text(sr, sc));
            } else {
                appendCsvField(text, CellForCsv(s, sr, sc));
            }
        });
        text += "\r\n";
    }
    return text;
}

}  // namespace

void SaveCsv(const SheetCells& cells, const std::string& path, const SaveProgress& progress,
             bool bom) {
    SaveCsv(std::vector<CsvPart>{{&cells, 0}}, path, progress, bom);
}

void SaveCsv(const std::vector<CsvPart>& parts, const std::string& path,
             const SaveProgress& progress, bool bom) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        SaveFailed(path, std::strerror(errno));
    }
    if (bom && std::fwrite("\xEF\xBB\xBF", 1, 3, file.get()) != 3) {
        SaveFailed(path, std::strerror(errno));
    }
    // total counts skipped header rows too, as done does below, so the reported fraction still
    // reaches 1.
    long total = 0;
    for (const CsvPart& part : parts) {
        total += RowWalker(*part.cells).rows();
    }
    const auto write = [&](const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
            SaveFailed(path, std::strerror(errno));
        }
    };
    // Blocks of rows are turned into text on every core and written here in order, a few
    // blocks ahead at most; a part of one block is written straight away.
    const std::size_t ahead = std::max(std::thread::hardware_concurrency(), 1u) + 1;
    // Futures wait here in file order, and writeOldest always takes the front one, so the output
    // order never depends on which task finishes first; at most `ahead` (cores plus one) are
    // outstanding.
    std::deque<std::future<std::string>> pending;
    long done = 0;
    const auto writeOldest = [&] {
        write(pending.front().get());
        pending.pop_front();
    };
    for (const CsvPart& part : parts) {
        const long rows = RowWalker(*part.cells).rows();
        // Each block aims at kBlockCells cells: 10 used columns give 65536 / 10 = 6553 rows, and
        // no used columns still give a positive row count.
        const long blockRows =
            std::max(kBlockCells / std::max(part.cells->usedRect().columns, 1L), 1L);
        for (long from = 0; from < rows; from += blockRows) {
            const long to = std::min(from + blockRows, rows);
            // A part that fits in one block is rendered on this thread, but only after every
            // queued block of earlier parts has been written, or its rows would land ahead of
            // theirs.
            if (rows <= blockRows) {
                while (!pending.empty()) {
                    writeOldest();
                }
                write(csvRows(part, from, to));
            } else {
                if (pending.size() >= ahead) {
                    writeOldest();
                }
                // std::cref passes a reference to the element of parts, which outlives every
                // queued task because all of them are drained before this function returns.
                pending.push_back(
                    std::async(std::launch::async, csvRows, std::cref(part), from, to));
            }
            // The XOR has bits above 13 only when the running count crosses a multiple of 16,384:
            // going from 16,000 to 16,500 reports, from 100 to 6,653 does not.
            if (progress && (done ^ (done + to - from)) >> 14 != 0) {  // every 16,384 rows
                progress(static_cast<double>(done + to - from) / static_cast<double>(total));
            }
            done += to - from;
        }
    }
    while (!pending.empty()) {
        writeOldest();
    }
    // fsync after fflush puts the data on disk before commit renames the file over the target.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    // release hands the FILE to fclose so the unique_ptr does not close it a second time; the
    // result is checked because buffered write errors may only show up at close.
    if (std::fclose(file.release()) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    temp.commit();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace melvantra::sheethost
