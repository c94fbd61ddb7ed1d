// The import at scale: 2,000, 20,000 and 70,000 small files (made here), in both layouts,
// each run in a child process of its own. Prints the import time, the time with the save,
// the peak memory, and how the time grows from 2,000 to 20,000 files (aim: at most 11 times;
// and 70,000 files in at most 20 s). Prints figures; checks nothing.
//   scale_bench [ROOT] [--one-thread]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/benchsupport.h"
#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/eventloop.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"

using namespace melvantra;
using bench::NoWindow;
using bench::Quiet;
using Clock = std::chrono::steady_clock;

namespace {

// Small files of a header and five rows of four fields, as a folder of exports would hold.
std::vector<std::string> makeFiles(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/part_%05d.csv", i);
        const std::string path = folder + name;
        if (!std::filesystem::exists(path)) {
            std::ofstream out(path);
            out << "id,name,amount,date\n";
            for (int r = 0; r < 5; ++r) {
                out << i * 5 + r << ",item " << r << "," << (i % 97) * 1.25 + r << ",2024-03-0"
                    << (r + 1) << "\n";
            }
        }
        files.push_back(path);
    }
    return files;
}

struct Figures {
    double import = 0;
    double total = 0;
    long megabytes = 0;
};

Figures runInChild(const std::vector<std::string>& files, bool oneSheet, int workers) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        std::shared_ptr<sheethost::Instance> result;
        sheethost::Engine engine(sheethost::EngineOptions{
            .show = [&](const std::shared_ptr<sheethost::Instance>& i) { result = i; },
            .readAheadWorkers = workers});
        FileList list;
        list.append(std::vector<std::string>(files));
        Quiet dialogs;
        NoEventLoop events;
        NoWindow window;
        ImportContext context = bench::QuietRun(engine, dialogs, events, window, list, oneSheet);
        Figures f;
        const auto start = Clock::now();
        ImportFiles(context);
        f.import = std::chrono::duration<double>(Clock::now() - start).count();
        sheethost::SaveXlsx(*result->lastBook(), "/tmp/melvantra-scale.xlsx");
        f.total = std::chrono::duration<double>(Clock::now() - start).count();
        if (write(fds[1], &f, sizeof f) != sizeof f) {
            _exit(1);
        }
        _exit(0);
    }
    Figures f;
    if (read(fds[0], &f, sizeof f) != sizeof f) {
        f = {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    close(fds[0]);
    close(fds[1]);
    f.megabytes = usage.ru_maxrss / 1024;
    std::remove("/tmp/melvantra-scale.xlsx");
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --one-thread: every file read on the run's thread, none ahead, to compare with.
    int workers = sheethost::ReadAhead::SpareCores();
    std::string root = "/tmp/melvantra-scale";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--one-thread") {
            workers = 0;
        } else {
            root = argv[i];
        }
    }
    std::printf("files read ahead by %d worker%s\n", workers, workers == 1 ? "" : "s");
    std::printf("%-8s %-16s %10s %12s %10s\n", "files", "layout", "import s", "with save s",
                "peak MB");
    for (const bool oneSheet : {true, false}) {
        double small = 0;
        for (const int count : {2000, 20000, 70000}) {
            const auto files = makeFiles(root + "/" + std::to_string(count), count);
            const Figures f = runInChild(files, oneSheet, workers);
            std::printf("%-8d %-16s %10.2f %12.2f %10ld\n", count,
                        oneSheet ? "one sheet" : "sheet per file", f.import, f.total, f.megabytes);
            if (count == 2000) {
                small = f.import;
            } else if (count == 20000) {
                std::printf("%-8s %-16s %10.1f times the time for 2,000 (aim: at most 11)\n", "",
                            "", f.import / small);
            }
        }
    }
    return 0;
}
