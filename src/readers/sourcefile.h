#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/textopen.h"

// Opening any file the user lists, recognised by its content, never by its name alone: a
// zip holding xl/workbook.xml is an .xlsx/.xlsm workbook, a zip whose mimetype says so is an
// .ods spreadsheet, an OLE2 compound file is an .xls workbook, and anything that reads as
// text is split into cells. Everything else (images, documents, archives, programs) is
// refused with a failure that names the file and what it looks like.
namespace melvantra::sheethost {

// `textAsText` keeps every field of a text file as text (see OpenTextFile).
std::vector<OpenedSheet> OpenSourceFile(const std::string& path, const GridSize& grid,
                                        const std::function<void()>& tick = {},
                                        bool textAsText = false);

// What the first bytes of a file that is neither a zip nor an OLE2 file look like: "" for
// text, else a description ("a PNG image").
std::string BinaryKind(std::string_view head);

// A zip archive held in memory, read as a workbook; a Failure for any other archive.
std::vector<OpenedSheet> OpenZipWorkbook(std::string_view bytes, const std::string& file,
                                         const GridSize& grid,
                                         const std::function<void()>& tick = {});

}  // namespace melvantra::sheethost
