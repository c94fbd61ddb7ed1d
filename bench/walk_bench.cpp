// Walks a generated tree of 10,000 folders and 100,000 files as "Add All In Folder" does,
// and times `find` on the same tree. Prints figures; checks nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/benchsupport.h"
#include "filelist/filelist.h"
#include "folderscan/addfolder.h"

using namespace melvantra;
using bench::Quiet;
using Clock = std::chrono::steady_clock;

namespace {

// Times one run of find in a child process, from before the fork to after the child exits, so the
// child's start-up is counted too.
double timeFind(const std::string& root) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    // The child sends its output to /dev/null so that printing does not enter the timing; if exec
    // fails, it exits with 127 and only the failed start is timed.
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execlp("find", "find", root.c_str(), "-type", "f", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string root = argc > 1 ? argv[1] : "/tmp/melvantra-walk-tree";
    bench::MakeTree(root);
    timeFind(root);  // warm the cache for both

    Quiet dialogs;
    NoEventLoop events;
    // Each figure is the best of three runs, so one run slowed by other load does not count; the
    // file count comes from the last run.
    double best = 1e9;
    int files = 0;
    for (int run = 0; run < 3; ++run) {
        FileList list;
        const auto start = Clock::now();
        AddFolderTreeToList(root, "*.txt", list, WalkContext{dialogs, events});
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        files = list.count();
    }
    double findBest = 1e9;
    for (int run = 0; run < 3; ++run) {
        findBest = std::min(findBest, timeFind(root));
    }
    std::printf("walk: %.3f s for %d files; find -type f: %.3f s; ratio %.2f\n", best, files,
                findBest, best / findBest);
    return 0;
}
