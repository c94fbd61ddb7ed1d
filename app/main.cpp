#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bookwindow/workbookwindow.h"
#include "platform/qtplatform.h"
#include "sheethost/engine.h"
#include "shell/focusring.h"
#include "shell/form1.h"

namespace {

constexpr char kUsage[] =
    "Usage: melvantra [FILE|FOLDER...]\n"
    "\n"
    "Opens the main window. Files and folders given are added to the list in order, as if\n"
    "dropped on it: a folder adds every file of its tree, and a path that does not exist\n"
    "is left out.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  --version      show the program's version\n"
    "  --             what follows are paths, even when they start with \"-\"\n";

// The files and folders to add, from what Qt left of the arguments; false for a usage error.
bool ReadArguments(int argc, char* argv[], std::vector<std::string>& paths) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "melvantra: unknown option %s\n\n%s", arg, kUsage);
            return false;
        } else {
            // A drop carries absolute paths; so does the list.
            std::error_code ignored;
            const auto path = std::filesystem::absolute(arg, ignored).lexically_normal();
            paths.push_back(path.empty() ? std::string(arg) : path.string());
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace melvantra;
    // Answered before Qt starts, so that they work without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("melvantra " MELVANTRA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    std::vector<std::string> paths;
    if (!ReadArguments(argc, argv, paths)) {
        return 2;
    }
    application.setApplicationName(QStringLiteral("Melvantra"));
    application.setStyle(new FocusRingStyle(application.style()->name()));

    QtDialogs dialogs;
    QtSettingsStore settings;
    QtEventLoop events;
    QtDesktop desktop;
    const auto clock = makeSystemClock();
    const auto random = makeRandomSource();

    // A visible host instance gets a window of its own, which outlives the main window.
    bookwindow::QtWorkbookPrompts prompts(settings, desktop);
    sheethost::Engine* engine = nullptr;
    sheethost::EngineOptions hostOptions;
    std::optional<QPoint> lastWindow;  // where the last workbook window opened
    hostOptions.tick = [&events] { events.yield(); };
    hostOptions.show = [&](const std::shared_ptr<sheethost::Instance>& instance) {
        auto* window = new bookwindow::WorkbookWindow(instance, *engine, prompts);
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->resize(window->size().boundedTo(area.size()));
            lastWindow = bookwindow::CascadedPosition(area, window->frameSize(), lastWindow);
            window->move(*lastWindow);
        }
        window->show();
    };
    sheethost::Engine host(std::move(hostOptions));
    engine = &host;

    Form1 form({dialogs, settings, events, *clock, *random, desktop, host,
                FromQString(QCoreApplication::applicationDirPath())});
    if (!form.Form_Load()) {
        return 1;
    }
    dialogs.setOwner(&form);
    // Closing the window ends the program and any command in progress at once; workbook
    // windows the host has open stay until the user closes them.
    QObject::connect(&form, &Form1::unloaded, &application, [&] {
        events.endProgram();
        dialogs.setOwner(nullptr);
        if (host.shown().empty()) {
            QCoreApplication::quit();
        }
    });
    form.show();
    if (!paths.empty()) {
        // Once the window is up, as a drop would be: a long folder walk keeps it responsive.
        QTimer::singleShot(0, &form, [&form, &paths] { form.AddStartupPaths(paths); });
    }
    return application.exec();
}
