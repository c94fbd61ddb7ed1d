// Times reading an .xlsx workbook's sheets in turn and side by side (one thread against one
// for each core), on workbooks it makes of 2 and 4 sheets of the same size: the size from
// which sheets are read side by side is where the second starts to win. Prints medians of
// wall and processor time; checks nothing.
//   sheets_bench [ROUNDS]                 the made workbooks (3 rounds unless given)
//   sheets_bench --file BOOK.xlsx [ROUNDS] a workbook of yours
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "readers/xlsxread.h"
#include "zip/zipstream.h"

using namespace melvantra::sheethost;
using Clock = std::chrono::steady_clock;

namespace {

// Sums user and system time of the whole process, so reading side by side counts the work of every
// thread and not just the calling one.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the values by copy, so sorting leaves the caller's samples alone; with an even count it
// returns the upper of the two middle values, e.g. four samples give the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A sheet part of about `bytes`: rows of numbers, shared and inline text.
std::string sheetPart(std::size_t bytes) {
    std::string part =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        "<sheetData>";
    // Appends whole rows until the part reaches `bytes`, so it overshoots by at most one row; each
    // row has five cells: a count, a shared string, a quarter of the row number, inline text and a
    // number below 977.
    for (long r = 1; part.size() < bytes; ++r) {
        const std::string n = std::to_string(r);
        // The shared-string index r % 4 stays within 0 to 3, the four entries makeBook writes to
        // sharedStrings.xml; row 6, for example, points to the third.
        part += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"s\"><v>" + std::to_string(r % 4) + "</v></c><c r=\"C" + n + "\"><v>" +
                std::to_string(r * 0.25) + "</v></c><c r=\"D" + n +
                "\" t=\"inlineStr\"><is><t>item " + n + "</t></is></c><c r=\"E" + n + "\"><v>" +
                std::to_string(r % 977) + "</v></c></row>";
    }
    return part + "</sheetData></worksheet>";
}

void makeBook(const std::string& path, int sheets, std::size_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ZipStream zip(file);
    const auto put = [&](const std::string& name, const std::string& text) {
        zip.beginEntry(name);
        zip.write(text);
        zip.endEntry();
    };
    std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        "<sheets>";
    std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    // One part is built once and stored under every sheet name, so all sheets are of the same size
    // and content and only their count changes between workbooks.
    const std::string part = sheetPart(bytes);
    for (int i = 1; i <= sheets; ++i) {
        const std::string n = std::to_string(i);
        // Sheet i, relationship rIdi and part sheeti.xml share the number i; that number is how
        // each workbook entry reaches its part.
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"worksheets/sheet" +
                n + ".xml\"/>";
        put("xl/worksheets/sheet" + n + ".xml", part);
    }
    put("xl/workbook.xml", workbook + "</sheets></workbook>");
    put("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    put("xl/sharedStrings.xml",
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        "<si><t>north</t></si><si><t>east</t></si><si><t>south</t></si><si><t>west</t></si>"
        "</sst>");
    zip.finish();
    std::fclose(file);
}

struct Timing {
    double wall = 0;
    double processor = 0;
};

// Medians of reading the workbook `rounds` times each way, the two ways taking turns.
std::pair<Timing, Timing> timeBook(const std::string& path, int rounds) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is read whole into memory once, before any round, so each round times only the
    // reading of sheets, not the disk.
    const ZipArchive zip(bytes, path);
    std::vector<double> wall[2], processor[2];
    for (int round = 0; round < rounds; ++round) {
        // Both ways run within each round, so a change over the run, such as caches warming, falls
        // on both ways alike rather than on whichever would run later.
        for (int way = 0; way < 2; ++way) {
            SheetThreads threads;
            // A threshold of 0 lets every sheet qualify whatever its size; the only difference
            // between the ways is then the thread count, 1 for in turn and 0 for one per core.
            threads.largeFrom = 0;
            threads.threads = way == 0 ? 1 : 0;
            const auto start = Clock::now();
            const double cpu = processorSeconds();
            // The sheets read stay alive until the end of the iteration, so freeing them falls
            // outside the timed span.
            const auto sheets = ReadXlsx(zip, path, {}, {}, nullptr, threads);
            wall[way].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            processor[way].push_back(processorSeconds() - cpu);
        }
    }
    return {{median(wall[0]), median(processor[0])}, {median(wall[1]), median(processor[1])}};
}

// The ratio is in-turn wall time over side-by-side wall time, so above 1 means side by side wins:
// 200 ms against 80 ms prints 2.50x.
void print(const std::string& what, const std::pair<Timing, Timing>& t) {
    std::printf(
        "%-22s in turn %8.1f ms (%8.1f ms cpu)   side by side %8.1f ms (%8.1f ms cpu)"
        "   %.2fx\n",
        what.c_str(), t.first.wall * 1e3, t.first.processor * 1e3, t.second.wall * 1e3,
        t.second.processor * 1e3, t.first.wall / t.second.wall);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::printf("%u cores\n", std::thread::hardware_concurrency());
    if (argc > 2 && std::strcmp(argv[1], "--file") == 0) {
        print(argv[2], timeBook(argv[2], argc > 3 ? std::atoi(argv[3]) : 3));
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string path = "/tmp/melvantra-sheets-bench.xlsx";
    for (const int sheets : {2, 4}) {
        // The sizes are per sheet: 4 sheets of 64 MB make about 256 MB of sheet XML, and each size
        // overwrites the same workbook path before it is timed.
        for (const double megabytes : {0.25, 1.0, 2.0, 4.0, 8.0, 16.0, 64.0}) {
            // A size in megabytes becomes bytes here: 0.25 gives 262,144.
            makeBook(path, sheets, static_cast<std::size_t>(megabytes * 1024 * 1024));
            char what[64];
            std::snprintf(what, sizeof what, "%d sheets of %.2f MB", sheets, megabytes);
            print(what, timeBook(path, rounds));
        }
    }
    std::remove(path.c_str());
    return 0;
}
