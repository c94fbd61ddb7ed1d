#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <random>
#include <thread>

#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "platform/failure.h"
#include "readers/textopen.h"
#include "support/dump.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Dump;
using testing::TempDir;

struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string dump;
};

TEST(TextOpen, SplitsTextIntoCellsWithoutLosingAnything) {
    const Case cases[] = {
        {"comma", "a.csv", "x,y\n1,2\n", "1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n"},
        {"tab", "a.txt", "x\ty\n1\t2\n", "1/1:s:x\n1/2:s:y\n2/1:n:1\n2/2:n:2\n"},
        {"semicolon", "a.txt", "x;y\n3;4\n", "1/1:s:x\n1/2:s:y\n2/1:n:3\n2/2:n:4\n"},
        {"pipe", "a.dat", "x|y\n5|6\n", "1/1:s:x\n1/2:s:y\n2/1:n:5\n2/2:n:6\n"},
        {"tie goes to tab", "a.csv", "a\tb,c\nd\te,f\n",
         "1/1:s:a\n1/2:s:b,c\n2/1:s:d\n2/2:s:e,f\n"},
        {"no consistent delimiter in a .txt splits on tabs", "a.txt", "one, two\nthree\n",
         "1/1:s:one, two\n2/1:s:three\n"},
        {"no consistent delimiter in a .csv splits on commas", "a.csv", "one,two\nthree\n",
         "1/1:s:one\n1/2:s:two\n2/1:s:three\n"},
        {"quoted delimiters and line breaks", "a.csv", "\"a,b\",\"line1\nline2\"\nc,d\n",
         "1/1:s:a,b\n1/2:s:line1\nline2\n2/1:s:c\n2/2:s:d\n"},
        {"doubled quotes", "a.csv", "\"say \"\"hi\"\"\",x\n", "1/1:s:say \"hi\"\n1/2:s:x\n"},
        {"quoted field before a tab", "a.txt", "\"q\"\tr\n\"s\"\tt\n",
         "1/1:s:q\n1/2:s:r\n2/1:s:s\n2/2:s:t\n"},
        {"empty tab-separated fields", "a.txt", "a\t\tc\n\tb\t\n", "1/1:s:a\n1/3:s:c\n2/2:s:b\n"},
        {"CR LF", "a.csv", "a,b\r\nc,d\r\n", "1/1:s:a\n1/2:s:b\n2/1:s:c\n2/2:s:d\n"},
        {"CR alone", "a.csv", "a,b\rc,d\r", "1/1:s:a\n1/2:s:b\n2/1:s:c\n2/2:s:d\n"},
        {"no final line end", "a.csv", "a,b\nc,d", "1/1:s:a\n1/2:s:b\n2/1:s:c\n2/2:s:d\n"},
        {"UTF-8 BOM", "a.csv", "\xEF\xBB\xBFn\xC3\xA4me,x\n", "1/1:s:n\xC3\xA4me\n1/2:s:x\n"},
        {"UTF-16 LE BOM", "a.txt",
         std::string("\xFF\xFE"
                     "a\0\t\0\xE9\0\n\0",
                     10),
         "1/1:s:a\n1/2:s:\xC3\xA9\n"},
        {"UTF-16 BE BOM", "a.txt", std::string("\xFE\xFF\0a\0\t\0b", 8), "1/1:s:a\n1/2:s:b\n"},
        {"UTF-32 LE BOM", "a.txt", std::string("\xFF\xFE\0\0a\0\0\0\t\0\0\0\x00\xF6\x01\0", 16),
         "1/1:s:a\n1/2:s:\xF0\x9F\x98\x80\n"},
        {"UTF-32 BE BOM", "a.txt", std::string("\0\0\xFE\xFF\0\0\0a\0\0\0\t\0\0\0\xE9", 16),
         "1/1:s:a\n1/2:s:\xC3\xA9\n"},
        {"UTF-16 LE without BOM", "a.txt", std::string("J\0o\0s\0\xE9\0\t\0\x31\0\n\0", 14),
         "1/1:s:Jos\xC3\xA9\n1/2:n:1\n"},
        {"UTF-16 BE without BOM", "a.txt", std::string("\0J\0o\0s\0\xE9\0\t\0x", 12),
         "1/1:s:Jos\xC3\xA9\n1/2:s:x\n"},
        {"UTF-8 cut off at the very end", "a.txt", "Jos\xC3\xA9\tx\xE2\x82",
         "1/1:s:Jos\xC3\xA9\n1/2:s:x\xEF\xBF\xBD\n"},
        {"an invalid sequence before the end is Windows-1252", "a.txt",
         "Jos\xC3\xA9\t\xE9x\xE2\x82",
         "1/1:s:Jos\xC3\x83\xC2\xA9\n1/2:s:\xC3\xA9x\xC3\xA2\xE2\x80\x9A\n"},
        {"Windows-1252 bytes", "a.txt", "caf\xE9\t\x80 5\n",
         "1/1:s:caf\xC3\xA9\n1/2:s:\xE2\x82\xAC 5\n"},
        {"numbers that lose nothing", "a.csv", "-12,3.5,1e5,+7,0,0.25,123456789012345\n",
         "1/1:n:-12\n1/2:n:3.5\n1/3:n:100000\n1/4:n:7\n1/5:n:0\n1/6:n:0.25\n1/7:n:1.23457e+14\n"},
        {"text that would lose something", "a.csv",
         "007,1234567890123456,=1+1,01/02/2024,1/2,.5,5.,-0,1e999,0x10,1 000, 5\n",
         "1/1:s:007\n1/2:s:1234567890123456\n1/3:s:=1+1\n1/4:s:01/02/2024\n1/5:s:1/2\n"
         "1/6:s:.5\n1/7:s:5.\n1/8:s:-0\n1/9:s:1e999\n1/10:s:0x10\n1/11:s:1 000\n1/12:s: 5\n"},
        {"quoted numbers stay text", "a.csv", "\"42\",42\n", "1/1:s:42\n1/2:n:42\n"},
        {"empty file", "a.csv", "", ""},
        {"NUL bytes are kept", "a.txt", std::string("a\0b\tc\n", 6),
         std::string("1/1:s:a\0b\n1/2:s:c\n", 18)},
        {"unterminated quote runs to the end", "a.csv", "x,\"open\nmore\n",
         "1/1:s:x\n1/2:s:open\nmore\n\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheets = OpenTextFile(dir.write(c.file, c.content), {});
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].name, "a");
        EXPECT_EQ(Dump(*sheets[0].cells), c.dump);
    }
}

