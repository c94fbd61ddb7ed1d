/*
 * Requires each cell difference between LibreOffice's reading and the import command's reading of
 * the same workbooks to match an entry of kAccepted, and each entry of kAccepted to be matched at
 * least once. When no soffice is at its fixed path, the test is skipped rather than failed. The
 * import must report nothing beyond formulas that lack a computed value, and must exit 1 exactly
 * when it reports something.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/processes.h"
#include "support/tempdir.h"

// The same workbooks read by LibreOffice and by us, compared cell for cell: LibreOffice
// converts each source to .xlsx, we import it into an .xlsx, and openpyxl reads both
// (tests/support/compare_workbooks.py). The sources are made here: by openpyxl and part by
// part (tests/support/make_corpus.py), and by LibreOffice from those, as .ods and .xls.
namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;
namespace fs = std::filesystem;

// Differences where we read the source differently from LibreOffice on purpose, or where
// LibreOffice's own result is not the source's content. A line of the comparison is
// "SOURCE SHEET!CELL what: LIBREOFFICE | OURS".
struct Accepted {
    // regex_match is used, so the pattern must match the whole prefixed line, not just part of it.
    const char* pattern;
    const char* reason;
};
// Only the first matching entry is marked used. An entry whose lines are always matched first by
// an earlier entry stays unused and fails the final check.
const Accepted kAccepted[] = {
    {R"(handmade\.xlsx Text!(B1|C1) value: .*)",
     "LibreOffice decodes only the _xHHHH_ escapes of control characters; a spreadsheet "
     "application decodes every one, as we do (_x0048_i is Hi)"},
    {R"(handmade_(ods|xls)\.xlsx Text!(B1|C1) value: .*)",
     "LibreOffice kept _xHHHH_ undecoded in its .ods/.xls; its .xlsx then writes that text "
     "unescaped (read back as the characters), while we write it escaped as _x005F_xHHHH_, "
     "which openpyxl does not decode"},
    {R"((openpyxl|gnumeric)(_ods|_xls)?\.xlsx Kinds!H4 value: .*)",
     "openpyxl (and gnumeric after it) writes the text _x0041_ without escaping it, so it "
     "reads as A in a "
     "spreadsheet application and here; LibreOffice keeps it undecoded"},
    {R"(openpyxl\.xlsx Kinds!G4 type: e '#VALUE!' \| s '=not a formula')",
     "openpyxl writes a text starting with = as a formula with no cached value: LibreOffice "
     "makes an error of it; the formula engine cannot read it, so we keep its text and tell it"},
    {R"(formulas\.xlsx Calc Sheet!A4 value: 'x' \| '=VLOOKUP\(3,Data!A2:B4,2,0\)')",
     "a formula without a cached value whose function the formula engine does not have: "
     "LibreOffice computes it; we keep its text and tell it (every other formula of the sheet "
     "is computed as LibreOffice computes it)"},
    {R"(formulas_xls\.xlsx Calc Sheet!(F1|E2) type: n [01]\.0 \| b (True|False))",
     "LibreOffice writes a comparison's result into its .xls as the number 0 or 1, and reading "
     "its own file takes it for a logical value again; we keep the number the record holds"},
    {R"(openpyxl_ods\.xlsx Kinds!G4 value: '#VALUE!' \| 'Err:509')",
     "the same formula in LibreOffice's .ods holds its own error Err:509, which its .xlsx "
     "writes as #VALUE!; we keep the error the file holds"},
    {R"((openpyxl|gnumeric)_ods\.xlsx Kinds!E4 value: 'tabhere' \| 'tab\\there')",
     "LibreOffice's .xlsx drops the tab of a text (the .ods holds <text:tab/>); we keep it"},
    {R"((openpyxl|gnumeric)_xls\.xlsx Kinds!([B-H]2|G4) value: '#N/A' \| '#.*')",
     "LibreOffice reads every error value of its own .xls back as #N/A; the file's records "
     "hold each error's code, which we keep"},
    {R"((openpyxl|builtin|gnumeric)_ods\.xlsx (Formats|Ids|Kinds)![A-Z]+[0-9]+ value: -?[0-9.e-]+ \| -?[0-9.e-]+)",
     "dates before 1900-03-01: LibreOffice counts days from 1899-12-30 with no 29 February "
     "1900, spreadsheet files count with it; we keep the date the .ods shows, one serial "
     "day apart from LibreOffice's"},
    {R"((openpyxl|mac1904|builtin|gnumeric)_ods\.xlsx [A-Za-z]+![A-Z]+[0-9]+ format: currency \| number)",
     "a currency style whose symbol is left to the locale (an empty number:currency-symbol) is "
     "read without one; a symbol written as letters (USD) is kept as quoted text, which the "
     "comparison does not take for a currency"},
    {R"(gnumeric\.xlsx Kinds!G4 type: e '#NAME\?' \| s '#"not a formula"')",
     "gnumeric writes a formula it could not read as an error of its own, #\"not a formula\": "
     "LibreOffice computes the formula again (#NAME?); we keep what the file shows, as text, "
     "since no spreadsheet application reads that error back"},
    {R"((xlsxwriter(_inline|1904)?|gnumeric_biff)_xls\.xlsx Kinds!B5 type: s 'ab' \| n 0\.0)",
     "LibreOffice's .xls of a formula whose text result it took from the source holds 0 as "
     "the result, and reading its own file it computes the formula again; we keep what the "
     "record holds"},
    {R"((xlsxwriter(_inline|1904)?_xls|gnumeric_biff)\.xlsx Kinds!D5 type: n 1\.0 \| b True)",
     "a comparison's result is a logical value in the .xls record (LibreOffice's and "
     "gnumeric's); reading an .xls, LibreOffice computes the formula again as the number 1; "
     "we keep the logical value the record holds"},
    {R"(gnumeric_biff_ods\.xlsx Kinds!(B4|C4|D5) type: b (True|False) \| n [01]\.0)",
     "gnumeric writes TRUE and FALSE as the formulas TRUE() and FALSE(); LibreOffice's .ods of "
     "them and of a comparison holds the numbers 1 and 0, shown as 1 and 0, and reading it "
     "LibreOffice computes the formulas again into logical values; we keep what the file "
     "holds and shows"},
};

// Drops the folder and the last extension: "all/book_ods.ods" gives "book_ods".
std::string stem(const fs::path& path) {
    return path.stem().string();
}

TEST(Differential, WorkbooksReadCellForCellAsLibreOfficeReadsThem) {
    if (!fs::exists("/usr/bin/soffice")) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it): the "
                        "differential test did not run";
    }
    TempDir dir;
    // src holds the generated files, ods and xls hold LibreOffice's conversions, all holds every
    // source, and lo and ours hold the two sets of .xlsx results.
    for (const char* folder : {"src", "ods", "xls", "all", "lo", "ours"}) {
        fs::create_directories(dir / folder);
    }
    int status = 0;
    const std::string made =
        Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/make_corpus.py", dir / "src"},
                &status, true);
    // The script's output is printed when it fails.
    ASSERT_EQ(WEXITSTATUS(status), 0) << made;
    const auto convert = [&](const char* format, const std::string& into,
                             const std::vector<std::string>& files) {
        // The profile folder is put in the temporary directory, so this conversion does not use
        // the user's LibreOffice profile.
        std::vector<std::string> argv = {"/usr/bin/soffice",
                                         "-env:UserInstallation=file://" + dir.path() + "/profile",
                                         "--headless",
                                         "--convert-to",
                                         format,
                                         "--outdir",
                                         into};
        argv.insert(argv.end(), files.begin(), files.end());
        const std::string log = Capture(argv, &status, true);
        // A failed conversion does not stop the test here. A missing result is caught when that
        // source is compared.
        EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    };
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(dir / "src")) {
        sources.push_back(entry.path());
        fs::copy_file(entry.path(), dir / "all" / entry.path().filename());
    }
    ASSERT_FALSE(sources.empty());
    convert("ods", dir / "ods", sources);
    convert("xls", dir / "xls", sources);
    // LibreOffice's .ods and .xls are sources too, named apart from the .xlsx they came from.
    for (const char* format : {"ods", "xls"}) {
        for (const auto& entry : fs::directory_iterator(dir / format)) {
            // book.ods is copied as book_ods.ods, so its .xlsx in lo does not overwrite the
            // book.xlsx converted from the original.
            fs::copy_file(entry.path(),
                          dir / ("all/" + stem(entry.path()) + "_" + format + "." + format));
        }
    }
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir / "all")) {
        all.push_back(entry.path());
    }
    // Each generated source gives itself, an .ods and an .xls.
    EXPECT_EQ(all.size(), 3 * sources.size());
    convert("xlsx", dir / "lo", all);

    // Marks which accepted entries have matched a line so far, for the final check.
    std::vector<bool> used(std::size(kAccepted), false);
    for (const std::string& source : all) {
        SCOPED_TRACE(source);
        // This is the name LibreOffice's conversion gives in lo, so both results of one source
        // share a name.
        const std::string name = stem(source) + ".xlsx";
        const std::string log = Capture({MELVANTRA_IMPORT, "--separate-sheets", "--quiet", "-o",
                                         dir / ("ours/" + name), source},
                                        &status, true);
        // A formula without a computed value is told (exit 1), and nothing else may be.
        std::istringstream told(log);
        // Each line of the import's log must be the message about a missing computed value.
        for (std::string line; std::getline(told, line);) {
            EXPECT_NE(line.find("has no computed value"), std::string::npos) << line;
        }
        // The exit status is 0 when the log is empty and 1 otherwise.
        ASSERT_EQ(WEXITSTATUS(status), log.empty() ? 0 : 1) << log;
        ASSERT_TRUE(fs::exists(dir / ("lo/" + name))) << "LibreOffice did not convert it";
        std::istringstream differences(
            Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/compare_workbooks.py",
                     dir / ("lo/" + name), dir / ("ours/" + name)},
                    &status, true));
        ASSERT_EQ(WEXITSTATUS(status), 0) << differences.str();
        for (std::string line; std::getline(differences, line);) {
            // The workbook's name is put in front, so patterns can pick out the source, as
            // handmade.xlsx.
            line = name + " " + line;
            bool accepted = false;
            for (std::size_t i = 0; i < std::size(kAccepted) && !accepted; ++i) {
                if (std::regex_match(line, std::regex(kAccepted[i].pattern))) {
                    accepted = used[i] = true;
                }
            }
            EXPECT_TRUE(accepted) << line;
        }
    }
    // An accepted difference that no longer occurs is taken off the list.
    for (std::size_t i = 0; i < std::size(kAccepted); ++i) {
        // Fails with the pattern of each entry that matched no line.
        EXPECT_TRUE(used[i]) << "no longer differs: " << kAccepted[i].pattern;
    }
}

}  // namespace
}  // namespace melvantra::sheethost
