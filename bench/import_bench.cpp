// Times the stages of an import on a folder of CSV files (made by bench/gen_data.py): opening,
// copying and pasting, the whole run, and saving; next to a plain memchr split of the same
// bytes and to libxlsxwriter alone writing the same cells. Prints figures; checks nothing.
//   import_bench FOLDER [--no-reference] [--keep OUT.xlsx]
//       --keep leaves our saved workbook at OUT.xlsx, to compare it with another build's
//   import_bench --gaps FILE   the longest wait between event-loop turns in a run of FILE
//   import_bench --combine FOLDER PATH/TO/melvantra-import
//       each combining command on the import result of FOLDER (the default gen_data.py
//       data: a million rows), and the command-line run with --by-name --source-column
//       name --files-sheet next to the plain one
//   import_bench --workbook FILE.csv PATH/TO/melvantra-import
//       a workbook made from FILE.csv through the whole command-line run, next to
//       LibreOffice converting it (1,000,000 rows x 8 columns: gen_data.py --files 1
//       --rows 1000000 --cols 8)
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "bench/support/referencewriter.h"
#include "cells/columnfit.h"
#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/eventloop.h"
#include "sheethost/combine.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"

using namespace melvantra;
using bench::NoWindow;
using bench::Quiet;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

std::vector<std::string> csvFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".csv") {
                files.push_back(folder + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

long currentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Runs `work` in a child process; prints its time and the memory it added to the parent's.
template <class Work>
double inChild(const char* name, long parentMegabytes, Work&& work) {
    std::fflush(stdout);  // or the child writes what is buffered a second time
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 0;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const auto start = Clock::now();
        work();
        const double took = seconds(start);
        if (write(pipeFds[1], &took, sizeof took) != sizeof took) {
            _exit(1);
        }
        _exit(0);
    }
    double took = 0;
    if (read(pipeFds[0], &took, sizeof took) != sizeof took) {
        took = 0;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-32s %8.3f s  (%.3f s of processor time)  peak +%ld MB\n", name, took, cpu,
                usage.ru_maxrss / 1024 - parentMegabytes);
    return took;
}

}  // namespace

// Runs a program to its end; its wall time and peak memory.
struct Ran {
    double seconds = 0;
    long megabytes = 0;
    int status = 0;
};
Ran run(const std::vector<std::string>& args) {
    std::fflush(stdout);  // or the child writes what is buffered a second time
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Ran ran;
    rusage usage{};
    wait4(pid, &ran.status, 0, &usage);
    ran.seconds = seconds(start);
    ran.megabytes = usage.ru_maxrss / 1024;
    return ran;
}

// A workbook as the source: our own .xlsx of the first benchmark file, taken through the
// whole command-line run to .csv, next to LibreOffice converting the same workbook to .csv.
int workbookBenchmark(const std::string& csv, const std::string& importer) {
    const std::string workbook = "/tmp/melvantra-bench-source.xlsx";
    if (run({importer, "-o", workbook, csv}).status != 0) {
        std::fprintf(stderr, "could not make %s from %s\n", workbook.c_str(), csv.c_str());
        return 1;
    }
    const Ran ours = run({importer, "-o", "/tmp/melvantra-bench-out.csv", workbook});
    std::printf("workbook to .csv, melvantra-import: %7.2f s  peak %ld MB\n", ours.seconds,
                ours.megabytes);
    // LibreOffice's first start makes its profile: that start is not counted.
    run({"/usr/bin/soffice", "-env:UserInstallation=file:///tmp/melvantra-bench-lo", "--headless",
         "--terminate_after_init"});
    const Ran office = run(
        {"/usr/bin/soffice", "-env:UserInstallation=file:///tmp/melvantra-bench-lo", "--headless",
         "--convert-to", "csv", "--outdir", "/tmp/melvantra-bench-lo-out", workbook});
    std::printf("workbook to .csv, LibreOffice:      %7.2f s  peak %ld MB\n", office.seconds,
                office.megabytes);
    std::printf("LibreOffice / ours: %.1f times (aim: at least 8); peak aim: at most 400 MB\n",
                office.seconds / ours.seconds);
    std::remove(workbook.c_str());
    std::remove("/tmp/melvantra-bench-out.csv");
    return 0;
}

// An event loop that notes the longest time between two of its turns, as a window would
// feel it.
class GapMeter final : public EventLoop {
public:
    void yield() override {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
    }
    Clock::time_point last = Clock::now();
    double longest = 0;
};

// The whole run of one large file, as the window runs it: the longest wait between two
// turns of the event loop (aim: at most 50 ms).
int gapBenchmark(const std::string& file) {
    GapMeter events;
    std::shared_ptr<sheethost::Instance> result;
    sheethost::Engine engine(sheethost::EngineOptions{
        .tick = [&] { events.yield(); },
        .show = [&](const std::shared_ptr<sheethost::Instance>& i) { result = i; }});
    FileList list;
    AddFileToList(list, file);
    Quiet dialogs;
    NoWindow window;
    ImportContext context = bench::QuietRun(engine, dialogs, events, window, list);
    const auto start = Clock::now();
    events.last = start;
    ImportFiles(context);
    events.yield();
    std::printf(
        "run of %s: %.2f s, longest gap between event-loop turns %.0f ms (aim: 50), "
        "peak %ld MB\n",
        file.c_str(), seconds(start), events.longest * 1000, peakMegabytes());
    return 0;
}

