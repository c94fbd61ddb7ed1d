/*
 * Drives the melvantra-import program end to end. Each test writes inputs into temporary folders,
 * runs the binary as a child process with a chosen argument list, and checks its exit code (0
 * done, 1 something reported, 2 usage refused), its messages and the file it wrote. Written
 * workbooks are read back by the readxlsx.py helper as "row/column:type:value" lines, or by
 * openpyxl and LibreOffice where cell types, widths and date formats matter; reports are read with
 * Python's json module or as raw text. The tests cover combining inputs, lists of paths, formula
 * evaluation, refusing outputs and reports that would overwrite an input, the progress line on a
 * terminal, and outputs longer than one sheet.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using testing::Capture;
using testing::TempDir;

struct Result {
    int code;
    std::string output;
};

// The same capture as in the bad-input test, but always run as the current user; a death by signal
// gives -1.
Result runImport(std::vector<std::string> args) {
    args.insert(args.begin(), MELVANTRA_IMPORT);
    int status = 0;
    std::string out = Capture(args, &status, /*withStderr=*/true);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Reads a file back through cat; used after refused runs to prove the inputs kept their bytes.
std::string contentOf(const std::string& path) {
    return Capture({"/bin/cat", path});
}

std::string readBack(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}

TEST(MelvantraImport, UsageAndHelp) {
    // --help exits 0 and prints the usage line.
    EXPECT_EQ(runImport({"--help"}).code, 0);
    EXPECT_NE(runImport({"--help"}).output.find("Usage: melvantra-import"), std::string::npos);
    // Each list lacks inputs, lacks -o, has an unknown flag or leaves -o without its value; all of
    // them must give 2 and the usage text.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"a.csv"}, {"-o", "x.xlsx"}, {"--bogus", "-o", "x.xlsx", "a.csv"}, {"-o"}}) {
        const Result r = runImport(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.output.find("Usage:"), std::string::npos);
    }
}