// A field with exactly one reading becomes a typed cell that shows the same text; anything
// that could be read two ways, or loses something, stays text.
TEST(TextOpen, TypesValuesThatReadOneWayOnly) {
    const struct {
        const char* name;
        const char* file;
        std::string content;
        std::string dump;
        std::string typed;  // what `detected` adds after the delimiter
    } cases[] = {
        {"ISO dates and date-times, shown as written", "a.csv",
         "2024-01-09,2024-01-09T13:45:00,2024-01-09 13:45,2024-02-29,1900-03-01,9999-12-31\n",
         "1/1:n:45300:yyyy\\-mm\\-dd\n1/2:n:45300.6:yyyy\\-mm\\-dd\\Thh:mm:ss\n"
         "1/3:n:45300.6:yyyy\\-mm\\-dd hh:mm\n1/4:n:45351:yyyy\\-mm\\-dd\n"
         "1/5:n:61:yyyy\\-mm\\-dd\n1/6:n:2.95846e+06:yyyy\\-mm\\-dd\n",
         "; ISO dates in columns A, B, C, D, E, F"},
        {"dates that are not real or have two readings stay text", "a.csv",
         "2023-02-29,2024-13-01,01/02/2024,2024-01-09T24:00,1900-02-28,2024-1-9,"
         "2024-01-09T13:45:00Z,2024-01-09T13:45:00.5,\"2024-01-09\",2024-01-09T13\n",
         "1/1:s:2023-02-29\n1/2:s:2024-13-01\n1/3:s:01/02/2024\n1/4:s:2024-01-09T24:00\n"
         "1/5:s:1900-02-28\n1/6:s:2024-1-9\n1/7:s:2024-01-09T13:45:00Z\n"
         "1/8:s:2024-01-09T13:45:00.5\n1/9:s:2024-01-09\n1/10:s:2024-01-09T13\n",
         ""},
        {"decimal commas, column by column", "a.csv",
         "Name;Preis;Menge;Code;Rest\n\xC3\x84pfel;1.234,56;3;007;1,5\n"
         "Birnen;0,5;1 234,5;1,234;2.5\nKiwi;-12.345.678,9;;n/a;x\n",
         "1/1:s:Name\n1/2:s:Preis\n1/3:s:Menge\n1/4:s:Code\n1/5:s:Rest\n"
         "2/1:s:\xC3\x84pfel\n2/2:n:1234.56\n2/3:n:3\n2/4:s:007\n2/5:s:1,5\n"
         "3/1:s:Birnen\n3/2:n:0.5\n3/3:n:1234.5\n3/4:s:1,234\n3/5:n:2.5\n"
         "4/1:s:Kiwi\n4/2:n:-1.23457e+07\n4/4:s:n/a\n4/5:s:x\n",
         "; decimal comma in columns B, C"},
        {"a field that reads both ways keeps its column text", "a.txt",
         "1,5\t1,5\t1,5\t1,5\t1,5\n1.234\t12,345\t09.01.2024\t1234567890123456,7\t01,5\n",
         "1/1:s:1,5\n1/2:s:1,5\n1/3:s:1,5\n1/4:s:1,5\n1/5:s:1,5\n"
         "2/1:n:1.234\n2/2:s:12,345\n2/3:s:09.01.2024\n2/4:s:1234567890123456,7\n2/5:s:01,5\n",
         ""},
        {"no-break spaces group thousands, one kind to a number", "a.txt",
         "1\xC2\xA0"
         "234,5\t0,125\t1\xE2\x80\xAF"
         "000 000,5\n",
         "1/1:n:1234.5\n1/2:n:0.125\n1/3:s:1\xE2\x80\xAF"
         "000 000,5\n",
         "; decimal comma in columns A, B"},
        {"a comma-separated file has no decimal comma", "a.csv", "\"1,5\",2024-01-09\n",
         "1/1:s:1,5\n1/2:n:45300:yyyy\\-mm\\-dd\n", "; ISO dates in column B"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.file, c.content);
        const auto source = ReadTextSource(OpenedFile(path), path, {}, {});
        ASSERT_EQ(source.sheets.size(), 1u);
        EXPECT_EQ(Dump(*source.sheets[0].cells), c.dump);
        const std::string& detected = source.readAs;
        const std::size_t cut = detected.find("-separated") + 10;
        EXPECT_EQ(detected.substr(cut), c.typed) << detected;
    }
    // A date shows exactly the text it was written as.
    const std::vector<std::string> dates = {"2024-01-09", "2024-01-09T13:45:00", "2024-01-09 13:45",
                                            "1900-03-01", "9999-12-31"};
    std::string line;
    for (const std::string& d : dates) {
        line += (line.empty() ? "" : ",") + d;
    }
    const auto shown = SplitText(line + "\n", "d.csv", {});
    for (std::size_t i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(CellAsShown(*shown[0].cells, 0, static_cast<long>(i)), dates[i]);
        double serial = 0;
        bool hasDate = false;
        bool hasTime = false;
        ASSERT_TRUE(SerialFromIso(dates[i], serial, hasDate, hasTime));
        EXPECT_EQ(shown[0].cells->number(0, static_cast<long>(i)), serial) << dates[i];
    }
    // Every field as text, when asked.
    const std::string plain = dir.write("t.txt", "1\t1,5\t2024-01-09\n");
    const auto asText = ReadTextSource(OpenedFile(plain), plain, {}, {}, true);
    EXPECT_EQ(Dump(*asText.sheets[0].cells), "1/1:s:1\n1/2:s:1,5\n1/3:s:2024-01-09\n");
    EXPECT_NE(asText.readAs.find("every field as text"), std::string::npos);
}

