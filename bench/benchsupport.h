#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/dialogs.h"
#include "platform/windowstate.h"

// What the benchmarks share: dialogs nobody answers, a window nobody sees, and the tree of
// 10,000 folders and 100,000 files the folder benchmarks walk.
namespace melvantra::bench {

class Quiet final : public Dialogs {
public:
    MessageAnswer message(const MessageRequest& r) override {
        std::fprintf(stderr, "%s\n", r.text.c_str());
        return MessageAnswer::Yes;
    }
    std::string openFiles(const OpenFileRequest&) override { return {}; }
    std::string inputBox(const std::string&, const std::string&, const std::string&) override {
        return {};
    }
    std::string browseForFolder(const std::string&, const std::string&) override { return {}; }
};

class NoWindow final : public WindowPointer, public ProgressDisplay {
public:
    Pointer pointer() const override { return m_p; }
    void setPointer(Pointer p) override { m_p = p; }
    void setPosition(double) override {}
    void setText(const std::string&) override {}

private:
    Pointer m_p = Pointer::Default;
};

// An import of the listed files with nobody watching: top to bottom, on one sheet unless
// `oneSheet` is false. The list must outlive the context.
inline ImportContext QuietRun(host::Host& host, Dialogs& dialogs, EventLoop& events,
                              NoWindow& window, const FileList& list, bool oneSheet = true) {
    return {host,
            dialogs,
            events,
            window,
            window,
            {[&list] { return list.count(); }, [&list](int i) { return list.text(i); },
             [oneSheet] { return oneSheet; }, [] { return true; }}};
}

inline void MakeTree(const std::string& root) {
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

}  // namespace melvantra::bench
