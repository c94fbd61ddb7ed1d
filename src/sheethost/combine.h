#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sheethost/engine.h"

// Commands that combine the blocks of an import result further, from what the workbook
// keeps of where each block came from: one header row, columns matched by name, a column
// naming each row's file, and a sheet listing the files. Each raises a Failure saying why
// when it cannot apply; each leaves the workbook unsaved.
namespace melvantra::sheethost {

enum class SourceAs { Name, Path };

// What has been applied to a workbook, and what still can be.
struct CombineState {
    bool stacked = false;       // blocks stacked top to bottom, some sheet holding several
    bool oneHeader = false;     // applied
    bool byName = false;        // applied
    bool sourceColumn = false;  // applied
    bool filesSheet = false;    // applied
};
CombineState CombineStateOf(const Book& book);

// Whether a command applies to a workbook, and why not when it does not. `needless` when
// there is simply nothing for it to do (a single block, nothing imported), which a script
// that asked for it need not count as a failure.
struct Applicable {
    bool yes = true;
    bool needless = false;
    std::string why;
    explicit operator bool() const { return yes; }
};
Applicable CanOneHeaderRow(const Book& book);
Applicable CanMatchColumnsByName(const Book& book);
Applicable CanAddSourceColumn(const Book& book);
Applicable CanAddFilesSheet(const Book& book);

// A later block whose first row equals the first block's, cell for cell, loses it; the rows
// below move up. Every sheet keeps the header its first block starts with.
void OneHeaderRow(Book& book);
// Blocks whose header rows name the same columns in any order, or some of them, are lined
// up under one header: the names in the order first seen. Refused, naming the file, when a
// block does not start with a header (a row of non-empty, different texts).
void MatchColumnsByName(Book& book);
// A first column "Source" with each row's file name or path, and "Source" over the rows that
// are the header by One Header Row's rule: the first block's first row, when it reads as a
// header, and every later block's first row that equals it.
void AddSourceColumn(Book& book, SourceAs as);
// A last sheet "Files": every file the import was given, what came of it and where its
// cells went.
void AddFilesSheet(Book& book);

// Whether a sheet of the result starts with one header row: One Header Row (or Match Columns
// by Name) was applied, the sheet holds blocks from files, and its first row is a row of
// different, non-empty names. Such a sheet is saved with that row frozen and filtered.
bool StartsWithHeaderRow(const Book& book, const Sheet& sheet);

// The sheets of a result stacked top to bottom on one sheet that went on to further sheets
// as each filled, in order: they read as one table. Empty when the result is not one (cells
// on one sheet only, blocks side by side, a sheet for each source, other sheets with cells).
// `repeatsHeader`: the sheet starts with the first sheet's header row again.
struct ContinuedSheet {
    const Sheet* sheet = nullptr;
    bool repeatsHeader = false;
};
std::vector<ContinuedSheet> ContinuedSheets(const Book& book);

// One file the import was given, as the Files sheet and the command line's report show it.
struct FileRow {
    std::string path;
    bool imported = false;
    std::string reason;    // why not, when refused
    std::string detected;  // what it was read as
    long rows = 0;
    long columns = 0;
    std::string placedAt;  // "Sheet1!A1:C20; …", "nothing placed: empty" (or "…: header
                           // only"), or "" for a file that was refused
    std::vector<std::string> notes;  // what was read other than as written (formulas
                                     // without a computed value)
};
std::vector<FileRow> FileRows(const Book& book);

// Everything a command changes, for taking it back.
struct BookSnapshot {
    unsigned combined = 0;
    std::vector<std::shared_ptr<Sheet>> sheets;
    std::vector<SheetCells> cells;
    std::vector<Pasted> pasted;
    std::shared_ptr<Sheet> active;
    bool saved = false;
};
BookSnapshot TakeSnapshot(const Book& book);
void Restore(Book& book, const BookSnapshot& snapshot);

}  // namespace melvantra::sheethost
