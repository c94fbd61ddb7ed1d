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

#include "filelist/filelist.h"
#include "folderscan/addfolder.h"

using namespace melvantra;
using Clock = std::chrono::steady_clock;

namespace {

class Quiet final : public Dialogs {
public:
    MessageAnswer message(const MessageRequest&) override { return MessageAnswer::Ok; }
    std::string openFiles(const OpenFileRequest&) override { return {}; }
    std::string inputBox(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    std::string browseForFolder(const std::string&, const std::string&) override { return {}; }
};

void makeTree(const std::string& root) {
    if (std::filesystem::exists(root + "/done")) {
        return;
    }
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            const std::string folder =
                root + "/dir" + std::to_string(a) + "/sub" + std::to_string(b);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < 10; ++f) {
                std::ofstream(folder + "/file" + std::to_string(f) + ".txt") << "x";
            }
        }
    }
    std::ofstream(root + "/done") << "";
}

double timeFind(const std::string& root) {
    const auto start = Clock::now();
    const pid_t pid = fork();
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
    makeTree(root);
    timeFind(root);  // warm the cache for both

    Quiet dialogs;
    NoEventLoop events;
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