TEST(MelvantraImport, CombiningFlagsAndWhichOfThemGoTogether) {
    TempDir dir;
    // The two headers differ in order and b adds colour, so combining by name has to move b's
    // values.
    const std::string a = dir.write("a.csv", "id,name\n1,x\n");
    const std::string b = dir.write("b.csv", "name,id,colour\ny,2,red\n");
    const std::string png = dir.write("p.csv", std::string("\x89PNG\r\n\x1a\n", 8) + "zz");
    const std::string out = dir / "out.xlsx";
    struct Case {
        std::vector<std::string> flags;
        int code;
        std::string result;  // the start of what readxlsx prints, or of the message
    };
    // The --by-name case traces the realignment: b's row y,2,red lands as id 2 in column 2, name y
    // in column 3 and red in the new column 4, after the Source column that --source-column name
    // put first. In the --header-once case, b's header differs from a's, and row 3 shows it is
    // kept as data.
    const Case cases[] = {
        {{"--header-once"},
         0,
         "sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n3/1:s:name\n"},
        {{"--by-name", "--source-column", "name"},
         0,
         "sheet Sheet1 active\n1/1:s:Source\n1/2:s:id\n1/3:s:name\n1/4:s:colour\n"
         "2/1:s:a.csv\n2/2:n:1.0\n2/3:s:x\n3/1:s:b.csv\n3/2:n:2.0\n3/3:s:y\n3/4:s:red\n"},
        {{"--by-name", "--left-to-right"}, 2, "melvantra-import: --by-name lines blocks up"},
        {{"--header-once", "--separate-sheets"}, 2, "melvantra-import: --header-once lines"},
        {{"--source-column", "left-to-right", "--left-to-right"},
         2,
         "melvantra-import: --source-column takes"},
        {{"--source-column", "path", "--left-to-right"},
         2,
         "melvantra-import: --source-column names"},
        {{"-0"}, 2, "melvantra-import: -0 says how"},
        {{"--files-from", dir / "missing.txt"}, 2, "melvantra-import: cannot read the list"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-o", out, a, b});
        const Result r = runImport(args);
        // flags.front() identifies the case in the failure text.
        EXPECT_EQ(r.code, c.code) << c.flags.front() << r.output;
        // On success the workbook is what gets compared; on refusal, the message is.
        const std::string shown = r.code == 0 ? readBack(out) : r.output;
        // rfind with position 0 returns 0 only when shown starts with c.result.
        EXPECT_EQ(shown.rfind(c.result, 0), 0u) << c.flags.front() << "\n" << shown;
    }
    // A Files sheet needs a workbook, so asking for one with a .csv output is a usage error.
    EXPECT_EQ(runImport({"--files-sheet", "-o", dir / "out.csv", a}).code, 2);

    // Paths from a list, one a line or NUL-separated, with a refused file among them.
    const std::string lines = dir.write("list.txt", a + "\r\n\n" + png + "\n" + b);
    // NUL-separated with a trailing NUL, and read with -0.
    const std::string nuls = dir.write(
        "list0", a + std::string(1, '\0') + png + std::string(1, '\0') + b + std::string(1, '\0'));
    for (const auto& list : {std::vector<std::string>{"--files-from", lines},
                             std::vector<std::string>{"--files-from", nuls, "-0"}}) {
        std::vector<std::string> args = list;
        args.insert(args.end(), {"--files-sheet", "-o", out});
        const Result r = runImport(args);
        // png is refused, which makes the run exit 1 while a and b still import.
        EXPECT_EQ(r.code, 1) << r.output;  // the refused file is reported
        const std::string book = readBack(out);
        EXPECT_NE(book.find("sheet Files\n1/1:s:Path\n"), std::string::npos) << book;
        EXPECT_NE(book.find("2/1:s:" + a + "\n2/2:s:imported\n"), std::string::npos) << book;
        EXPECT_NE(book.find("3/1:s:" + png + "\n3/2:s:refused: it looks like a PNG image"),
                  std::string::npos)
            << book;
        EXPECT_NE(book.find("4/1:s:" + b + "\n4/2:s:imported\n"), std::string::npos) << book;
    }
}

// Workbooks of the given sheets, each a list of rows, written by openpyxl.
void writeWorkbook(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& sheets) {
    // Drops the default sheet, so the workbook holds only the named ones. The rows text is pasted
    // into a Python list literal, so "" gives an empty sheet, and no name or rows text may hold a
    // single quote that would end the literal.
    std::string script = "import openpyxl,sys\nb=openpyxl.Workbook()\nb.remove(b.active)\n";
    for (const auto& [name, rows] : sheets) {
        script += "s=b.create_sheet('" + name + "')\nfor r in [" + rows + "]: s.append(r)\n";
    }
    // The script runs through -c, with the target path as sys.argv[1].
    Capture({"/usr/bin/python3", "-c", script + "b.save(sys.argv[1])\n", path});
}

// An empty block (empty file, byte order mark, delimiters, empty sheet) never costs another
// block its rows, never switches a combining step off, and every step asked for is either
// done or reported, with the result still written as imported.
TEST(MelvantraImport, EmptyBlocksAndCombiningStepsThatCannotApply) {
    TempDir dir;
    const std::string empty = dir.write("empty.csv", "");
    const std::string bom = dir.write("bom.csv", "\xEF\xBB\xBF");
    const std::string commas = dir.write("commas.csv", ",,\n");
    const std::string a = dir.write("a.csv", "id,name\n1,x\n");
    const std::string c = dir.write("c.csv", "name,id\ny,2\n");
    const std::string headerOnly = dir.write("h.csv", "id,name\n");
    const std::string apple = dir.write("apple.csv", "apple,red\n");
    const std::string twice = dir.write("twice.csv", "id,id\n3,4\n");
    // "w" plus 16,383 ",w" makes exactly 16,384 columns, a full row that leaves no column for
    // Source.
    std::string wide = "w";
    for (int i = 1; i < 16384; ++i) {
        wide += ",w";
    }
    const std::string full = dir.write("full.csv", wide + "\n");
    const std::string cover = dir / "cover.xlsx";
    // The cover sheet is empty and comes first, like an empty file at the head of the list.
    writeWorkbook(cover, {{"Cover", ""}, {"Data", "['id','name'],[1,'x']"}});
    const std::string x1 = dir / "x1.xlsx";
    const std::string x2 = dir / "x2.xlsx";
    // Both workbooks end in an empty Sheet2, which --by-name must pass over.
    writeWorkbook(x1, {{"Data", "['id','name'],[1,'x']"}, {"Sheet2", ""}});
    writeWorkbook(x2, {{"Data", "['name','id'],['y',2]"}, {"Sheet2", ""}});

    // An empty first block holds A1, as the used block of an empty sheet does.
    const std::string stackedAfterEmpty =
        "sheet Sheet1 active\n2/1:s:id\n2/2:s:name\n3/1:n:1.0\n3/2:s:x\n4/1:s:name\n4/2:s:id\n"
        "5/1:s:y\n5/2:n:2.0\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int code;
        std::string book;   // what readxlsx prints (its start)
        std::string said;   // part of standard error, "" for nothing
        std::string files;  // part of the Files sheet, "" to skip
    };
    // In "by name refused", twice's header holds id twice, so --by-name is dropped and the rows
    // stack with the header once. Twice's header and row become rows 3 and 4, and the last a keeps
    // only its data row 1,x, as row 5. In "Source only over the header", apple's first row is data
    // and is labelled apple.csv in row 3.
    const Case cases[] = {
        {"empty first file", {empty, a, c}, 0, stackedAfterEmpty, "", ""},
        {"byte order mark first", {bom, a, c}, 0, stackedAfterEmpty, "", ""},
        {"delimiters first", {commas, a, c}, 0, stackedAfterEmpty, "", ""},
        {"empty cover sheet first", {cover, c}, 0, stackedAfterEmpty, "", ""},
        {"empty file between",
         {a, empty, c},
         0,
         "sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n3/1:s:name\n3/2:s:id\n",
         "",
         ""},
        {"left to right after an empty file",
         {"--left-to-right", empty, a, c},
         0,
         "sheet Sheet1 active\n1/2:s:id\n1/3:s:name\n1/4:s:name\n1/5:s:id\n2/2:n:1.0\n2/3:s:x\n"
         "2/4:s:y\n2/5:n:2.0\n",
         "",
         ""},
        {"header once after an empty file",
         {"--header-once", empty, a, a},
         0,
         "sheet Sheet1 active\n2/1:s:id\n2/2:s:name\n3/1:n:1.0\n3/2:s:x\n4/1:n:1.0\n4/2:s:x\n",
         "",
         ""},
        {"by name past empty second sheets",
         {"--by-name", x1, x2},
         0,
         "sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n3/1:n:2.0\n3/2:s:y\n",
         "",
         ""},
        {"by name refused: written with the header once, and reported",
         {"--by-name", a, twice, a},
         1,
         "sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\n3/1:s:id\n3/2:s:id\n"
         "4/1:n:3.0\n4/2:n:4.0\n5/1:n:1.0\n5/2:s:x\n",
         "--by-name left out: \"" + twice + "\" does not start with a header row",
         ""},
        {"Source only over the header, not over a plain first row",
         {"--source-column", "name", a, apple},
         0,
         "sheet Sheet1 active\n1/1:s:Source\n1/2:s:id\n1/3:s:name\n2/1:s:a.csv\n2/2:n:1.0\n"
         "2/3:s:x\n3/1:s:apple.csv\n3/2:s:apple\n",
         "",
         ""},
        {"Source column without room: written without it, and reported",
         {"--source-column", "name", full},
         1,
         "sheet Sheet1\n1/1:s:w\n",
         "--source-column left out: The sheet \"Sheet1\" has no room for one more column",
         ""},
        {"placed at says where nothing went",
         {"--header-once", "--files-sheet", a, headerOnly, empty},
         0,
         "sheet Sheet1 active\n1/1:s:id\n1/2:s:name\n2/1:n:1.0\n2/2:s:x\nsheet Files\n",
         "",
         "2/6:s:Sheet1!A1:B2\n3/1:s:" + headerOnly +
             "\n3/2:s:imported\n3/3:s:text, UTF-8, comma-separated\n3/4:n:1.0\n3/5:n:2.0\n"
             "3/6:s:nothing placed: header only\n4/1:s:" +
             empty +
             "\n4/2:s:imported\n4/3:s:text, UTF-8, comma-separated\n4/4:n:0.0\n4/5:n:0.0\n"
             "4/6:s:nothing placed: empty\n"},
    };
    const std::string out = dir / "out.xlsx";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // An older result by the output's name must never pass for this run's.
        Capture({MELVANTRA_IMPORT, "-o", out, dir.write("old.csv", "old\n")});
        std::vector<std::string> args = {"-o", out};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Result r = runImport(args);
        EXPECT_EQ(r.code, k.code) << r.output;
        // An empty said means no output at all, not even a warning.
        if (k.said.empty()) {
            EXPECT_EQ(r.output, "");
        } else {
            EXPECT_NE(r.output.find(k.said), std::string::npos) << r.output;
        }
        const std::string book = readBack(out);
        EXPECT_EQ(book.rfind(k.book, 0), 0u) << book;
        // find("") returns 0, so an empty files string always passes.
        EXPECT_NE(book.find(k.files), std::string::npos) << book;
    }
}

