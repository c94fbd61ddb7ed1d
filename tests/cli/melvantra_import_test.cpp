#include <gtest/gtest.h>
#include <sys/wait.h>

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

Result runImport(std::vector<std::string> args) {
    args.insert(args.begin(), MELVANTRA_IMPORT);
    int status = 0;
    std::string out = Capture(args, &status, /*withStderr=*/true);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string readBack(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}

TEST(MelvantraImport, UsageAndHelp) {
    EXPECT_EQ(runImport({"--help"}).code, 0);
    EXPECT_NE(runImport({"--help"}).output.find("Usage: melvantra-import"), std::string::npos);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"a.csv"}, {"-o", "x.xlsx"}, {"--bogus", "-o", "x.xlsx", "a.csv"}, {"-o"}}) {
        const Result r = runImport(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.output.find("Usage:"), std::string::npos);
    }
}

TEST(MelvantraImport, ImportsFilesAndFoldersIntoOneWorkbook) {
    TempDir dir;
    const std::string a = dir.write("a.csv", "name,n\nx,1\n");
    dir.write("tree/b.txt", "p\tq\n");
    dir.write("tree/sub/c.txt", "r\n");
    dir.write("tree/skip.csv", "s\n");
    const std::string out = dir / "out.xlsx";
    Result r = runImport({"-o", out, a, dir / "tree", "--extension", "txt"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(readBack(out),
              "sheet Sheet1 active\n1/1:s:name\n1/2:s:n\n2/1:s:x\n2/2:n:1.0\n3/1:s:p\n3/2:s:q\n"
              "4/1:s:r\n");

    r = runImport({"--separate-sheets", "-o", out, a, dir / "tree"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(readBack(out).find("sheet a active\n"), std::string::npos);
    EXPECT_NE(readBack(out).find("sheet skip\n"), std::string::npos);

    r = runImport({"--left-to-right", "-o", dir / "out.csv", a, a});
    EXPECT_EQ(r.code, 0) << r.output;
}

TEST(MelvantraImport, ReportsFailuresAndKeepsWhatImported) {
    TempDir dir;
    const std::string good = dir.write("good.csv", "1,2\n");
    const std::string out = dir / "out.xlsx";
    const Result r = runImport({"-o", out, dir / "missing.csv", good});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("missing.csv"), std::string::npos);
    EXPECT_NE(r.output.find("\nin Orbistane2021/08/31.Form1.PushButton2_Click at line 132\n\n"
                            "Please email screenshot"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readBack(out), "sheet Sheet1 active\n1/1:n:1.0\n1/2:n:2.0\n");

    // An output that cannot be written is reported; nothing imported twice.
    const Result unwritable = runImport({"-o", dir / "no/such/dir/out.xlsx", good});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.output.find("Could not save"), std::string::npos);
}

}  // namespace
}  // namespace melvantra
