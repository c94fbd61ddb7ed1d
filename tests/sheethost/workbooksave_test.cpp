#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/failure.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string readBack(const std::string& xlsx) {
    return Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/readxlsx.py", xlsx});
}

// A workbook of several sheets built the way the import builds it: open, copy, paste.
std::shared_ptr<Book> sampleBook(const TempDir& dir, Engine& engine) {
    auto app = engine.CreateInstance();
    auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    auto first = book->ActiveSheet();
    const std::string longText(5000, 'w');
    app->WorkbooksOpen(dir.write("a.csv",
                                 "name,value\n"
                                 "Zoë ünïcödé 日本,123456789012345\n"
                                 "\"two\nlines\",-0.000125\n"
                                 ",,\n"
                                 "gap,,after\n" +
                                     longText + ",1e300\n"))
        ->ActiveSheet()
        ->UsedRange()
        ->Copy();
    first->Paste();
    first->SetName("Données");
    auto second = book->SheetsAdd(first);
    app->WorkbooksOpen(dir.write("b.csv", "x\n"))->ActiveSheet()->UsedRange()->Copy();
    second->Cells(3, 2)->Select();
    second->Paste();
    second->SetName("Second & <more>");
    first->Select();
    return book;
}

TEST(SaveXlsx, AnIndependentReaderGetsEveryCellBack) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    const std::string path = dir / "out.xlsx";
    SaveXlsx(*book, path);
    EXPECT_EQ(readBack(path),
              "sheet Données active\n"
              "1/1:s:name\n1/2:s:value\n"
              "2/1:s:Zoë ünïcödé 日本\n2/2:n:123456789012345.0\n"
              "3/1:s:two\\nlines\n3/2:n:-0.000125\n"
              "5/1:s:gap\n5/3:s:after\n"
              "6/1:s:" +
                  std::string(5000, 'w') +
                  "\n6/2:n:1e+300\n"
                  "sheet Second & <more>\n"
                  "3/2:s:x\n");
}

TEST(SaveCsv, WritesTheActiveSheetWithQuoting) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    const std::string path = dir / "out.csv";
    SaveCsv(*book->active(), path);
    EXPECT_EQ(readFile(path),
              "name,value\r\n"
              "Zoë ünïcödé 日本,123456789012345\r\n"
              "\"two\nlines\",-0.000125\r\n"
              "\r\n"
              "gap,,after\r\n" +
                  std::string(5000, 'w') + ",1e+300\r\n");
    // Opening the saved file again gives the same cells.
    auto again = engine.CreateInstance()->WorkbooksOpen(path);
    auto copy = std::dynamic_pointer_cast<Sheet>(again->ActiveSheet());
    EXPECT_EQ(copy->cells().text(2, 0), "two\nlines");
    EXPECT_EQ(copy->cells().number(1, 1), 123456789012345.0);
}

TEST(Save, AFailedSaveLeavesTheExistingFileAsItWas) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    book->setSaved(false);

    // A read-only folder, as a user who may not write there.
    const std::string locked = dir.mkdir("locked");
    const std::string target = locked + "/keep.xlsx";
    std::ofstream(target) << "precious";
    ::chmod(locked.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    for (const bool xlsx : {true, false}) {
        const int code = testing::RunAsNobody([&] {
            try {
                xlsx ? SaveXlsx(*book, target) : SaveCsv(*book->active(), target);
                return 1;
            } catch (const Failure& failure) {
                const bool clear =
                    failure.description.find(target) != std::string::npos &&
                    failure.description.find("Permission denied") != std::string::npos;
                return clear ? 0 : 2;
            }
        });
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(readFile(target), "precious");

    // A disk without room: a small tmpfs where we may mount one, a file-size limit otherwise.
    const std::string small = dir.mkdir("small");
    const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    const std::string full = small + "/keep.xlsx";
    std::ofstream(full) << "precious too";
    std::string big(300000, 'z');  // random letters: they do not compress below 64 KiB
    std::mt19937 random(7);
    for (char& c : big) {
        c = static_cast<char>('a' + random() % 26);
    }
    auto app = engine.CreateInstance();
    auto large = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    std::string csv;
    for (int r = 0; r < 40; ++r) {
        csv += big.substr(static_cast<std::size_t>(r) * 7000, 7000) + "\n";
    }
    app->WorkbooksOpen(dir.write("large.csv", csv))->ActiveSheet()->UsedRange()->Copy();
    large->ActiveSheet()->Paste();
    for (const bool xlsx : {true, false}) {
        const auto save = [&] {
            try {
                xlsx ? SaveXlsx(*large, full) : SaveCsv(*large->active(), full);
                return 1;
            } catch (const Failure& failure) {
                return failure.description.find(full) != std::string::npos ? 0 : 2;
            }
        };
        EXPECT_EQ(mounted ? save() : testing::RunWithFileLimit(65536, save), 0);
    }
    EXPECT_EQ(readFile(full), "precious too");
    if (mounted) {
        struct stat info {};
        // Nothing left behind: only the original file is there.
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(small)) {
            ++entries;
        }
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(::stat(full.c_str(), &info), 0);
        ::umount(small.c_str());
    }
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Save, TargetsThatAreNoRegularFileAreRefusedAndLeftAsTheyAre) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    const std::string folder = dir.mkdir("folder.xlsx");
    const std::string fifo = dir / "pipe.csv";
    ::mkfifo(fifo.c_str(), 0600);
    const std::string device = dir / "null.xlsx";
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    for (const std::string& target : {folder, fifo, device}) {
        if (target == device && !haveDevice) {
            continue;
        }
        SCOPED_TRACE(target);
        struct stat before {};
        ::lstat(target.c_str(), &before);
        for (const bool xlsx : {true, false}) {
            try {
                xlsx ? SaveXlsx(*book, target) : SaveCsv(*book->active(), target);
                ADD_FAILURE() << "saved over " << target;
            } catch (const Failure& failure) {
                EXPECT_NE(failure.description.find(target), std::string::npos);
            }
        }
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
    // a.csv, b.csv and the targets: no temporary file is left.
    EXPECT_EQ(entriesOf(dir.path()).size(), haveDevice ? 5u : 4u);
}

