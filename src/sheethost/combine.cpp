/*
 * Runs the combine commands on a workbook from an import, steered by the book's pasted records,
 * each of which names a file and the rectangle its cells took on a sheet. Each command first asks
 * its Can* check, then groups the records by sheet with partsOf and reads their first rows with
 * firstRows. It then lays the sheet's block list out again through rebuild, rewrites the records
 * to match and sets its bit in book.combined() through changed. Those bits feed CombineStateOf and
 * the later checks. TakeSnapshot and Restore capture and put back every field the commands touch.
 */
#include "sheethost/combine.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "cells/address.h"
#include "cells/rowwalker.h"
#include "platform/failure.h"
#include "platform/pathtext.h"

namespace melvantra::sheethost {
namespace {

// Bits of book.combined(); MatchColumnsByName sets kByName together with kOneHeader, since its
// result also has one header row.
enum : unsigned { kOneHeader = 1, kByName = 2, kSourceColumn = 4, kFilesSheet = 8 };

[[noreturn]] void refuse(const std::string& why) {
    throw Failure(why, error::kHostRefused);
}

// The pasted blocks of one sheet, top to bottom.
struct SheetPart {
    std::shared_ptr<Sheet> sheet;
    // Pointers into the book's pasted records, which the commands rewrite in place through them
    // after moving the cells.
    std::vector<Pasted*> blocks;
};

// Parts come out in tab order, for sheets that hold at least one non-empty record only. Each
// part's blocks are sorted by top row; stable_sort keeps paste order for equal rows.
std::vector<SheetPart> partsOf(Book& book) {
    // One pass over the pasted blocks, however many sheets: a sheet a file is 70,000 sheets.
    std::unordered_map<const Sheet*, std::size_t> index;
    std::vector<SheetPart> parts;
    for (const auto& sheet : book.sheets()) {
        // The index maps each sheet to its part's position, so every record finds its part with
        // one hash lookup instead of a scan of the sheets.
        index.emplace(sheet.get(), parts.size());
        parts.push_back({sheet, {}});
    }
    for (Pasted& p : book.pasted()) {
        if (p.at.empty()) {
            continue;  // nothing of it stands on the sheet
        }
        const auto sheet = p.sheet.lock();
        // A record whose sheet has expired, or belongs to no sheet of this book, joins no part.
        const auto it = sheet != nullptr ? index.find(sheet.get()) : index.end();
        if (it != index.end()) {
            parts[it->second].blocks.push_back(&p);
        }
    }
    // Empty parts are dropped only after every record has been sorted in, so the positions stored
    // in `index` stay valid while it is in use.
    std::erase_if(parts, [](const SheetPart& part) { return part.blocks.empty(); });
    for (SheetPart& part : parts) {
        std::stable_sort(part.blocks.begin(), part.blocks.end(),
                         [](const Pasted* a, const Pasted* b) { return a->at.row < b->at.row; });
    }
    return parts;
}

// How the blocks from files lie: whether some sheet holds several, and whether any stand
// beside each other (sharing rows) rather than one below the other.
struct Layout {
    bool several = false;
    bool beside = false;
};

// Records that are empty or whose sheet is gone are left out, so they count neither toward
// `several` nor toward `beside`.
Layout layoutOf(const Book& book) {
    std::unordered_map<const Sheet*, std::vector<Rect>> bySheet;
    for (const Pasted& p : book.pasted()) {
        const auto sheet = p.sheet.lock();
        if (sheet != nullptr && !p.at.empty()) {
            bySheet[sheet.get()].push_back(p.at);
        }
    }
    Layout layout;
    for (auto& [sheet, rects] : bySheet) {
        layout.several = layout.several || rects.size() > 1;
        // After sorting by top row, only neighbours are compared. A block that starts on or above
        // the previous block's last row shares rows with it, whatever its columns. Example: blocks
        // at row 0 with 10 rows and at row 10 are stacked; a second block at row 5 is beside.
        std::sort(rects.begin(), rects.end(),
                  [](const Rect& x, const Rect& y) { return x.row < y.row; });
        for (std::size_t i = 1; i < rects.size(); ++i) {
            layout.beside = layout.beside || rects[i].row <= rects[i - 1].lastRow();
        }
    }
    return layout;
}

// One cell's type and value, to compare header rows cell for cell.
struct Value {
    CellType type = CellType::Empty;
    std::string text;
    double number = 0;
    bool operator==(const Value& o) const {
        return type == o.type && text == o.text && (type != CellType::Number || number == o.number);
    }
};

// The first row of each pasted block of a sheet, read with one walk down the sheet.
std::vector<std::vector<Value>> firstRows(const SheetPart& part) {
    std::vector<std::vector<Value>> rows;
    RowWalker walker(part.sheet->cells());
    for (const Pasted* p : part.blocks) {
        std::vector<Value> row(static_cast<std::size_t>(p->at.columns));
        // `column` is the sheet column, while `store`, `sr` and `sc` locate that cell inside the
        // store that holds it.
        walker.row(p->at.row, [&](long column, const CellStore& store, long sr, long sc) {
            if (column < p->at.column || column > p->at.lastColumn()) {
                return;
            }
            Value& v = row[static_cast<std::size_t>(column - p->at.column)];
            v.type = store.type(sr, sc);
            // Errors are read as text because the store keeps an error value as its code text.
            if (v.type == CellType::Text || v.type == CellType::Error) {
                v.text = std::string(store.text(sr, sc));
            } else if (v.type != CellType::Empty) {
                v.number = store.number(sr, sc);
            }
        });
        rows.push_back(std::move(row));
    }
    return rows;
}

// True only when every cell is non-empty text and no text repeats. Example: "Name","Age" is a
// header; "Name","Name" is not, and neither is "Name" beside a number. A row with no cells is
// never a header.
bool isHeader(const std::vector<Value>& row) {
    std::unordered_set<std::string> seen;
    for (const Value& v : row) {
        if (v.type != CellType::Text || v.text.empty() || !seen.insert(v.text).second) {
            return false;
        }
    }
    return !row.empty();
}

// Moves the blocks of a sheet: `map` gives, for a block and the pasted block it lies in,
// the pieces it becomes.
template <class Map>
void rebuild(const SheetPart& part, Map&& map) {
    std::vector<Block> out;
    std::size_t p = 0;
    for (const Block& b : part.sheet->cells().blocks()) {
        while (p < part.blocks.size() && part.blocks[p]->at.lastRow() < b.at.row) {
            ++p;
        }
        const Pasted* owner =
            p < part.blocks.size() && part.blocks[p]->at.row <= b.at.row ? part.blocks[p] : nullptr;
        map(b, owner, out);
    }
    part.sheet->cells().assign(std::move(out));
}

// A block without its first `drop` rows, moved by `down` rows (negative: up).
Block trimmed(Block b, long drop, long down) {
    // Example: a block at sheet row 10 with 5 rows, drop 1 and down -2, reads from one store row
    // further and stands at row 9 with 4 rows.
    b.storeRow += drop;
    b.at.row += drop + down;
    b.at.rows -= drop;
    return b;
}

// A one-row store of text cells; MatchColumnsByName builds its shared header row with it.
std::shared_ptr<CellStore> textRow(const std::vector<std::string>& texts) {
    auto store = std::make_shared<CellStore>();
    for (const std::string& t : texts) {
        store->addText(t);
    }
    store->endRow();
    store->finish();
    return store;
}

// A range as the Files sheet names it: Sheet1!A1:B3.
std::string rangeName(const Sheet& sheet, const Rect& at) {
    // Rect rows and columns are 0-based, so 1 is added to the rows, and ColumnLetters turns the
    // column indexes into letters.
    return sheet.name() + "!" + ColumnLetters(at.column) + std::to_string(at.row + 1) + ":" +
           ColumnLetters(at.lastColumn()) + std::to_string(at.lastRow() + 1);
}

// Where each file's cells went, by path: "Sheet1!A1:B3" (several joined by "; "), or
// "nothing placed: empty" / "nothing placed: header only".
std::map<std::string, std::string> placedAt(const Book& book) {
    struct Where {
        std::string ranges;
        bool headerOnly = false;
    };
    std::map<std::string, Where> byPath;
    for (const Pasted& p : book.pasted()) {
        const auto sheet = p.sheet.lock();
        if (sheet == nullptr) {
            continue;
        }
        Where& where = byPath[p.path];
        if (p.at.empty()) {
            where.headerOnly = where.headerOnly || p.headerRemoved;
        } else {
            where.ranges += (where.ranges.empty() ? "" : "; ") + rangeName(*sheet, p.at);
        }
    }
    std::map<std::string, std::string> placed;
    for (auto& [path, where] : byPath) {
        placed[path] = !where.ranges.empty() ? std::move(where.ranges)
                       : where.headerOnly    ? "nothing placed: header only"
                                             : "nothing placed: empty";
    }
    return placed;
}

// Every command ends here: its bit is added to those already set, and the workbook is marked
// unsaved.
void changed(Book& book, unsigned bit) {
    book.setCombined(book.combined() | bit);
    book.setSaved(false);
}

}  // namespace

CombineState CombineStateOf(const Book& book) {
    const Layout layout = layoutOf(book);
    // `stacked` is true only when some sheet holds several blocks and no two of them share rows.
    return {layout.several && !layout.beside, (book.combined() & kOneHeader) != 0,
            (book.combined() & kByName) != 0, (book.combined() & kSourceColumn) != 0,
            (book.combined() & kFilesSheet) != 0};
}

namespace {

// Refused: the command cannot apply.
Applicable no(std::string why) {
    return {false, false, std::move(why)};
}
// Not applicable, but because there is nothing to do; `needless` lets a caller tell this apart
// from a refusal.
Applicable needless(std::string why) {
    return {false, true, std::move(why)};
}

constexpr char kBeside[] = "the blocks stand side by side; this needs them one below the other";
constexpr char kSourceFirst[] =
    "the Source column stands first; take it back (Undo) to line the blocks up";

// What One Header Row and Match Columns by Name need: blocks one below the other, some
// sheet holding more than one.
Applicable stackedFor(const Book& book) {
    // Blocks beside each other are refused before the count is checked, so a side-by-side layout
    // is never reported as needless.
    const Layout layout = layoutOf(book);
    if (layout.beside) {
        return no(kBeside);
    }
    if (!layout.several) {
        return needless("no sheet holds more than one block with cells");
    }
    return {};
}

}  // namespace

Applicable CanOneHeaderRow(const Book& book) {
    // Checks run in order: already applied, then a Source column present, then the layout.
    const CombineState s = CombineStateOf(book);
    if (s.oneHeader) {
        return no("the header already stands once");
    }
    if (s.sourceColumn) {
        return no(kSourceFirst);
    }
    return stackedFor(book);
}

Applicable CanMatchColumnsByName(const Book& book) {
    const CombineState s = CombineStateOf(book);
    if (s.byName) {
        return no("the columns are already matched by name");
    }
    if (s.sourceColumn) {
        return no(kSourceFirst);
    }
    return stackedFor(book);
}

// Reads the bit directly, without building the layout through CombineStateOf, because the layout
// is needed only once the cheaper checks pass.
Applicable CanAddSourceColumn(const Book& book) {
    if ((book.combined() & kSourceColumn) != 0) {
        return no("the Source column is already there");
    }
    // all_of is true on an empty list, so a workbook with no pasted records is needless too.
    if (std::all_of(book.pasted().begin(), book.pasted().end(),
                    [](const Pasted& p) { return p.at.empty(); })) {
        return needless("no block from a file holds cells");
    }
    // Beside each other, blocks share their rows, and a first column names nothing.
    if (layoutOf(book).beside) {
        return no(kBeside);
    }
    return {};
}

Applicable CanAddFilesSheet(const Book& book) {
    const auto state = book.state();
    if ((book.combined() & kFilesSheet) != 0) {
        return no("the Files sheet is already there");
    }
    // Records from firstOpenRecord on are the files opened since this workbook was created; with
    // none, there is nothing to list.
    if (state == nullptr || state->opened.size() <= book.firstOpenRecord()) {
        return needless("the workbook is not the result of an import");
    }
    return {};
}

void OneHeaderRow(Book& book) {
    if (const Applicable can = CanOneHeaderRow(book); !can) {
        refuse("One Header Row cannot be applied: " + can.why);
    }
    const auto parts = partsOf(book);
    // The header to match is the first row of the first block on the first sheet in tab order;
    // stackedFor has already ensured some sheet holds a block.
    const std::vector<Value> header = firstRows(parts.front()).front();
    for (const SheetPart& part : parts) {
        const auto rows = firstRows(part);
        // How far each block moves up, and whether it loses its first row.
        std::unordered_map<const Pasted*, std::pair<long, bool>> moves;
        long up = 0;
        // A block loses its first row only when it is not its sheet's first block and that row
        // equals the header cell for cell. `up` counts the rows dropped above each block. Example:
        // blocks at rows 0, 10 and 15, the last two repeating the header, get moves {0,no},
        // {0,yes} and {1,yes}.
        for (std::size_t i = 0; i < part.blocks.size(); ++i) {
            const bool drop = i > 0 && rows[i] == header;
            moves[part.blocks[i]] = {up, drop};
            up += drop ? 1 : 0;
        }
        rebuild(part, [&](const Block& b, const Pasted* owner, std::vector<Block>& out) {
            if (owner == nullptr) {
                // A block that lies in no pasted block moves up by every row dropped on the sheet.
                out.push_back(trimmed(b, 0, -up));  // not from a file: after everything
                return;
            }
            const auto [shift, drop] = moves[owner];
            // Only the piece that starts on the block's top row holds the header and loses a row.
            // Example: a piece at row 15 of a block moved by 1 goes to row 15 + 1 - 2 = 14, and
            // the block's other pieces move up by 2.
            const long lose = drop && b.at.row == owner->at.row ? 1 : 0;
            out.push_back(trimmed(b, lose, -shift - (drop ? 1 : 0)));
        });
        for (Pasted* p : part.blocks) {
            const auto [shift, drop] = moves[p];
            // The records are rewritten only after rebuild, because rebuild finds each block's
            // owner by the old rows.
            p->at.row -= shift;
            if (drop) {
                p->at.rows -= 1;  // its rows now start where its header was
                p->headerRemoved = true;
            }
        }
    }
    changed(book, kOneHeader);
}

void MatchColumnsByName(Book& book) {
    if (const Applicable can = CanMatchColumnsByName(book); !can) {
        refuse("Match Columns by Name cannot be applied: " + can.why);
    }
    // Headers are gathered from every block on every sheet before anything moves, so a refusal
    // leaves the workbook unchanged.
    auto parts = partsOf(book);
    std::vector<std::vector<std::vector<Value>>> headers;
    std::vector<std::string> names;
    std::unordered_map<std::string, long> columnOf;
    for (const SheetPart& part : parts) {
        headers.push_back(firstRows(part));
        for (std::size_t i = 0; i < part.blocks.size(); ++i) {
            const auto& row = headers.back()[i];
            if (!isHeader(row)) {
                refuse("\"" + part.blocks[i]->path +
                       "\" does not start with a header row (a row of different, non-empty "
                       "names), so its columns cannot be matched by name");
            }
            for (const Value& v : row) {
                // Names are numbered in the order first seen, across sheets in tab order and
                // blocks top to bottom; a name's number is its column under the shared header.
                if (columnOf.emplace(v.text, static_cast<long>(names.size())).second) {
                    names.push_back(v.text);
                }
            }
        }
    }
    const auto state = book.state();
    // Refused when the union of names is wider than the grid.
    if (state != nullptr && static_cast<long>(names.size()) > state->options.grid.columns) {
        refuse("The header rows name more columns than a sheet holds");
    }
    const auto headerStore = textRow(names);
    const long width = static_cast<long>(names.size());
    for (std::size_t s = 0; s < parts.size(); ++s) {
        const SheetPart& part = parts[s];
        // Where each block's data rows go, and where each of its columns goes.
        struct Move {
            long down = 0;
            std::vector<long> columns;
            bool same = true;  // its columns already stand where the header puts them
        };
        std::unordered_map<const Pasted*, Move> moves;
        // Data rows are packed from row 1 down, below the header placed at row 0. A block's data
        // begins one row below its top, hence `+ 1`. Example: blocks at row 0 with 11 rows and at
        // row 11 with 6 rows get down 0 and -1; the second block's rows 12 to 16 move to 11 to 15.
        long next = 1;
        for (std::size_t i = 0; i < part.blocks.size(); ++i) {
            const Pasted* p = part.blocks[i];
            Move m;
            m.down = next - (p->at.row + 1);
            for (std::size_t j = 0; j < headers[s][i].size(); ++j) {
                m.columns.push_back(columnOf[headers[s][i][j].text]);
                // `same` holds when each header name's column equals the block's own column at
                // that position, e.g. a block at column 0 whose header reads Name, Age under Name,
                // Age. Then its pieces move whole instead of column by column.
                m.same = m.same && m.columns.back() == p->at.column + static_cast<long>(j);
            }
            next += p->at.rows - 1;
            moves[p] = std::move(m);
        }
        rebuild(part, [&](const Block& b, const Pasted* owner, std::vector<Block>& out) {
            if (owner == nullptr) {
                // Blocks that lie in no pasted block are left out of the result.
                return;  // a result holds only blocks from files
            }
            const Move& m = moves[owner];
            const long lose = b.at.row == owner->at.row ? 1 : 0;
            Block rest = trimmed(b, lose, m.down);
            // A piece that held only the header row has nothing left and is dropped.
            if (rest.at.rows <= 0) {
                return;
            }
            if (m.same) {
                out.push_back(rest);
                return;
            }
            // Columns that change place are split into one-column blocks, each sent to its name's
            // column; the index is the column's offset within the pasted block.
            for (long c = 0; c < rest.at.columns; ++c) {
                Block column = rest;
                column.storeColumn += c;
                column.at.column =
                    m.columns[static_cast<std::size_t>(b.at.column + c - owner->at.column)];
                column.at.columns = 1;
                out.push_back(column);
            }
        });
        std::vector<Block> blocks = part.sheet->cells().blocks();
        // Every sheet gets the same header store at A1, appended after rebuild so the mapping
        // above never sees it.
        blocks.push_back({headerStore, 0, 0, {0, 0, 1, width}});
        part.sheet->cells().assign(std::move(blocks));
        for (Pasted* p : part.blocks) {
            const Move& m = moves[p];
            // Each record now covers only its data rows, the full header width from column 0.
            // headerRemoved keeps AddSourceColumn from writing "Source" on its first data row.
            p->at = {p->at.row + 1 + m.down, 0, p->at.rows - 1, width};
            p->headerRemoved = true;
        }
    }
    changed(book, kByName | kOneHeader);
}

void AddSourceColumn(Book& book, SourceAs as) {
    if (const Applicable can = CanAddSourceColumn(book); !can) {
        refuse("Add Source Column cannot be applied: " + can.why);
    }
    const auto state = book.state();
    const bool byName = (book.combined() & kByName) != 0;
    const auto parts = partsOf(book);
    // Every sheet is checked before any changes, so a refusal leaves the workbook as it was.
    for (const SheetPart& part : parts) {
        // Refused when the used area already reaches the grid's last column, since every block
        // moves one column right. Example: with a grid of 10 columns, a used area ending at column
        // index 9 is refused.
        const Rect used = part.sheet->cells().usedRect();
        if (state != nullptr && used.lastColumn() + 1 >= state->options.grid.columns) {
            refuse("The sheet \"" + part.sheet->name() + "\" has no room for one more column");
        }
    }
    // The header as One Header Row sees it: the first block's first row, when it reads as
    // one; a later block starts with the header only when it starts with that row.
    const std::vector<Value> headerRow = firstRows(parts.front()).front();
    const bool headed = isHeader(headerRow);
    for (const SheetPart& part : parts) {
        const auto rows = firstRows(part);
        // One column of names down the sheet; "Source" over the header rows.
        auto store = std::make_shared<CellStore>();
        long row = 0;
        for (std::size_t i = 0; i < part.blocks.size(); ++i) {
            const Pasted* p = part.blocks[i];
            // Columns matched by name: the sheet's header stands above its first block.
            const bool headerAbove = byName && i == 0 && p->at.row > 0;
            // `row` follows sheet rows; rows above a block or between blocks get empty store rows,
            // so store row equals sheet row.
            for (; row < p->at.row; ++row) {
                if (headerAbove && row == p->at.row - 1) {
                    store->addText("Source");
                }
                store->endRow();
            }
            const std::string name = as == SourceAs::Path ? p->path : FileNameOf(p->path);
            // The first block compares its row with itself, so it is marked whenever that row
            // reads as a header. A block whose header was already removed never is.
            const bool header = !p->headerRemoved && headed && rows[i] == headerRow;
            for (long r = 0; r < p->at.rows; ++r, ++row) {
                store->addText(r == 0 && header ? std::string("Source") : name);
                store->endRow();
            }
        }
        // Dropping trailing empty rows makes store->rows() end at the last block's last row, which
        // sizes the Source block below.
        store->finish();
        std::vector<Block> blocks;
        for (Block b : part.sheet->cells().blocks()) {
            b.at.column += 1;
            blocks.push_back(b);
        }
        blocks.push_back({store, 0, 0, {0, 0, store->rows(), 1}});
        part.sheet->cells().assign(std::move(blocks));
    }
    // Every record shifts one column right, also those that cover nothing or stand on sheets
    // without blocks, so all records keep matching the cells.
    for (Pasted& p : book.pasted()) {
        p.at.column += 1;
    }
    changed(book, kSourceColumn);
}

namespace {

// Reads the first `columns` cells of row 0 from column 0, the same way firstRows reads a block.
std::vector<Value> topRow(const Sheet& sheet, long columns) {
    std::vector<Value> row(static_cast<std::size_t>(columns));
    RowWalker walker(sheet.cells());
    walker.row(0, [&](long column, const CellStore& store, long sr, long sc) {
        if (column >= columns) {
            return;
        }
        Value& v = row[static_cast<std::size_t>(column)];
        v.type = store.type(sr, sc);
        if (v.type == CellType::Text || v.type == CellType::Error) {
            v.text = std::string(store.text(sr, sc));
        } else if (v.type != CellType::Empty) {
            v.number = store.number(sr, sc);
        }
    });
    return row;
}

}  // namespace

bool StartsWithHeaderRow(const Book& book, const Sheet& sheet) {
    // Needs the kOneHeader bit, which Match Columns by Name also sets, and at least one non-empty
    // record on this sheet.
    if ((book.combined() & kOneHeader) == 0 ||
        std::none_of(book.pasted().begin(), book.pasted().end(), [&](const Pasted& p) {
            return !p.at.empty() && p.sheet.lock().get() == &sheet;
        })) {
        return false;
    }
    const Rect used = sheet.cells().usedRect();
    // The header must start at A1; a used area that starts lower or further right does not count.
    if (used.empty() || used.row != 0 || used.column != 0) {
        return false;
    }
    return isHeader(topRow(sheet, used.columns));
}

std::vector<ContinuedSheet> ContinuedSheets(const Book& book) {
    if (layoutOf(book).beside) {
        return {};
    }
    std::unordered_map<const Sheet*, long> index;
    for (std::size_t i = 0; i < book.sheets().size(); ++i) {
        index.emplace(book.sheets()[i].get(), static_cast<long>(i));
    }
    // Blocks came in order, each below the last or at the top of a later sheet.
    std::vector<ContinuedSheet> sheets;
    // Records are walked in paste order; `last` is the tab index of the latest sheet reached, and
    // more records on that sheet change nothing.
    long last = -1;
    for (const Pasted& p : book.pasted()) {
        const auto sheet = p.sheet.lock();
        // Skips records that cover nothing, whose sheet is gone, or whose sheet is not in this
        // book.
        if (p.at.empty() || sheet == nullptr || !index.contains(sheet.get())) {
            continue;
        }
        const long at = index[sheet.get()];
        // A record that returns to an earlier sheet means the cells did not flow forward, so the
        // result is not one table.
        if (at < last) {
            return {};
        }
        if (at > last) {
            // named() is set by SetName, so a sheet the user or the import renamed breaks the
            // chain.
            if (sheet->named()) {
                return {};  // a sheet for each source carries the source's name
            }
            sheets.push_back({sheet.get(), false});
            last = at;
        }
    }
    // Every sheet with cells is one of them.
    std::size_t withCells = 0;
    for (const auto& sheet : book.sheets()) {
        withCells += sheet->cells().usedRect().empty() ? 0 : 1;
    }
    // Fewer than two sheets, or another sheet with cells outside the chain, means no continued
    // table.
    if (sheets.size() < 2 || withCells != sheets.size()) {
        return {};
    }
    if (StartsWithHeaderRow(book, *sheets.front().sheet)) {
        const long columns = sheets.front().sheet->cells().usedRect().columns;
        const std::vector<Value> header = topRow(*sheets.front().sheet, columns);
        for (std::size_t i = 1; i < sheets.size(); ++i) {
            const Sheet& sheet = *sheets[i].sheet;
            sheets[i].repeatsHeader =
                sheet.cells().usedRect().columns <= columns && topRow(sheet, columns) == header;
        }
    }
    return sheets;
}

std::vector<FileRow> FileRows(const Book& book) {
    const auto state = book.state();
    std::vector<FileRow> rows;
    if (state == nullptr) {
        return rows;
    }
    const std::map<std::string, std::string> placed = placedAt(book);
    // Only records from this workbook's firstOpenRecord on are listed, refused files included.
    for (std::size_t i = book.firstOpenRecord(); i < state->opened.size(); ++i) {
        const OpenRecord& r = state->opened[i];
        const auto where = placed.find(r.path);
        // The reason is blank for an opened file; placedAt is blank for a path with no pasted
        // record, such as a refused file.
        rows.push_back({r.path, r.opened, r.opened ? std::string() : r.refusal, r.detected, r.rows,
                        r.columns, where == placed.end() ? std::string() : where->second, r.notes});
    }
    return rows;
}

void AddFilesSheet(Book& book) {
    if (const Applicable can = CanAddFilesSheet(book); !can) {
        refuse("Add Files Sheet cannot be applied: " + can.why);
    }
    auto store = std::make_shared<CellStore>();
    // The seven titles fix the column order that each file row below follows.
    for (const char* title :
         {"Path", "Status", "Detected as", "Rows", "Columns", "Placed at", "Notes"}) {
        store->addText(title);
    }
    store->endRow();
    for (const FileRow& r : FileRows(book)) {
        store->addText(r.path);
        // A refused file reads as "refused: " followed by its reason.
        store->addText(r.imported ? "imported" : "refused: " + r.reason);
        // A blank field becomes an empty cell rather than empty text.
        r.detected.empty() ? store->addEmpty() : store->addText(r.detected);
        store->addNumber(static_cast<double>(r.rows));
        store->addNumber(static_cast<double>(r.columns));
        r.placedAt.empty() ? store->addEmpty() : store->addText(r.placedAt);
        std::string notes;
        for (const std::string& note : r.notes) {
            notes += (notes.empty() ? "" : "; ") + note;
        }
        notes.empty() ? store->addEmpty() : store->addText(notes);
        store->endRow();
    }
    store->finish();
    std::string name = "Files";
    // nameTaken with no exception checks every sheet, ignoring case, so the name becomes "Files
    // (2)", "Files (3)" and so on until one is free.
    for (int n = 2; book.nameTaken(name, nullptr); ++n) {
        name = "Files (" + std::to_string(n) + ")";
    }
    const auto active = book.active();
    // The sheet goes last in tab order. The active sheet is read first and set again, so adding
    // the sheet leaves the active one as it was.
    const auto sheet = book.addSheet(name, book.sheets().size());
    const Rect extent{0, 0, store->rows(), store->columns()};
    sheet->cells().assign({Block{store, 0, 0, extent}});
    book.setActive(active);
    changed(book, kFilesSheet);
}

BookSnapshot TakeSnapshot(const Book& book) {
    // The sheet list keeps the same sheet objects; each sheet's cells are kept alongside in the
    // same order, so Restore can match them by index.
    BookSnapshot snapshot{book.combined(), book.sheets(), {},
                          book.pasted(),   book.active(), book.saved()};
    for (const auto& sheet : book.sheets()) {
        snapshot.cells.push_back(sheet->cells());
    }
    return snapshot;
}

void Restore(Book& book, const BookSnapshot& snapshot) {
    // The sheets that existed at the snapshot; any sheet not among them, such as an added Files
    // sheet, is removed.
    const std::unordered_set<const Sheet*> kept = [&] {
        std::unordered_set<const Sheet*> set;
        for (const auto& sheet : snapshot.sheets) {
            set.insert(sheet.get());
        }
        return set;
    }();
    // The list is taken as it stands, because removeSheet changes book.sheets() during the loop.
    const auto now = book.sheets();
    for (const auto& sheet : now) {
        if (!kept.contains(sheet.get())) {
            book.removeSheet(*sheet);
        }
    }
    for (std::size_t i = 0; i < snapshot.sheets.size(); ++i) {
        snapshot.sheets[i]->cells() = snapshot.cells[i];
    }
    book.pasted() = snapshot.pasted;
    // Active sheet, bits and saved flag are set last, because removeSheet may have changed the
    // active sheet and cleared the saved flag.
    book.setActive(snapshot.active);
    book.setCombined(snapshot.combined);
    book.setSaved(snapshot.saved);
}

}  // namespace melvantra::sheethost