// The whole file decides a column, also past the sheet the first rows fill.
// Plain decimals take a quicker way than other numbers: each must come out as the general
// parse reads it, bit for bit, whatever its digits and places.
TEST(TextOpen, PlainDecimalsReadAsTheGeneralParseReadsThem) {
    std::mt19937_64 random(3);
    int wrong = 0;
    for (int i = 0; i < 300000; ++i) {
        std::string text = i % 3 == 0 ? "-" : "";
        const auto digits = static_cast<std::size_t>(1 + random() % 16);
        std::string all;
        for (std::size_t d = 0; d < digits; ++d) {
            all += static_cast<char>('0' + random() % 10);
        }
        const std::size_t point = random() % digits;  // digits before the point
        if (point > 1 && all[0] == '0') {
            all[0] = '1';  // no leading zero, which would be lost
        }
        text += point == 0 ? "0." + all : all.substr(0, point) + "." + all.substr(point);
        double quick = 0;
        double general = 0;
        const bool read = ParseNumber(text, quick);
        std::from_chars(text.data(), text.data() + text.size(), general);
        // More than 15 significant digits, or a "-0" that would lose its sign, stay text.
        const std::size_t first = all.find_first_not_of('0');
        const bool number = first == std::string::npos
                                ? text[0] != '-'
                                : all.find_last_not_of('0') - first + 1 <= 15;
        if ((read != number || (read && std::bit_cast<std::uint64_t>(quick) !=
                                            std::bit_cast<std::uint64_t>(general))) &&
            ++wrong <= 5) {
            ADD_FAILURE() << text << " read as " << (read ? std::to_string(quick) : "text");
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TextOpen, DecimalCommasAreDecidedFromTheWholeFile) {
    const GridSize grid{3, 5};
    const auto converted = SplitText("x\n1,5\n2,5\n3,5\n4\n", "a.txt", grid);
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(Dump(*converted[0].cells), "1/1:s:x\n2/1:n:1.5\n3/1:n:2.5\n");
    EXPECT_EQ(Dump(*converted[1].cells), "1/1:n:3.5\n2/1:n:4\n");
    const auto spoiled = SplitText("x\n1,5\n2,5\n3,5\n4.5\n", "a.txt", grid);
    ASSERT_EQ(spoiled.size(), 2u);
    EXPECT_EQ(Dump(*spoiled[0].cells), "1/1:s:x\n2/1:s:1,5\n3/1:s:2,5\n");
    EXPECT_EQ(Dump(*spoiled[1].cells), "1/1:s:3,5\n2/1:n:4.5\n");
}

TEST(TextOpen, RowsPastTheGridContinueOnFurtherSheets) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 25; ++i) {
        text += std::to_string(i) + ",x\n";
    }
    const auto sheets = OpenTextFile(dir.write("long.csv", text), GridSize{10, 5});
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "long");
    EXPECT_EQ(sheets[1].name, "long (2)");
    EXPECT_EQ(sheets[2].name, "long (3)");
    EXPECT_EQ(sheets[0].cells->rows(), 10);
    EXPECT_EQ(sheets[2].cells->rows(), 5);
    EXPECT_EQ(sheets[2].cells->number(4, 0), 25);  // nothing cut off
}

