#pragma once

#include <deque>
#include <string>

#include "filelist/filelist.h"
#include "import/importrun.h"
#include "platform/dialogs.h"
#include "platform/windowstate.h"

// What the benchmarks share: dialogs nobody answers, a window nobody sees, and the tree of
// 10,000 folders and 100,000 files the folder benchmarks walk.
namespace melvantra::bench {

// Prints every message and answers Yes; input boxes and folder choosers take their answers
// from the queues, in order, then give "".
class Quiet final : public Dialogs {
public:
    std::deque<std::string> inputs;
    std::deque<std::string> folders;

    MessageAnswer message(const MessageRequest& r) override;
    std::string openFiles(const OpenFileRequest&) override { return {}; }
    std::string inputBox(const std::string&, const std::string&, const std::string&) override {
        return next(inputs);
    }
    std::string browseForFolder(const std::string&, const std::string&) override {
        return next(folders);
    }

private:
    static std::string next(std::deque<std::string>& queue);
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

// An import of the listed files: top to bottom, on one sheet unless `oneSheet` is false, its
// pointer and progress shown on `window` (a NoWindow: nobody watching). The list must outlive
// the context.
template <class Window>
ImportContext QuietRun(host::Host& host, Dialogs& dialogs, EventLoop& events, Window& window,
                       const FileList& list, bool oneSheet = true) {
    return {
        host,
        dialogs,
        events,
        window,
        window,
        {[&list] { return list.count(); }, [&list](int i) { return list.text(i); },
         [oneSheet] { return oneSheet; }, [] { return true; }, [&list] { return list.items(); }}};
}

// Makes the tree under `root` once: 100 x 100 folders of 10 files each.
void MakeTree(const std::string& root);

}  // namespace melvantra::bench