TEST(Save, ALinkIsFollowedAndKeptAndLongNamesFit) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    const std::string real = dir.mkdir("real") + "/book.xlsx";
    std::ofstream(real) << "old";
    const std::string link = dir / "link.xlsx";
    ::symlink("real/book.xlsx", link.c_str());  // a relative link
    SaveXlsx(*book, link);
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(readBack(real).find("sheet Données"), std::string::npos);
    EXPECT_EQ(entriesOf(dir / "real"), std::vector<std::string>{"book.xlsx"});

    // A name of 250 bytes is allowed by the file system, so the save must manage it too.
    const std::string longName = dir / (std::string(245, 'n') + ".xlsx");
    SaveXlsx(*book, longName);
    SaveCsv(*book->active(), dir / (std::string(246, 'c') + ".csv"));
    EXPECT_NE(readBack(longName).find("sheet Données"), std::string::npos);
}

TEST(Save, ASignalDuringASaveRemovesTheTemporaryFile) {
    TempDir dir;
    Engine engine;
    // Enough rows for the save to report its progress on the way.
    std::string csv;
    for (int r = 0; r < 40000; ++r) {
        csv += std::to_string(r) + ",row\n";
    }
    auto app = engine.CreateInstance();
    auto book = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    app->WorkbooksOpen(dir.write("rows.csv", csv))->ActiveSheet()->UsedRange()->Copy();
    book->ActiveSheet()->Paste();
    const std::string target = dir.mkdir("out") + "/keep.xlsx";
    std::ofstream(target) << "precious";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool xlsx : {true, false}) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The signal arrives while the file is being written.
                const SaveProgress interrupt = [signal](double) { ::raise(signal); };
                xlsx ? SaveXlsx(*book, target, interrupt)
                     : SaveCsv(*book->active(), target, interrupt);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
            EXPECT_EQ(entriesOf(dir / "out"), std::vector<std::string>{"keep.xlsx"});
            EXPECT_TRUE(readFile(target) == "precious");
        }
    }
    // After a save the program's own handling of the signals is back.
    SaveXlsx(*book, target);
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(Save, ACsvOfTheOnlySheetWithCells) {
    TempDir dir;
    Engine engine;
    auto book = sampleBook(dir, engine);
    EXPECT_EQ(SoleSheetWithCells(*book), nullptr);  // two sheets hold cells
    auto app = engine.CreateInstance();
    auto spilled = std::dynamic_pointer_cast<Book>(app->WorkbooksAdd());
    app->WorkbooksOpen(dir.write("c.csv", "c\n"))->ActiveSheet()->UsedRange()->Copy();
    spilled->ActiveSheet()->Paste();
    spilled->SheetsAdd(spilled->ActiveSheet());  // empty, as the nearly-full rule leaves it
    EXPECT_EQ(SoleSheetWithCells(*spilled), spilled->sheets().front().get());
}

}  // namespace
}  // namespace melvantra::sheethost