// A large file gives back its bytes as it is split; the cells must not notice, also where
// a quoted field spans lines and where the rows go on to a further sheet.
TEST(TextOpen, ALargeFileSplitsAsTheSameTextInMemory) {
    std::string text;
    for (int i = 0; text.size() < (13u << 20); ++i) {
        text += std::to_string(i) + ",name " + std::to_string(i * 7) + ",\"quoted, \"\"" +
                std::to_string(i) + "\"\"\n" + (i % 3 == 0 ? "two lines" : "") + "\"\r\n";
    }
    TempDir dir;
    const GridSize grid{300000, 16384};
    const auto fromFile = OpenTextFile(dir.write("large.csv", text), grid);
    const auto inMemory = SplitText(text, "large.csv", grid);
    ASSERT_EQ(fromFile.size(), 2u);
    ASSERT_EQ(inMemory.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const CellStore& a = *fromFile[s].cells;
        const CellStore& b = *inMemory[s].cells;
        ASSERT_EQ(a.rows(), b.rows());
        ASSERT_EQ(a.columns(), 3);
        long differing = 0;
        for (long r = 0; r < a.rows(); ++r) {
            differing += a.number(r, 0) != b.number(r, 0) || a.text(r, 1) != b.text(r, 1) ||
                         a.text(r, 2) != b.text(r, 2);
        }
        EXPECT_EQ(differing, 0) << "sheet " << s;
    }
    EXPECT_EQ(fromFile[1].cells->text(0, 2), "quoted, \"300000\"\ntwo lines");
}

