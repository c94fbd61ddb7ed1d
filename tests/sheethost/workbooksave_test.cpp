#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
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

// A sheet whose XML spans several of the compressor's chunks (about 1 MB each), with text to
// escape across their joins: every cell reads back, and every entry's CRC is right.
TEST(SaveXlsx, ASheetOfSeveralChunksReadsBackCellForCell) {
    TempDir dir;
    std::string csv, expected = "sheet a active\n";
    for (int r = 1; r <= 30000; ++r) {
        const std::string row = std::to_string(r);
        const std::string text = "t" + row + " Zoë & <日本>" + std::string(r % 7, '_');
        csv += row + "," + text + "," + row + ".5\n";
        expected += row + "/1:n:" + row + ".0\n" + row + "/2:s:" + text + "\n" + row +
                    "/3:n:" + row + ".5\n";
    }
    Engine engine;
    auto book = std::dynamic_pointer_cast<Book>(
        engine.CreateInstance()->WorkbooksOpen(dir.write("a.csv", csv)));
    ASSERT_NE(book, nullptr);
    const std::string path = dir / "out.xlsx";
    SaveXlsx(*book, path);
    EXPECT_EQ(
        Capture({"/usr/bin/python3", "-c",
                 "import sys,zipfile\n"
                 "z=zipfile.ZipFile(sys.argv[1])\n"
                 "print(z.testzip(), z.getinfo('xl/worksheets/sheet1.xml').file_size > 3e6)\n",
                 path}),
        "None True\n");
    const std::string read = readBack(path);
    const auto differ = std::mismatch(read.begin(), read.end(), expected.begin(), expected.end());
    EXPECT_TRUE(read == expected) << "from: "
                                  << std::string(differ.first, read.end()).substr(0, 200);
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
                  std::string(5000, 'w') + ",1E+300\r\n");
    // Opening the saved file again gives the same cells.
    auto again = engine.CreateInstance()->WorkbooksOpen(path);
    auto copy = std::dynamic_pointer_cast<Sheet>(again->ActiveSheet());
    EXPECT_EQ(copy->cells().text(2, 0), "two\nlines");
    EXPECT_EQ(copy->cells().number(1, 1), 123456789012345.0);
}