// A formula that no writer computed is computed as a spreadsheet application computes it,
// across sheets, and the result is what the output holds. One the engine does not compute is
// imported as its text, and that is never silent: the run says so, naming file, sheet and
// cell, in its messages, the Files sheet and the report, and exits 1.
TEST(MelvantraImport, FormulasWithoutAComputedValueAreComputedOrTold) {
    TempDir dir;
    const std::string computed = dir / "computed.xlsx";
    // Data holds 2, 3 and Hello. openpyxl writes Calc's formulas with no cached values, so the
    // importer has to compute them.
    writeWorkbook(computed,
                  {{"Data", "['n','word'],[2,'Hello'],[3,'x']"},
                   {"Calc",
                    "['sum','=SUM(Data!A2:A3)'],['arith','=Data!A2*Data!A3-1'],"
                    "['text',\"='Data'!B2&\\\" world\\\"\"],"
                    "['if','=IF(Data!A2>2,\"big\",\"small\")'],['len','=LEN(Data!B2)'],"
                    "['divide','=1/0'],['compare','=Data!A2<Data!A3'],['chain','=B1+B2*2'],"
                    "['power','=2^3^2']"}});
    const std::string out = dir / "out.xlsx";
    Result r = runImport({"--separate-sheets", "-o", out, computed});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // Traced: SUM gives 2+3=5; 2*3-1=5; IF(2>2) gives small; LEN("Hello") is 5; 1/0 gives #DIV/0!;
    // 2<3 is True; B1+B2*2 is 5+5*2=15; and 2^3^2 reads left to right as (2^3)^2=64, not 512.
    EXPECT_NE(readBack(out).find("1/1:s:sum\n1/2:n:5.0\n2/1:s:arith\n2/2:n:5.0\n3/1:s:text\n"
                                 "3/2:s:Hello world\n4/1:s:if\n4/2:s:small\n5/1:s:len\n5/2:n:5.0\n"
                                 "6/1:s:divide\n6/2:s:#DIV/0!\n7/1:s:compare\n7/2:b:True\n"
                                 "8/1:s:chain\n8/2:n:15.0\n9/1:s:power\n9/2:n:64.0\n"),
              std::string::npos)
        << readBack(out);

    const std::string book = dir / "calc.xlsx";
    // C2 sums to 3, while C3 uses VLOOKUP, which the message says is not computed here.
    writeWorkbook(book, {{"Calc", "['a','b','sum'],[1,2,'=A2+B2'],[1,2,'=VLOOKUP(1,A2:B2,2,0)']"}});
    const std::string report = dir / "report.json";
    r = runImport({"--files-sheet", "--report", report, "-o", out, book});
    const std::string note =
        "the formula in cell C3 on the sheet \"Calc\" has no computed value and uses VLOOKUP, "
        "which is not computed here: its text was imported";
    // The one uncomputed formula makes the run exit 1, and its message is the only output.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, "melvantra-import: " + book + ": " + note + "\n");
    const std::string back = readBack(out);
    EXPECT_NE(back.find("2/3:n:3.0\n3/1:n:1.0\n3/2:n:2.0\n3/3:s:=VLOOKUP(1,A2:B2,2,0)\n"),
              std::string::npos)
        << back;
    // Column 7 of the Files sheet carries the same note.
    EXPECT_NE(back.find("2/7:s:" + note + "\n"), std::string::npos) << back;
    // The JSON report lists the note under the first file's notes.
    EXPECT_EQ(Capture({"/usr/bin/python3", "-c",
                       "import json,sys\nprint(json.load(open(sys.argv[1]))['files'][0]['notes'])",
                       report}),
              "['" + note + "']\n");
}