// The combining commands on a real import result, each from the plain result; then the
// command-line run with them next to the plain run (aims: each command at most 0.5 s; the
// combined run at most 1.5 times the plain one).
int combineBenchmark(const std::string& folder, const std::string& importer) {
    std::shared_ptr<sheethost::Instance> result;
    sheethost::Engine engine(sheethost::EngineOptions{
        .show = [&](const std::shared_ptr<sheethost::Instance>& i) { result = i; }});
    FileList list;
    for (const auto& path : csvFiles(folder)) {
        AddFileToList(list, path);
    }
    Quiet dialogs;
    NoWindow window;
    NoEventLoop events;
    ImportContext context = bench::QuietRun(engine, dialogs, events, window, list);
    ImportFiles(context);
    sheethost::Book& book = *result->lastBook();
    const sheethost::BookSnapshot plain = sheethost::TakeSnapshot(book);
    const std::pair<const char*, std::function<void(sheethost::Book&)>> commands[] = {
        {"One Header Row", sheethost::OneHeaderRow},
        {"Match Columns by Name", sheethost::MatchColumnsByName},
        {"Add Source Column",
         [](sheethost::Book& b) { sheethost::AddSourceColumn(b, sheethost::SourceAs::Name); }},
        {"Add Files Sheet", sheethost::AddFilesSheet},
    };
    std::printf("%d files, %ld rows on the first sheet\n", list.count(),
                book.sheets().front()->cells().usedRect().rows);
    for (const auto& [name, command] : commands) {
        sheethost::Restore(book, plain);
        const auto start = Clock::now();
        command(book);
        std::printf("%-22s %8.3f s  (aim: at most 0.5)\n", name, seconds(start));
    }
    const Ran bare = run({importer, "-o", "/tmp/melvantra-bench-plain.xlsx", folder});
    const Ran combined = run({importer, "--by-name", "--source-column", "name", "--files-sheet",
                              "-o", "/tmp/melvantra-bench-combined.xlsx", folder});
    std::printf("melvantra-import plain:    %7.2f s\n", bare.seconds);
    std::printf(
        "melvantra-import --by-name --source-column name --files-sheet: %7.2f s  "
        "(%.2f times; aim: at most 1.5)\n",
        combined.seconds, combined.seconds / bare.seconds);
    std::remove("/tmp/melvantra-bench-plain.xlsx");
    std::remove("/tmp/melvantra-bench-combined.xlsx");
    return 0;
}

