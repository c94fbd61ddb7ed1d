/*
 * Runs the importer on damaged, disguised and awkward inputs and checks that each one is either
 * imported or reported, without costing the files around it their rows. A case builds its odd
 * input inside a fresh temporary folder through a callback. The test places that input between two
 * plain CSV files on the command line, and a Python helper dumps the written workbook as "sheet
 * NAME" lines followed by "row/column:type:value" lines such as "1/1:s:first". Each case fixes the
 * exit code, a message fragment that must appear together with the "at line" trailer, and a cell
 * the dump must hold. A second test feeds more rows than one sheet can take and counts the rows
 * across every worksheet part in the saved archive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra {
namespace {

using testing::Capture;
using testing::TempDir;

struct ImportResult {
    int code;
    std::string output;
};

// Prepends the importer. For an unprivileged case it also wraps the call in setpriv with fixed
// user and group ids and supplementary groups cleared, so the mode bits a case sets are checked
// against another user.
ImportResult importAs(bool unprivileged, std::vector<std::string> args) {
    args.insert(args.begin(), MELVANTRA_IMPORT);
    if (unprivileged) {
        args.insert(args.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    int status = 0;
    // The third argument is the one runImport in the other test file labels withStderr; the report
    // phrases a case expects are searched for in this text.
    std::string out = Capture(args, &status, true);
    // A run that ends by a signal yields -1, which matches no expected code, so a crash always
    // fails its case.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Dumps a workbook through the shared readxlsx.py helper; the cell checks below search its
// row/column:type:value lines.
std::string sheets(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}

// Every bad file sits between two good ones; the good ones must always arrive.
struct Case {
    // Shown by SCOPED_TRACE, so a failure names its case.
    std::string name;
    std::function<std::string(const TempDir&)> make;  // returns the path to import
    int code;                                         // 0 imported, 1 reported
    std::string said;                                 // part of the report, if any
    std::string cell;                                 // a cell the output must hold, if any
    // When set, the run goes through setpriv; only the two permission cases set it.
    bool unprivileged = false;
    // Placed before the other arguments; only the --separate-sheets cases fill it.
    std::vector<std::string> options = {};
    // Checked only when said is non-empty; the case-only sheet name clash expects 264 instead.
    int line = 132;  // where the report says the run stumbled
};

TEST(BadInput, EveryGoodFileStillImportsAndEveryBadOneIsExplained) {
    // A fixed seed makes the "binary file" bytes the same on every run; the lambda captures this
    // engine by reference.
    std::mt19937 random(11);
    const std::vector<Case> cases = {
        {"empty file", [](const TempDir& d) { return d.write("empty.csv", ""); }, 0, "", ""},
        {"binary file",
         [&](const TempDir& d) {
             std::string bytes(4096, '\0');
             for (char& c : bytes) {
                 // Each of the 4096 bytes is the low byte of one engine output.
                 c = static_cast<char>(random());
             }
             return d.write("blob.bin", bytes);
         },
         1, "blob.bin\": it looks like a binary file, not text or a spreadsheet", ""},
        {"a PNG image named .csv",
         [](const TempDir& d) {
             // The length is passed explicitly because the literal holds NUL bytes, which would
             // otherwise end the string early.
             return d.write("picture.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
         },
         1, "picture.csv\": it looks like a PNG image", ""},
        {"a PDF document",
         [](const TempDir& d) { return d.write("doc.txt", "%PDF-1.7\n%\xE2\xE3\n"); }, 1,
         "it looks like a PDF document", ""},
        {"a gzip archive",
         [](const TempDir& d) { return d.write("data.csv.gz", std::string("\x1F\x8B\x08\0", 4)); },
         1, "it looks like a gzip archive", ""},
        {"a program",
         [](const TempDir& d) {
             // Seven bytes, again with an explicit length because of the embedded NUL-free but
             // non-text bytes the case name describes.
             return d.write("tool", std::string("\x7F"
                                                "ELF\2\1\1",
                                                7));
         },
         1, "it looks like a program (ELF)", ""},
        {"a zip archive that holds no workbook",
         [](const TempDir& d) {
             // Python's zipfile writes a valid archive holding only a.txt, so the file opens as a
             // zip but contains no workbook part.
             const std::string zip = d / "notes.zip";
             Capture({"/usr/bin/python3", "-c",
                      "import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').writestr('a.txt','hi')",
                      zip});
             return zip;
         },
         1, "it looks like a zip archive, not text or a spreadsheet", ""},
        {"a workbook cut short",
         [](const TempDir& d) {
             // A real workbook is made by the importer itself, then only its first half is kept,
             // so the archive starts well and breaks partway.
             Capture({MELVANTRA_IMPORT, "-o", d / "whole.xlsx", d.write("w.csv", "x\n")});
             std::ifstream in(d / "whole.xlsx", std::ios::binary);
             std::string bytes((std::istreambuf_iterator<char>(in)), {});
             return d.write("cut.xlsx", bytes.substr(0, bytes.size() / 2));
         },
         1, "cut.xlsx\": it is a damaged zip archive", ""},
        {"an OLE2 file that holds no workbook (as an encrypted one)",
         [](const TempDir& d) {
             // Builds 4096 bytes with an eight-byte header at the front and zeros after; only the
             // start of the message, up to "it is", is checked.
             std::string ole(4096, '\0');
             ole.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
             return d.write("locked.xlsx", ole);
         },
         1, "locked.xlsx\": it is", ""},
        {"our own earlier result in the folder imports as a workbook",
         [](const TempDir& d) {
             // The importer's own output, made from e.csv in the same folder. Only earlier.xlsx is
             // passed on, and its cell must come through.
             Capture({MELVANTRA_IMPORT, "-o", d / "earlier.xlsx", d.write("e.csv", "earlier,7\n")});
             return d / "earlier.xlsx";
         },
         0, "", "s:earlier"},
        {"NUL bytes",
         [](const TempDir& d) { return d.write("nul.csv", std::string("x\0y,z\n", 6)); }, 0, "",
         "s:z"},
        {"invalid UTF-8 read as Windows-1252",
         [](const TempDir& d) { return d.write("latin.csv", "caf\xE9,na\xEFve\n"); }, 0, "",
         "s:café"},
        {"UTF-16 with BOM",
         [](const TempDir& d) {
             // Ten bytes: a two-byte mark, then two-byte units, with "w" expected back as a cell.
             return d.write("wide.txt", std::string("\xFF\xFEw\0\t\0v\0\n\0", 10));
         },
         0, "", "s:w"},
        {"unterminated quote",
         [](const TempDir& d) { return d.write("open.csv", "q,\"never closed\nrest\n"); }, 0, "",
         "s:never closed\\nrest\\n"},
        {"a single line of 50 MB",
         [](const TempDir& d) {
             // Appends six-character fields until the line reaches 50 << 20 = 52,428,800 bytes,
             // which takes 8,738,134 repeats. That is far past 16,384 fields, so the column limit
             // is what reports it.
             std::string line;
             line.reserve(50 << 20);
             while (line.size() < (50u << 20)) {
                 line += "12345,";
             }
             return d.write("wide.csv", line + "\n");
         },
         1, "has more than 16384 columns", ""},
        {"a field over 32,767 characters",
         [](const TempDir& d) {
             return d.write("long.csv", "ok\n" + std::string(40000, 'x') + "\n");
         },
         1, "line 2, column 1 is longer than 32,767 characters", ""},
        {"20,000 columns",
         [](const TempDir& d) {
             std::string line;
             // 20,000 "c," pairs give at least 20,000 fields, past the 16,384-column limit.
             for (int i = 0; i < 20000; ++i) {
                 line += "c,";
             }
             return d.write("cols.csv", line + "\n");
         },
         1, "has more than 16384 columns", ""},
        {"a folder given as a file", [](const TempDir& d) { return d.mkdir("folder.csv"); }, 0, "",
         ""},
        {"a FIFO",
         [](const TempDir& d) {
             // No writer ever opens this FIFO, and opening it for reading would block. The run
             // finishing at all shows it was refused by type before being read.
             const std::string fifo = d / "pipe.csv";
             ::mkfifo(fifo.c_str(), 0644);
             return fifo;
         },
         1, "not a regular file", ""},
        {"a file without read permission",
         [](const TempDir& d) {
             // Mode 0600 leaves no bits for other users, so the unprivileged run is denied reading
             // the file.
             const std::string path = d.write("secret.csv", "s\n");
             ::chmod(path.c_str(), 0600);
             return path;
         },
         1, "Permission denied", "", true},
        {"a file that vanished after listing", [](const TempDir& d) { return d / "gone.csv"; }, 1,
         "No such file or directory", ""},
        {"odd names",
         [](const TempDir& d) { return d.write("sp ace \"q\" 'a'\nnl\xFF.csv", "odd\n"); }, 0, "",
         "s:odd"},
        {"U+FFFE and U+FFFF in UTF-8",
         [](const TempDir& d) {
             // Two UTF-8 noncharacters sit between a and b and are expected as _xFFFE_ and _xFFFF_
             // escapes in the cell text.
             return d.write("nonchar.txt",
                            "a\xEF\xBF\xBE\xEF\xBF\xBF"
                            "b\n");
         },
         0, "", "s:a_xFFFE__xFFFF_b"},
        {"U+FFFF in UTF-16",
         [](const TempDir& d) {
             // The same check for a noncharacter that arrives as a UTF-16 unit.
             return d.write("nonchar16.txt", std::string("\xFF\xFEx\0\xFF\xFF\n\0", 8));
         },
         0, "", "s:x_xFFFF_"},
        {"text that looks like an escape",
         [](const TempDir& d) { return d.write("escape.txt", "_x000D_\n"); }, 0, "",
         "s:_x005F_x000D_"},  // openpyxl leaves escapes as they are; LibreOffice is checked below
        {"a file name that is not UTF-8 names a sheet",
         [](const TempDir& d) { return d.write("caf\xE9.txt", "named\n"); },
         0,
         "",
         "sheet café",
         false,
         {"--separate-sheets"}},
        {"a source named like a placeholder sheet",
         [](const TempDir& d) { return d.write("Temp Sheet xx2.csv", "mine\n"); },
         0,
         "",
         "sheet Temp Sheet xx2\n1/1:s:mine",
         false,
         {"--separate-sheets"}},
        {"a source named like the host's added sheets",
         [](const TempDir& d) {
             // The files are named like the sheets a spreadsheet host adds by default; the
             // expectation shows both names kept, each holding its own row.
             d.write("pair/Sheet2.txt", "two\n");
             d.write("pair/Sheet3.txt", "three\n");
             return d / "pair";
         },
         0,
         "",
         "sheet Sheet2\n1/1:s:two\nsheet Sheet3\n1/1:s:three",
         false,
         {"--separate-sheets"}},
        {"sheet names that differ by case only",
         [](const TempDir& d) {
             // Two names equal but for case map to one sheet name twice. The clash is reported
             // with code 1, and the lowercase file's row must still be found at 1/1.
             d.write("case/Data.csv", "upper\n");
             d.write("case/data.csv", "lower\n");
             return d / "case";
         },
         1,
         "\"data\" is already taken by another sheet (a sheet of \"",
         "1/1:s:lower",
         false,
         {"--separate-sheets"},
         264},
        {"UTF-32 LE",
         [](const TempDir& d) {
             // Twelve bytes: a four-byte byte order mark and two four-byte units, read back as
             // "Jé".
             return d.write("w32le.txt", std::string("\xFF\xFE\0\0J\0\0\0\xE9\0\0\0", 12));
         },
         0, "", "s:Jé"},
        {"UTF-32 BE",
         [](const TempDir& d) {
             // The same content with the byte order reversed, which must give the same cell.
             return d.write("w32be.txt", std::string("\0\0\xFE\xFF\0\0\0J\0\0\0\xE9", 12));
         },
         0, "", "s:Jé"},
        {"UTF-16 LE without BOM",
         [](const TempDir& d) {
             // Ten bytes of two-byte units with no mark, expected as "José", so the encoding has
             // to be found from the bytes alone.
             return d.write("w16.txt", std::string("J\0o\0s\0\xE9\0\n\0", 10));
         },
         0, "", "s:José"},
        {"UTF-8 cut off at the very end",
         [](const TempDir& d) { return d.write("cut.txt", "José\n\xE2\x82"); }, 0, "", "s:José"},
        {"folders in any script, with \"?\", deeper than 260 characters",
         [](const TempDir& d) {
             // "tree/日本/why?" is 16 bytes. Eight levels of "/" plus 40 letters ("a" to "h") add
             // 328, and "/deep.txt" brings the file's path below the temporary folder to 353
             // bytes.
             std::string deep = "tree/日本/why?";
             for (int level = 0; level < 8; ++level) {
                 deep += "/" + std::string(40, static_cast<char>('a' + level));
             }
             d.write(deep + "/deep.txt", "bottom\n");
             return d / "tree";
         },
         0, "", "s:bottom"},
        {"a folder that can be listed but not entered",
         [](const TempDir& d) {
             // Mode 0744 gives other users read but not execute, so the unprivileged run can list
             // outer/shut but cannot open inside.txt. The expected code is 0 and no message is
             // required.
             d.write("outer/shut/inside.txt", "hidden\n");
             ::chmod((d / "outer/shut").c_str(), 0744);
             return d / "outer";
         },
         0, "", "", true},
        {"a folder with a link loop",
         [](const TempDir& d) {
             // loop/again points back at loop itself. Expecting code 0 with "inside" found shows
             // the folder walk ends instead of following the link forever.
             d.write("loop/in.csv", "inside\n");
             ::symlink((d / "loop").c_str(), (d / "loop/again").c_str());
             return d / "loop";
         },
         0, "", "s:inside"},
    };
    // Each case gets a fresh folder, so files and modes from one case never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path().c_str(), 0777);  // the unprivileged run writes its output here
        const std::string good1 = dir.write("good1.csv", "first,1\n");
        // Written after good1 and before good2, so the bad input is the middle path on the command
        // line.
        const std::string bad = c.make(dir);
        const std::string good2 = dir.write("good2.csv", "last,2\n");
        const std::string out = dir / "out.xlsx";
        std::vector<std::string> args = c.options;
        // Case options come first, then the output and the three inputs in order.
        args.insert(args.end(), {"-o", out, good1, bad, good2});
        const ImportResult run = importAs(c.unprivileged, args);
        EXPECT_EQ(run.code, c.code) << run.output;
        if (!c.said.empty()) {
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
            // Every reported failure must also carry the "at line" trailer with the case's line
            // number.
            EXPECT_NE(run.output.find("PushButton2_Click at line " + std::to_string(c.line)),
                      std::string::npos);
        }
        const std::string dump = sheets(out);
        // good1 is first on the command line, so its cell must be the first cell of the first
        // sheet.
        EXPECT_NE(dump.find("1/1:s:first"), std::string::npos) << dump;
        // Where good2 lands depends on what the bad input added, so only its value is checked.
        EXPECT_NE(dump.find(":s:last"), std::string::npos) << dump;
        if (!c.cell.empty()) {
            EXPECT_NE(dump.find(c.cell), std::string::npos) << dump;
        }
    }
}

// Two and a half million one-number lines are more than the 1,048,576 rows one sheet can hold, so
// the result needs at least three sheets.
TEST(BadInput, RowsPastTheGridContinueAndNothingIsLost) {
    TempDir dir;
    {
        // The inner block closes the stream, so the file is flushed before the importer reads it.
        std::ofstream big(dir / "big.csv");
        for (int r = 1; r <= 2500000; ++r) {
            big << r << '\n';
        }
    }
    const std::string out = dir / "out.xlsx";
    const ImportResult run = importAs(false, {"-o", out, dir / "big.csv"});
    EXPECT_EQ(run.code, 0) << run.output;
    // Every row arrives, on further sheets: count the rows of every sheet.
    const std::string rows =
        Capture({"/usr/bin/python3", "-c",
                 "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                 "print(sum(z.read(n).count(b'<row ') for n in z.namelist() if 'worksheets/' in n),"
                 " len([n for n in z.namelist() if 'worksheets/' in n]))",
                 out});
    // The script prints the number of "<row " elements across all worksheet parts and the number
    // of those parts. "2500000 3" means no row was dropped or doubled and three sheets were used.
    EXPECT_EQ(rows, "2500000 3\n");
}

}  // namespace
}  // namespace melvantra