// A list of paths is an input like any other: one that cannot be read, or is missing, is a
// usage error before anything is read, and the output never replaces it.
TEST(MelvantraImport, PathListsFailLoudlyAndReadAsEditorsWriteThem) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "first,1\n");
    const std::string b = dir.write("b.csv", "second,2\n");
    const std::string list = dir.write("list.csv", a + "\n" + b + "\n");
    const std::string out = dir / "out.xlsx";
    struct UsageCase {
        std::vector<std::string> args;
        std::string said;
    };
    // An empty name, a folder, a missing file, and a list named as its own output; each must be
    // refused with 2 before any input is read.
    const UsageCase usage[] = {
        {{"--files-from", "", "-o", out}, "--files-from was given an empty file name"},
        {{"--files-from", dir.path(), "-o", out}, "is a folder"},
        {{"--files-from", dir / "missing.txt", "-o", out}, "cannot read the list"},
        {{"--files-from", list, "-o", list}, "is the list of files to import"},
    };
    for (const UsageCase& c : usage) {
        const Result r = runImport(c.args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    // The run that named the list as the output left it byte for byte as written.
    EXPECT_EQ(contentOf(list), a + "\n" + b + "\n");

    // Byte order marks as editors write them: UTF-8, and UTF-16 either way round.
    const auto utf16 = [](const std::string& text, bool little) {
        // Each byte becomes a two-byte unit with a zero partner, which encodes the text correctly
        // only while every byte is below 0x80.
        std::string wide = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char ch : text) {
            wide += little ? std::string{ch, '\0'} : std::string{'\0', ch};
        }
        return wide;
    };
    // CRLF endings, which must be stripped from each path.
    const std::string paths = a + "\r\n" + b + "\r\n";
    for (const std::string& bytes :
         {"\xEF\xBB\xBF" + paths, utf16(paths, true), utf16(paths, false)}) {
        const Result r = runImport({"--files-from", dir.write("marked.txt", bytes), "-o", out});
        EXPECT_EQ(r.code, 0) << r.output;
        // Each of the three encodings must yield the same two rows.
        EXPECT_EQ(readBack(out),
                  "sheet Sheet1 active\n1/1:s:first\n1/2:n:1.0\n2/1:s:second\n2/2:n:2.0\n");
    }
}