int main(int argc, char* argv[]) {
    if (argc > 3 && std::strcmp(argv[1], "--combine") == 0) {
        return combineBenchmark(argv[2], argv[3]);
    }
    if (argc > 3 && std::strcmp(argv[1], "--workbook") == 0) {
        return workbookBenchmark(argv[2], argv[3]);
    }
    if (argc > 2 && std::strcmp(argv[1], "--gaps") == 0) {
        return gapBenchmark(argv[2]);
    }
    const std::string folder = argc > 1 ? argv[1] : "bench-data";
    bool withLibxlsxwriter = true;
    std::string keep;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reference") == 0) {
            withLibxlsxwriter = false;
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        }
    }
    const std::vector<std::string> files = csvFiles(folder);
    if (files.empty()) {
        std::fprintf(stderr, "no .csv files in %s (make them with python3 %s --out %s)\n",
                     folder.c_str(), MELVANTRA_GEN_DATA, folder.c_str());
        return 2;
    }

    // A plain memchr split: the floor for reading the same bytes into fields.
    auto start = Clock::now();
    std::size_t fields = 0, lines = 0, bytes = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        bytes += text.size();
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* lineEnd = nl ? nl : end;
            for (const char* q = p;
                 (q = static_cast<const char*>(std::memchr(q, ',', lineEnd - q))); ++q) {
                ++fields;
            }
            ++fields;
            ++lines;
            p = lineEnd + 1;
        }
    }
    const double splitSeconds = seconds(start);
    std::printf("memchr split:     %8.3f s  %7.1f M rows/s  %6.0f MB/s  (%zu rows, %zu fields)\n",
                splitSeconds, lines / splitSeconds / 1e6, bytes / splitSeconds / 1e6, lines,
                fields);

    // Opening every file in a host instance, then copying and pasting every block.
    sheethost::Engine engine;
    start = Clock::now();
    std::vector<std::shared_ptr<host::Application>> sources;
    long rows = 0;
    for (const auto& path : files) {
        auto app = engine.CreateInstance();
        rows += app->WorkbooksOpen(path)->ActiveSheet()->UsedRange()->RowsCount();
        sources.push_back(app);
    }
    const double openSeconds = seconds(start);
    std::printf("open:             %8.3f s  %7.1f M rows/s  %6.0f MB/s\n", openSeconds,
                rows / openSeconds / 1e6, bytes / openSeconds / 1e6);

    start = Clock::now();
    auto dest = engine.CreateInstance();
    auto sheet = dest->WorkbooksAdd()->ActiveSheet();
    long at = 1;
    for (auto& app : sources) {
        auto used = app->Workbooks(1)->ActiveSheet()->UsedRange();
        used->Copy();
        sheet->Cells(at, 1)->Select();
        sheet->Paste();
        at += used->RowsCount();
        if (at > 900000) {
            sheet = dest->Workbooks(1)->SheetsAdd(sheet);
            at = 1;
        }
    }
    const double pasteSeconds = seconds(start);
    std::printf("copy and paste:   %8.3f s  %7.1f M rows/s\n", pasteSeconds,
                rows / pasteSeconds / 1e6);
    sources.clear();
    dest->Quit();
    std::printf("peak memory so far: %ld MB\n", peakMegabytes());

    FileList list;
    for (const auto& path : files) {
        AddFileToList(list, path);
    }
    Quiet dialogs;
    NoWindow window;
    // The whole run as "Start Importing" does it, each way in a child process of its own so
    // that each peak is its own: files read one after another on the run's thread, or read
    // ahead on spare cores; plainly, and as a window runs it (its event loop turned between
    // files and while the run waits), which should cost next to nothing more.
    const long parent = currentMegabytes();
    for (const bool asWindow : {false, true}) {
        for (const int workers : {0, sheethost::ReadAhead::SpareCores()}) {
            const std::string name = std::string(asWindow ? "run as a window: " : "import run: ") +
                                     (workers == 0 ? "one thread" : "read ahead");
            inChild(name.c_str(), parent, [&] {
                GapMeter events;
                NoEventLoop noEvents;
                sheethost::Engine engine(sheethost::EngineOptions{
                    .tick = asWindow ? std::function<void()>([&] { events.yield(); }) : nullptr,
                    .readAheadWorkers = workers});
                ImportContext context = bench::QuietRun(
                    engine, dialogs, asWindow ? static_cast<EventLoop&>(events) : noEvents, window,
                    list);
                events.last = Clock::now();
                ImportFiles(context);
                const auto counts = engine.readAhead().counts();
                std::printf("  %zu files read ahead (at most %zu at once)", counts.handedOver,
                            counts.mostHeld);
                if (asWindow) {
                    std::printf(", longest gap between event-loop turns %.0f ms",
                                events.longest * 1000);
                }
                std::printf("\n");
                std::fflush(stdout);
            });
        }
    }
    // And once more here, to have the result to save.
    std::shared_ptr<sheethost::Instance> result;
    sheethost::Engine runEngine(sheethost::EngineOptions{
        .show = [&](const std::shared_ptr<sheethost::Instance>& i) { result = i; }});
    NoEventLoop events;
    ImportContext context = bench::QuietRun(runEngine, dialogs, events, window, list);
    start = Clock::now();
    ImportFiles(context);
    const double runSeconds = seconds(start);
    std::printf("import run:       %8.3f s  (%zu files, %ld rows)  peak %ld MB\n", runSeconds,
                files.size(), rows, peakMegabytes());

    // What saving a result ready to use adds: its columns' widths fitted (a bounded sample
    // of rows, whatever the length) and its sheets checked for a header row to freeze.
    const auto& book = *result->lastBook();
    start = Clock::now();
    long fitted = 0;
    for (const auto& s : book.sheets()) {
        fitted += static_cast<long>(sheethost::FitColumnPixels(s->cells()).size());
    }
    const double fitSeconds = seconds(start);
    start = Clock::now();
    const std::size_t checked = sheethost::ToWrite(book).sheets.size();
    std::printf("fit widths:       %8.1f ms  (%ld columns)  header rows of %zu sheets: %.1f ms\n",
                fitSeconds * 1e3, fitted, checked, seconds(start) * 1e3);

    // Each saver runs in a child process of its own, so each peak is its own.
    const std::string out = "/tmp/melvantra-bench.xlsx";
    const long before = currentMegabytes();
    // A kept workbook has a fixed creation time, so two builds' parts compare equal.
    const double ours = inChild("save .xlsx (ours)", before, [&] {
        sheethost::SaveXlsx(book, keep.empty() ? out : keep, {}, keep.empty() ? 0 : 1700000000);
    });
    std::remove(out.c_str());
    if (withLibxlsxwriter) {
        const double reference = inChild("libxlsxwriter, constant memory", before, [&] {
            lxw_workbook_options options{};
            options.constant_memory = LXW_TRUE;
            bench::WriteWithLibxlsxwriter(book, out, &options);
        });
        std::remove(out.c_str());
        inChild("libxlsxwriter, default mode", before,
                [&] { bench::WriteWithLibxlsxwriter(book, out, nullptr); });
        std::remove(out.c_str());
        std::printf("ours / libxlsxwriter (constant memory): %.2f\n", ours / reference);
    }
    return 0;
}