// Parts of many blocks of rows, turned into text on several threads, and small parts between
// them: every line comes out once, in order, without the header rows a part leaves out.
TEST(SaveCsv, PartsOfManyBlocksComeOutWholeAndInOrder) {
    TempDir dir;
    Engine engine;
    const auto lines = [](int from, int count) {
        std::string text;
        for (int r = from; r < from + count; ++r) {
            const std::string n = std::to_string(r);
            text += n + ",t" + n + "," + n + ".5" + (r % 1000 == 0 ? ",\"a,b\"" : "") + "\n";
        }
        return text;
    };
    const struct {
        int from, count;
        long skip;
    } specs[] = {{0, 50000, 0}, {50000, 2, 1}, {60000, 70001, 1}, {200000, 1, 0}};
    std::vector<std::shared_ptr<host::Workbook>> books;
    std::vector<CsvPart> parts;
    std::string expected;
    for (const auto& spec : specs) {
        const std::string text = lines(spec.from, spec.count);
        books.push_back(engine.CreateInstance()->WorkbooksOpen(
            dir.write("part" + std::to_string(books.size()) + ".csv", text)));
        const auto book = std::dynamic_pointer_cast<Book>(books.back());
        ASSERT_NE(book, nullptr);
        parts.push_back({&book->active()->cells(), spec.skip});
        std::string kept = spec.skip == 0 ? text : text.substr(text.find('\n') + 1);
        for (std::size_t at = 0; (at = kept.find('\n', at)) != std::string::npos; at += 2) {
            kept.replace(at, 1, "\r\n");
        }
        expected += kept;
    }
    const std::string path = dir / "parts.csv";
    SaveCsv(parts, path);
    const std::string written = readFile(path);
    const auto differ =
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    EXPECT_TRUE(written == expected)
        << "from: " << std::string(differ.first, written.end()).substr(0, 200);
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

// General numbers in a .csv as their full text, checked against LibreOffice's CSV "as
// shown" of the same workbook, which holds every digit of each double.
TEST(SaveCsv, GeneralNumbersInFullAsLibreOfficeShowsThem) {
    const struct {
        const char* value;  // as Python's float() reads it
        const char* ours;
        const char* libreOffice = nullptr;  // where it differs, with the reason beside it
    } cases[] = {
        {"100000", "100000"},
        {"1000000", "1000000"},
        {"-1000000", "-1000000"},
        {"5000000000", "5000000000"},
        {"100", "100"},
        {"-2.5", "-2.5"},
        {"0.1", "0.1"},
        {"4.35", "4.35"},
        {"0.0001", "0.0001"},
        {"0.00001", "0.00001"},
        {"0.000012345", "0.000012345"},
        {"123456.789", "123456.789"},
        {"2394330735.81", "2394330735.81"},
        {"99999999999999.9", "99999999999999.9"},
        {"123456789012345", "123456789012345"},
        {"100000000000000", "100000000000000"},
        {"1000000000000000", "1000000000000000"},
        {"1234567890123456", "1234567890123456"},
        {"-0.0", "0"},
        {"1e300", "1E+300"},
        {"-1.5e300", "-1.5E+300"},
        {"1e-300", "1E-300"},
        {"5e-324", "5E-324"},
        {"1e16", "1E+16", "1E+016"},  // LibreOffice writes three digits of exponent
        {"1e21", "1E+21", "1E+021"},
        // Below 1E-05 a cell shows scientific notation, and so does the text; LibreOffice
        // writes as many zeros as it takes.
        {"0.000001", "1E-06", "0.000001"},
        {"-1.5e-7", "-1.5E-07", "-0.00000015"},
        // LibreOffice rounds to 15 significant digits; we keep every digit the double
        // holds, so the number read back from the .csv is the one in the cell.
        {"0.3333333333333333", "0.3333333333333333", "0.333333333333333"},
        {"0.30000000000000004", "0.30000000000000004", "0.3"},
        {"1.0000000000000002", "1.0000000000000002", "1"},
        {"12345.678901234567", "12345.678901234567", "12345.6789012346"},
        {"999999999999999.9", "999999999999999.9", "1000000000000000"},
        {"9007199254740993", "9007199254740992", "9.00719925474099E+015"},
        {"12345678901234567", "1.2345678901234568E+16", "1.23456789012346E+016"},
        {"1.7976931348623157e308", "1.7976931348623157E+308"},  // the largest double
    };
    TempDir dir;
    // openpyxl writes 16 significant digits: its cells are written again with all 17.
    std::vector<std::string> make = {
        "/usr/bin/python3", "-c",
        "import io,openpyxl,sys,zipfile\n"
        "values=[float(v) for v in sys.argv[2:]]\n"
        "book=openpyxl.Workbook()\n"
        "for v in values: book.active.append([1])\n"
        "made=io.BytesIO()\n"
        "book.save(made)\n"
        "with zipfile.ZipFile(made) as zin, zipfile.ZipFile(sys.argv[1],'w') as zout:\n"
        "  for item in zin.infolist():\n"
        "    data=zin.read(item.filename)\n"
        "    if item.filename=='xl/worksheets/sheet1.xml':\n"
        "      parts=data.decode().split('<v>1</v>')\n"
        "      assert len(parts)==len(values)+1\n"
        "      data=parts[0]+''.join('<v>%r</v>%s'%(v,p) for v,p in zip(values,parts[1:]))\n"
        "    zout.writestr(item,data)\n",
        dir / "numbers.xlsx"};
    std::string expected;
    for (const auto& c : cases) {
        make.push_back(c.value);
        expected += std::string(c.ours) + "\r\n";
    }
    int status = 0;
    const std::string made = Capture(make, &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << made;
    Engine engine;
    auto book = std::dynamic_pointer_cast<Book>(
        engine.CreateInstance()->WorkbooksOpen(dir / "numbers.xlsx"));
    SaveCsv(*book->active(), dir / "ours.csv");
    EXPECT_EQ(readFile(dir / "ours.csv"), expected);
    for (const auto& c : cases) {
        EXPECT_EQ(std::strtod(c.ours, nullptr), std::strtod(c.value, nullptr)) << c.value;
    }

    if (::access("/usr/bin/soffice", X_OK) != 0) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it): the "
                        "comparison with its CSV is skipped";
    }
    const std::string log =
        Capture({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.path() + "/profile",
                 "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                 "--outdir", dir / "lo", dir / "numbers.xlsx"},
                &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;
    std::istringstream lo(readFile(dir / "lo/numbers.csv"));
    for (const auto& c : cases) {
        std::string line;
        std::getline(lo, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        EXPECT_EQ(line, c.libreOffice != nullptr ? c.libreOffice : c.ours) << c.value;
    }
}

}  // namespace
}  // namespace melvantra::sheethost