TEST(MelvantraImport, ImportsFilesAndFoldersIntoOneWorkbook) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "name,n\nx,1\n");
    dir.write("tree/b.txt", "p\tq\n");
    dir.write("tree/sub/c.txt", "r\n");
    dir.write("tree/skip.csv", "s\n");
    const std::string out = dir / "out.xlsx";
    // --extension txt filters the folder's contents: skip.csv is left out, while a.csv, named
    // directly, still imports. The tab in b.txt splits p and q into two cells.
    Result r = runImport({"-o", out, a, dir / "tree", "--extension", "txt"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(readBack(out),
              "sheet Sheet1 active\n1/1:s:name\n1/2:s:n\n2/1:s:x\n2/2:n:1.0\n3/1:s:p\n3/2:s:q\n"
              "4/1:s:r\n");

    // Without the filter, skip.csv comes in too, on a sheet named after its file minus the
    // extension.
    r = runImport({"--separate-sheets", "-o", out, a, dir / "tree"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(readBack(out).find("sheet a active\n"), std::string::npos);
    EXPECT_NE(readBack(out).find("sheet skip\n"), std::string::npos);

    // Only the exit code is checked: two inputs side by side into a CSV output.
    r = runImport({"--left-to-right", "-o", dir / "out.csv", a, a});
    EXPECT_EQ(r.code, 0) << r.output;

    // Round numbers come out as they went in, not as 1e+06.
    const std::string round =
        dir.write("round.csv", "100000\n1000000\n0.0001\n5000000000\n-1000000\n");
    // The CSV output ends each line with CRLF, and every value must come out in the form it was
    // written.
    r = runImport({"-o", dir / "round-out.csv", round});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(Capture({"/bin/cat", dir / "round-out.csv"}),
              "100000\r\n1000000\r\n0.0001\r\n5000000000\r\n-1000000\r\n");
}

TEST(MelvantraImport, ReportsFailuresAndKeepsWhatImported) {
    TempDir dir;
    const std::string good = dir.write("good.csv", "1,2\n");
    const std::string out = dir / "out.xlsx";
    // The missing file comes first, so the good one after it still has to import.
    const Result r = runImport({"-o", out, dir / "missing.csv", good});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("missing.csv"), std::string::npos);
    EXPECT_NE(r.output.find("\nin Orbistane2021/08/31.Form1.PushButton2_Click at line 132\n\n"
                            "Please email screenshot"),
              std::string::npos)
        << r.output;
    // Only good.csv's row is in the book.
    EXPECT_EQ(readBack(out), "sheet Sheet1 active\n1/1:n:1.0\n1/2:n:2.0\n");

    // An output that cannot be written is reported; nothing imported twice.
    const Result unwritable = runImport({"-o", dir / "no/such/dir/out.xlsx", good});
    // The folder does not exist, so saving fails with 1 after the import itself succeeded.
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.output.find("Could not save"), std::string::npos);
}

TEST(MelvantraImport, TheOutputNeverReplacesAnInputOrSomethingThatIsNoFile) {
    TempDir dir;
    const std::string data = dir.write("data.csv", "keep,me\n");
    const std::string notes = dir.write("notes.txt", "my notes\n");
    ::symlink(data.c_str(), (dir / "link.csv").c_str());
    struct UsageCase {
        std::vector<std::string> args;
        std::string said;
    };
    // Wrong output extensions first, then four ways of naming an input as the output: directly,
    // through a symlink, as a file inside an input folder, and with "./" in the path. Each must be
    // refused with 2.
    const UsageCase usage[] = {
        {{"-o", notes, notes}, "must end in .xlsx or .csv"},
        {{"-o", dir / "x.ods", data}, "must end in .xlsx or .csv"},
        {{"-o", data, data}, "is also a file to import"},
        {{"-o", dir / "link.csv", data}, "is also a file to import"},  // through a link
        {{"-o", data, dir.path()}, "is also a file to import"},        // inside a folder
        {{"-o", dir / "./data.csv", notes, data}, "is also a file to import"},
    };
    for (const UsageCase& c : usage) {
        const Result r = runImport(c.args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    // None of the refused runs touched the input bytes.
    EXPECT_EQ(contentOf(data), "keep,me\n");
    EXPECT_EQ(contentOf(notes), "my notes\n");

    // Upper-case extensions are the same formats.
    EXPECT_EQ(runImport({"-o", dir / "OUT.XLSX", data}).code, 0);
    // The CSV output ends its line with CRLF.
    EXPECT_EQ(runImport({"-o", dir / "OUT.CSV", data}).code, 0);
    EXPECT_EQ(contentOf(dir / "OUT.CSV"), "keep,me\r\n");

    // A folder or a pipe by the output's name is refused and left as it is.
    dir.mkdir("folder.xlsx");
    ::mkfifo((dir / "pipe.csv").c_str(), 0600);
    // A folder or a FIFO at the output's name makes saving fail with 1, and the message names the
    // target.
    for (const std::string& target : {dir / "folder.xlsx", dir / "pipe.csv"}) {
        const Result r = runImport({"-o", target, data});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.output.find("Could not save \"" + target), std::string::npos) << r.output;
    }
    struct stat info {};
    // The FIFO is still a FIFO afterwards, not replaced by a regular file.
    EXPECT_EQ(::stat((dir / "pipe.csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // The longest name the folder allows is written as any other.
    const std::string longest = dir / (std::string(243, 'n') + ".xlsx");
    EXPECT_EQ(runImport({"-o", longest, data}).code, 0);
    EXPECT_NE(readBack(longest).find("1/1:s:keep"), std::string::npos);
}

TEST(MelvantraImport, ACsvOfOneSheetWhoseNeighbourWasLeftEmpty) {
    // 949,999 rows fill the sheet past the nearly-full mark: an empty sheet follows.
    TempDir dir;
    std::string rows;
    // Two bytes per row, so one allocation holds all 949,999 lines.
    rows.reserve(949999 * 2);
    for (int r = 0; r < 949999; ++r) {
        rows += "1\n";
    }
    const std::string big = dir.write("big.txt", rows);
    const Result r = runImport({"-o", dir / "big.csv", big});
    EXPECT_EQ(r.code, 0) << r.output;
    // wc -l prints the line count and the path. The CSV must hold exactly the input's lines, so
    // the empty sheet added none.
    EXPECT_EQ(Capture({"/usr/bin/wc", "-l", dir / "big.csv"}), "949999 " + dir / "big.csv" + "\n");
}

TEST(MelvantraImport, VersionIsTheProjects) {
    const Result r = runImport({"--version"});
    EXPECT_EQ(r.code, 0);
    // MELVANTRA_VERSION is joined to the text by string-literal concatenation.
    EXPECT_EQ(r.output, "melvantra-import " MELVANTRA_VERSION "\n");
}

// The report is read back by Python's json module, as a pipeline would.
std::string readReport(const std::string& json) {
    // Prints the summary on one line, then one line per file with its base name and its reason cut
    // to 20 characters. Seconds is printed only as a comparison, since its value varies.
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "s = d['summary']\n"
        "print(s['files'], s['imported'], s['refused'], s['rows'], s['output'],"
        " s['exit_status'], s['seconds'] >= 0)\n"
        "for f in d['files']:\n"
        "    print(f['path'].rsplit('/', 1)[-1], f['status'], f['reason'][:20], f['detected_as'],"
        " f['rows'], f['columns'], f['placed_at'])\n";
    return Capture({"/usr/bin/python3", "-c", script, json});
}

TEST(MelvantraImport, AReportOfEveryFileIsWrittenAlsoWhenTheRunFails) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "id,name\n1,x\n");
    const std::string png = dir.write("p.csv", std::string("\x89PNG\r\n\x1a\n", 8) + "zz");
    const std::string b = dir.write("b.tsv", "x\ty\tz\n");
    const std::string report = dir / "run.json";
    const Result r =
        runImport({"--files-sheet", "--report", report, "-o", dir / "out.xlsx", a, png, b});
    EXPECT_EQ(r.code, 1) << r.output;
    // Traced: 3 files, 2 imported, 1 refused, and 3 rows (a's header and row plus b's one row),
    // with exit status 1. a fills A1:B2, so b starts at row 3 as A3:C3. The refused p.csv has 0
    // rows, 0 columns and no placement, and only its reason's first 20 characters appear.
    EXPECT_EQ(readReport(report), "3 2 1 3 " + dir / "out.xlsx" +
                                      " 1 True\n"
                                      "a.csv imported  text, UTF-8, comma-separated 2 2 "
                                      "Sheet1!A1:B2\n"
                                      "p.csv refused it looks like a PNG   0 0 \n"
                                      "b.tsv imported  text, UTF-8, tab-separated 1 3 "
                                      "Sheet1!A3:C3\n");

    // The output could not be written: the report says so (no output) and is still there.
    const std::string csv = dir / "run.csv";
    EXPECT_EQ(runImport({"--report", csv, "-o", dir / "no/such/out.xlsx", a}).code, 1);
    const std::string text = Capture({"/bin/cat", csv});
    // A CSV report is a file table, a blank line, then a summary table. The output field is empty
    // because nothing was saved, and the check stops before the seconds value.
    EXPECT_EQ(text.rfind("path,status,reason,detected_as,rows,columns,placed_at,notes\r\n" + a +
                             ",imported,,\"text, UTF-8, comma-separated\",2,2,Sheet1!A1:B2,\r\n"
                             "\r\nfiles,imported,refused,rows,output,seconds,exit_status\r\n"
                             "1,1,0,2,,",
                         0),
              0u)
        << text;

    // A report that cannot be written makes the run fail, and says why.
    const Result unwritable =
        runImport({"--report", dir / "no/such/r.json", "-o", dir / "o.xlsx", a});
    // An unwritable report alone turns a successful import into exit 1.
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.output.find("cannot write the report"), std::string::npos);
}

TEST(MelvantraImport, TheReportNeverReplacesAnInputOrTheOutput) {
    TempDir dir;
    const std::string data = dir.write("data.csv", "keep,me\n");
    const std::string old = dir.write("old.json", "{}");
    ::symlink(data.c_str(), (dir / "link.csv").c_str());
    struct UsageCase {
        std::vector<std::string> args;
        std::string said;
    };
    // The report named as an input, through a link, inside an input folder, equal to the output
    // after "./", with a wrong extension, and --report without a value; all of them give 2.
    const UsageCase usage[] = {
        {{"--report", data, "-o", dir / "o.xlsx", data}, "is also a file to import"},
        {{"--report", dir / "link.csv", "-o", dir / "o.xlsx", data}, "is also a file to import"},
        {{"--report", old, "-o", dir / "o.xlsx", dir.path()}, "is also a file to import"},
        {{"--report", dir / "o.csv", "-o", dir / "./o.csv", data}, "is also the output file"},
        {{"--report", dir / "r.txt", "-o", dir / "o.xlsx", data}, "must end in .json or .csv"},
        {{"-o", dir / "o.xlsx", data, "--report"}, "--report needs a value"},
    };
    for (const UsageCase& c : usage) {
        const Result r = runImport(c.args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    EXPECT_EQ(contentOf(data), "keep,me\n");
    EXPECT_EQ(contentOf(old), "{}");
    struct stat info {};
    // The clash between report and output left no o.csv behind.
    EXPECT_NE(::stat((dir / "o.csv").c_str(), &info), 0);
}

// Runs the program with standard error on a terminal of its own; returns what it showed.
std::string runOnTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), MELVANTRA_IMPORT);
    int master = -1;
    int terminal = -1;
    // openpty returns a master end and a terminal end; if none can be had, "no terminal" is
    // returned and the prefix checks fail.
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
        return "no terminal";
    }
    const pid_t pid = ::fork();
    // In the child, standard error goes to the terminal end and standard output to /dev/null, so
    // only what the program writes to standard error is returned. The child's master copy is
    // closed, leaving the parent's copy as the only reader.
    if (pid == 0) {
        ::dup2(terminal, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(master);
        // execv needs a NUL-terminated array of char pointers into args, which stays alive until
        // the exec. _exit(127) runs only when execv fails, and it skips the stdio flushing and
        // atexit handlers the child copied from the parent.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(terminal);
    // The parent has closed its terminal end, so once the child exits, read on the master stops
    // returning data and the loop ends.
    std::string shown;
    char buffer[4096];
    // A read interrupted by a signal is retried; any other error or end of data stops the loop.
    for (ssize_t got;
         (got = ::read(master, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);) {
        // On EINTR got is -1, so nothing is appended.
        shown.append(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    }
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    // The child is reaped only after its output has been drained.
    return shown;
}

TEST(MelvantraImport, AProgressLineOnATerminalOnly) {
    TempDir dir;
    // The output goes into another folder, so the imported folder holds only the three parts and
    // the count reads 0/3.
    TempDir results;
    for (int i = 0; i < 3; ++i) {
        dir.write("part" + std::to_string(i) + ".csv", "a,b\n1,2\n");
    }
    const std::string out = results / "out.xlsx";
    // "\r" and "\033[K" return to the start of the line and clear it; the first update shows 0 of
    // 3 files and the first file's name.
    const std::string line = "\r\033[K0/3 files  0 rows  0.0 MB/s  0:00  part0.csv";
    EXPECT_EQ(runOnTerminal({"-o", out, dir.path()}).rfind(line, 0), 0u);
    // --quiet on a terminal shows nothing.
    EXPECT_EQ(runOnTerminal({"--quiet", "-o", out, dir.path()}), "");
    // With --progress given before --quiet, nothing shows on a terminal.
    EXPECT_EQ(runOnTerminal({"--progress", "--quiet", "-o", out, dir.path()}), "");
    // Not a terminal: nothing, unless asked for; the line ends cleared.
    EXPECT_EQ(runImport({"-o", out, dir.path()}).output, "");
    // Off a terminal, with --quiet given before --progress, the line is shown and the output ends
    // with the clearing sequence.
    const std::string forced = runImport({"--quiet", "--progress", "-o", out, dir.path()}).output;
    EXPECT_EQ(forced.rfind(line, 0), 0u) << forced;
    EXPECT_EQ(forced.substr(forced.size() - 4), "\r\033[K");
}

// What a spreadsheet application finds in the saved result: the header row frozen and
// filtered, fitted widths, dates as dates shown as written, decimal commas as numbers; and
// with --as-text, nothing typed. Read back by openpyxl, the dates also by LibreOffice.
TEST(MelvantraImport, AResultReadyToUse) {
    TempDir dir;
    // Semicolon-separated, with decimal commas (1.234,56 and 0,5), ISO dates and date-times; the
    // second date-time has a space instead of T.
    const std::string a =
        dir.write("a.csv",
                  "id;Betrag;Datum;Zeit\n1;1.234,56;2024-01-09;2024-01-09T13:45:00\n"
                  "2;0,5;2024-02-29;2024-01-09 13:45\n");
    const std::string b =
        dir.write("b.csv", "id;Betrag;Datum;Zeit\n3;12,5;01/02/2024;2024-03-01T00:00:00\n");
    // The script prints the frozen panes and filter range, the widths of columns A to D, each data
    // row as type:value pairs, and C2 of a second sheet if one exists.
    const std::string script =
        "import openpyxl,sys\n"
        "b=openpyxl.load_workbook(sys.argv[1])\n"
        "s=b.worksheets[0]\n"
        "print(s.freeze_panes, s.auto_filter.ref)\n"
        "print(' '.join(f'{c}={s.column_dimensions[c].width}' for c in 'ABCD'))\n"
        "for row in s.iter_rows(min_row=2):\n"
        "  print(' '.join(type(c.value).__name__+':'+str(c.value) for c in row))\n"
        "if len(b.worksheets)>1:\n"
        "  print(b.worksheets[1]['C2'].value)\n";
    // Typed: 1.234,56 becomes float 1234.56, 01/02/2024 stays a string, the filter covers A1:D4
    // (header and three rows), and C2 of the Files sheet gives the detection summary. As text:
    // nothing is frozen or filtered, every cell is a string, and because the files are not
    // combined, b's header is an ordinary row.
    const struct {
        const char* name;
        std::vector<std::string> flags;
        std::string read;
    } cases[] = {
        {"typed, header once",
         {"--header-once", "--files-sheet"},
         "A2 A1:D4\n"
         "A=5.7109375 B=8.7109375 C=11.7109375 D=20.7109375\n"
         "int:1 float:1234.56 datetime:2024-01-09 00:00:00 datetime:2024-01-09 13:45:00\n"
         "int:2 float:0.5 datetime:2024-02-29 00:00:00 datetime:2024-01-09 13:45:00\n"
         "int:3 float:12.5 str:01/02/2024 datetime:2024-03-01 00:00:00\n"
         "text, UTF-8, semicolon-separated; decimal comma in column B; ISO dates in columns C, "
         "D\n"},
        {"as text, not combined",
         {"--as-text"},
         "None None\n"
         "A=5.7109375 B=9.7109375 C=11.7109375 D=20.7109375\n"
         "str:1 str:1.234,56 str:2024-01-09 str:2024-01-09T13:45:00\n"
         "str:2 str:0,5 str:2024-02-29 str:2024-01-09 13:45\n"
         "str:id str:Betrag str:Datum str:Zeit\n"
         "str:3 str:12,5 str:01/02/2024 str:2024-03-01T00:00:00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out.xlsx";
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-o", out, a, b});
        const Result run = runImport(args);
        // A failed run ends the whole test here, before any read-back.
        ASSERT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(Capture({"/usr/bin/python3", "-c", script, out}), c.read);
    }
    // LibreOffice reads the dates as dates whose format shows them as they were written.
    const std::string out = dir / "dates.xlsx";
    ASSERT_EQ(runImport({"--header-once", "-o", out, a, b}).code, 0);
    int status = 0;
    // LibreOffice converts the book to CSV using a user profile inside the temporary folder, so no
    // shared profile is used or changed.
    const std::string log =
        Capture({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.path() + "/profile",
                 "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                 "--outdir", dir / "lo", out},
                &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;
    // The converted CSV shows the dates as written; for example, 2024-01-09 13:45 is not
    // reformatted.
    EXPECT_EQ(contentOf(dir / "lo/dates.csv"),
              "id,Betrag,Datum,Zeit\n1,1234.56,2024-01-09,2024-01-09T13:45:00\n"
              "2,0.5,2024-02-29,2024-01-09 13:45\n3,12.5,01/02/2024,2024-03-01T00:00:00\n");
    const std::string lo =
        Capture({"/usr/bin/python3", "-c",
                 "import openpyxl,sys\ns=openpyxl.load_workbook(sys.argv[1]).active\n"
                 "print(s['C2'].is_date, s['D3'].is_date, s['C4'].is_date)",
                 out});
    // C2 and D3 hold dates, while C4 holds the string 01/02/2024 and does not.
    EXPECT_EQ(lo, "True True False\n");
}

// A stacked result too long for one sheet saves as one .csv: the sheets it went on to, one
// after another, the header once, every line as a plain concatenation of the files gives it.
TEST(MelvantraImport, ACsvOfAnyLength) {
    TempDir dir;
    std::vector<std::string> files;
    std::string expected = "n,when,what\r\n";
    // Three files of 400,000 rows each, with n running from 0 to 1,199,999 across them, so a
    // dropped or repeated line changes the text.
    for (int f = 0; f < 3; ++f) {
        std::string text = "n,when,what\n";
        for (int r = 0; r < 400000; ++r) {
            const std::string line =
                std::to_string(f * 400000 + r) + ",2024-01-09,row " + std::to_string(r);
            text += line + "\n";
            // The expected text keeps one header and turns every newline into CRLF.
            expected += line + "\r\n";
        }
        files.push_back(dir.write("part" + std::to_string(f) + ".csv", text));
    }
    const std::string out = dir / "all.csv";
    std::vector<std::string> args = {"--header-once", "-o", out};
    args.insert(args.end(), files.begin(), files.end());
    const Result run = runImport(args);
    ASSERT_EQ(run.code, 0) << run.output;
    std::ifstream in(out, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    // 1,200,000 data lines plus the header give 1,200,001 newlines, more than one sheet of
    // 1,048,576 rows can hold.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1200001);
    // EXPECT_TRUE reports only that the comparison failed, where EXPECT_EQ would print both
    // strings of tens of megabytes.
    EXPECT_TRUE(written == expected);
    // Each source on a sheet of its own is no one table: refused, saying why.
    args = {"--separate-sheets", "-o", dir / "separate.csv", files[0], files[1]};
    const Result separate = runImport(args);
    // Separate sheets cannot be flattened into one CSV, so the run exits 1.
    EXPECT_EQ(separate.code, 1);
    EXPECT_NE(separate.output.find("more than one sheet"), std::string::npos) << separate.output;
}

}  // namespace
}  // namespace melvantra
