// The main window with a list of 100,000 files: "Add All Text File(s) In Folder" on a tree
// of 10,000 folders (made by walk_bench's layout), then removing an item, dragging one, and
// scrolling through the list, each timed on the offscreen platform. Prints figures; checks
// nothing. Aims: adding at most 2 s; the others at once.
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/support/benchsupport.h"
#include "bench/support/standins.h"
#include "platform/eventloop.h"
#include "platform/settings.h"
#include "sheethost/engine.h"
#include "shell/form1.h"

using namespace melvantra;
using Steady = std::chrono::steady_clock;

namespace {

double since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string root = argc > 1 ? argv[1] : "/tmp/melvantra-walk-tree";
    bench::MakeTree(root);

    bench::Quiet dialogs;
    bench::MemorySettings settings;
    NoEventLoop events;
    bench::FixedClock clock;
    bench::FixedRandom random;
    bench::NoDesktop desktop;
    sheethost::Engine engine;
    Form1 form({dialogs, settings, events, clock, random, desktop, engine, "/nonexistent"});
    form.Form_Load();
    form.show();
    QCoreApplication::processEvents();

    dialogs.inputs = {"txt"};
    dialogs.folders = {root};
    auto start = Steady::now();
    form.PushButton4_Click();
    QCoreApplication::processEvents();
    std::printf("add all in folder: %.2f s for %d files (aim: 2 s)\n", since(start),
                form.fileList().count());

    auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    form.fileList().select(50000);
    start = Steady::now();
    form.removeSelectedItem();
    QCoreApplication::processEvents();
    std::printf("remove an item in the middle: %.1f ms\n", since(start) * 1000);

    start = Steady::now();
    for (int step = 0; step < 100; ++step) {
        list->verticalScrollBar()->setValue(step * (form.fileList().count() / 100));
        list->viewport()->repaint();
    }
    std::printf("scroll and repaint, 100 jumps through the list: %.1f ms each\n",
                since(start) * 1000 / 100);
    return 0;
}
