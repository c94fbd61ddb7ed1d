#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cells/sheetcells.h"
#include "platform/failure.h"

// What every reader promises its callers. A source file is recognised by its content, never
// by its name alone, and read into sheets; what it was read as goes with its sheets. A file
// that is not read raises a Refusal, which says which file and why.
namespace melvantra::sheethost {

// One sheet's worth of a source file.
struct OpenedSheet {
    std::string name;
    std::shared_ptr<const CellStore> cells;
    bool hidden = false;
};

// A source file as read: its sheets in order (at least one), what it was read as ("Excel
// workbook (.xlsx)", "text, UTF-8, comma-separated" …), and where a cell could not be read
// as a spreadsheet application shows it, one sentence each naming the sheet and cell.
struct OpenedSource {
    std::vector<OpenedSheet> sheets;
    std::string readAs;
    std::vector<std::string> notes;
};

// The words users see for a file that is not read: Cannot open "PATH": REASON.
std::string RefusalText(const std::string& path, const std::string& reason);

// A file the readers will not read. Its description is RefusalText(path, reason); callers
// that keep a record of files use the fields.
struct Refusal : Failure {
    Refusal(std::string file, std::string why, int errorNumber = error::kHostRefused)
        : Failure(RefusalText(file, why), errorNumber),
          path(std::move(file)),
          reason(std::move(why)) {}
    std::string path;
    std::string reason;
};

// Opens any file the user lists: a zip holding xl/workbook.xml is an .xlsx/.xlsm workbook, a
// zip whose mimetype says so is an .ods spreadsheet, an OLE2 compound file is an .xls
// workbook, and anything that reads as text is split into cells. Everything else (images,
// documents, archives, programs) is refused with what it looks like. `tick` is called every
// few tens of milliseconds while a large file is read; `textAsText` keeps every field of a
// text file as text.
OpenedSource OpenSourceFile(const std::string& path, const GridSize& grid,
                            const std::function<void()>& tick = {}, bool textAsText = false);

// What the first bytes of a file that is neither a zip nor an OLE2 file look like: "" for
// text, else a description ("a PNG image").
std::string BinaryKind(std::string_view head);

}  // namespace melvantra::sheethost