TEST(TextOpen, RefusesWhatItCannotReadWithAClearFailure) {
    TempDir dir;
    const std::string fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string longField = "a," + std::string(32768, 'x') + "\n";
    const std::string wide = std::string(16384, ',') + "\n";  // 16,385 columns
    const std::pair<std::string, std::string> cases[] = {
        {dir.mkdir("folder.csv"), "is a folder"},
        {fifo, "not a regular file"},
        {dir / "missing.csv", "No such file"},
        {dir.write("long.csv", "ok\n" + longField), "line 2, column 2 is longer than 32,767"},
        {dir.write("wide.csv", wide), "line 1 has more than 16384 columns"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        try {
            OpenTextFile(path, {});
            ADD_FAILURE() << "opened";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.path, path);
            EXPECT_NE(refusal.reason.find(reason), std::string::npos) << refusal.reason;
            EXPECT_EQ(refusal.description, "Cannot open \"" + path + "\": " + refusal.reason);
            EXPECT_EQ(refusal.number, error::kHostRefused);
        }
    }
    // A field of exactly 32,767 characters is fine; so are 32,767 two-byte characters.
    EXPECT_NO_THROW(OpenTextFile(dir.write("edge.csv", std::string(32767, 'y')), {}));
    std::string accents;
    for (int i = 0; i < 32767; ++i) {
        accents += "\xC3\xA9";
    }
    EXPECT_NO_THROW(OpenTextFile(dir.write("edge2.csv", accents), {}));
}

TEST(TextOpen, AWideFirstLineOverManyNarrowRowsOpens) {
    // Sizing the cells from the first line alone would ask for some 50 GB here.
    TempDir dir;
    std::string text;
    for (int i = 0; i < 16000; ++i) {
        text += "h,";
    }
    text += "h\n";
    for (int r = 0; r < 200000; ++r) {
        text += "1\n";
    }
    const auto sheets = OpenTextFile(dir.write("wide-header.csv", text), {});
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].cells->rows(), 200001);
    EXPECT_EQ(sheets[0].cells->columns(), 16001);
}

TEST(TextOpen, SheetNamesComeFromTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/d/report.final.csv", "report.final"},
        {"/d/a[1]:b?.txt", "a[1]_b_"},
        {"/d/'quoted'.csv", "_quoted_"},
        {"/d/abcdefghijklmnopqrstuvwxyz0123456789.csv", "abcdefghijklmnopqrstuvwxyz01234"},
        {"/d/history.csv", "history_"},
        {"/d/.hidden", ".hidden"},
        {"/d/noext", "noext"},
        {"/d/caf\xE9.txt", "caf\xC3\xA9"},  // a name that is not UTF-8 reads as Windows-1252
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(SheetNameFromFile(path), name);
    }
}

#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer's shadow memory needs no address limit
TEST(TextOpen, AFileThatCannotFitInMemoryIsRefusedByName) {
    TempDir dir;
    const std::string path = dir.write("huge.csv", std::string(60 << 20, 'x'));
    const pid_t child = ::fork();
    if (child == 0) {
        // Room for the program as it is and 100 MB more: not for three times 60 MB.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (100 << 20);
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
        try {
            OpenTextFile(path, {});
        } catch (const Failure& failure) {
            const bool named = failure.description.find(
                                   "huge.csv\": it needs about 180 MB of "
                                   "memory to open") != std::string::npos;
            ::_exit(named ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace melvantra::sheethost
