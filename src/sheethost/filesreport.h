#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sheethost/combine.h"

// The command line's report of a run, for pipelines: every file given (the Files sheet's
// rows) and a summary, as JSON or CSV.
namespace melvantra::sheethost {

struct RunSummary {
    std::optional<std::string> output;  // the workbook written, if it was
    double seconds = 0;
    int exitStatus = 0;
};

// {"summary": {...}, "files": [{...}, ...]}. Strings are UTF-8; a byte of a path that is
// not UTF-8 is written as the escape \udcXX (XX its value), which Python's
// os.fsencode() turns back into the byte.
std::string FilesReportJson(const std::vector<FileRow>& files, const RunSummary& summary);
// A header and a row per file; after an empty line, the summary's header and its row.
std::string FilesReportCsv(const std::vector<FileRow>& files, const RunSummary& summary);

// Writes the report as its extension says (.json or .csv); Failure when it cannot.
void WriteFilesReport(const std::string& path, const std::vector<FileRow>& files,
                      const RunSummary& summary);
bool IsReportName(const std::string& path);

}  // namespace melvantra::sheethost
