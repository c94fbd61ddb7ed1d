#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/host.h"
#include "platform/dialogs.h"
#include "platform/failure.h"

// The small routines around the import that ask the host about its state and shape
// workbooks.
namespace melvantra {

inline constexpr char kHostRunningQuestion[] =
    "Excel may be open. It is recommended that you close Excel first.\r"
    "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
    "Would you like to proceed anyway?";

// True when a host is running and the user declined to proceed.
bool WarnIfExcelOpen(host::Host& host, Dialogs& dialogs);
// Any failure gives false.
bool IsExcelRunning(host::Host& host);
// A new hidden instance holding the file as its last workbook.
std::shared_ptr<host::Application> OpenInNewExcel(host::Host& host, const std::string& path);
// True when the active sheet has no grid of cells; a failing read gives true.
bool SheetHasNoRows(host::Workbook& workbook);
// Every "[" and "]" removed, then at most 30 characters.
std::string CleanSheetName(std::string_view name);
// Exact, case-sensitive comparison with every sheet's name.
bool SheetNameExists(host::Workbook& workbook, const std::string& name);
// "Sheet1".."Sheet3" become "Temp Sheet xx1".."Temp Sheet xx3"; failing steps are skipped.
// Returns the sheets it renamed.
std::vector<std::shared_ptr<host::Sheet>> MarkDefaultSheets(host::Workbook& workbook);
// Deletes exactly the sheets MarkDefaultSheets renamed, never an imported sheet that bears
// one of their names; failing steps are skipped.
void DeleteTempSheets(host::Workbook& workbook,
                      const std::vector<std::shared_ptr<host::Sheet>>& marked);
// The text after the last "/".
std::string FileNameFromPath(std::string_view path);

}  // namespace melvantra
