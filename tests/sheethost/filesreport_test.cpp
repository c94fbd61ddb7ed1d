/*
 * Checks the per-file report a run writes as JSON and as CSV. The report has one row per input
 * file with its status, reason, detected type, size and placement, and a summary of counts, output
 * name, seconds and exit status. The JSON is read back by Python's json module, so quoting,
 * embedded newlines and raw path bytes must survive as a real reader sees them.
 */
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "sheethost/filesreport.h"
#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

// Two rows chosen to stress escaping. The first path holds quotes and a comma. The second holds
// raw non-ASCII and control bytes and has a reason with a newline in it.
const std::vector<FileRow> kFiles{
    {"/data/a \"quoted\", name.csv", true, "", "text, UTF-8, comma-separated", 3, 2,
     "Sheet1!A1:B3"},
    {std::string("/data/latin1-\xE9\x01.csv"), false, "it looks like a PNG image\nreally", "", 0, 0,
     ""},
};

// Python's json module is the reader: what it gets back is what a pipeline gets.
TEST(FilesReport, JsonReadsBackWithEveryFieldAndThePathsBytes) {
    testing::TempDir dir;
    const std::string path = dir / "report.json";
    // The summary passes only the output name, seconds and exit status; the file, imported,
    // refused and row counts come from the rows, giving 2 1 1 3.
    WriteFilesReport(path, kFiles, {std::string("out.xlsx"), 1.25, 1});
    const std::string script =
        "import json, os, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "s = d['summary']\n"
        "print(s['files'], s['imported'], s['refused'], s['rows'], s['output'], s['seconds'],"
        " s['exit_status'])\n"
        "for f in d['files']:\n"
        "    print(os.fsencode(f['path']).hex(), f['status'], repr(f['reason']),"
        " repr(f['detected_as']), f['rows'], f['columns'], repr(f['placed_at']))\n";
    const std::string out = testing::Capture({"/usr/bin/python3", "-c", script, path});
    // Lower-case two-digit hex of each byte, the form Python's bytes.hex writes.
    const auto hex = [](const std::string& bytes) {
        std::string text;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            text += two;
        }
        return text;
    };
    EXPECT_EQ(out, "2 1 1 3 out.xlsx 1.25 1\n" + hex(kFiles[0].path) +
                       " imported '' 'text, UTF-8, comma-separated' 3 2 'Sheet1!A1:B3'\n" +
                       hex(kFiles[1].path) +
                       " refused 'it looks like a PNG image\\nreally' '' 0 0 ''\n");
}

TEST(FilesReport, CsvHasTheFilesThenTheSummaryAndNoOutputIsNull) {
    const std::string csv = FilesReportCsv(kFiles, {std::nullopt, 0.5, 1});
    // rfind at position 0 checks that the header and the first row start the text. Fields with
    // commas or quotes are wrapped in quotes with inner quotes doubled, and every line ends in CR
    // LF.
    EXPECT_EQ(csv.rfind("path,status,reason,detected_as,rows,columns,placed_at,notes\r\n"
                        "\"/data/a \"\"quoted\"\", name.csv\",imported,,\"text, UTF-8, "
                        "comma-separated\",3,2,Sheet1!A1:B3,\r\n",
                        0),
              0u)
        << csv;
    // The newline inside the reason stays within its quoted field.
    EXPECT_NE(csv.find(",refused,\"it looks like a PNG image\nreally\",,0,0,,\r\n"),
              std::string::npos);
    // A blank line separates the file rows from the summary table. A missing output is an empty
    // field, and seconds carry three places, so 0.5 is written as 0.500.
    EXPECT_NE(csv.find("\r\n\r\nfiles,imported,refused,rows,output,seconds,exit_status\r\n"
                       "2,1,1,3,,0.500,1\r\n"),
              std::string::npos);
    EXPECT_NE(FilesReportJson({}, {std::nullopt, 0, 1}).find("\"output\": null"),
              std::string::npos);
    // Report names match by extension regardless of case, and a bare extension with no stem does
    // not count.
    EXPECT_TRUE(IsReportName("r.JSON"));
    EXPECT_TRUE(IsReportName("r.csv"));
    EXPECT_FALSE(IsReportName("r.xlsx"));
    EXPECT_FALSE(IsReportName(".json"));
}

TEST(FilesReport, AFolderThatIsMissingIsAFailure) {
    testing::TempDir dir;
    // WriteFilesReport does not create missing folders; it throws instead.
    EXPECT_THROW(WriteFilesReport(dir / "no/such/r.json", kFiles, {}), Failure);
}

}  // namespace
}  // namespace melvantra::sheethost
