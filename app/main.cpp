#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <optional>

#include "bookwindow/workbookwindow.h"
#include "platform/qtplatform.h"
#include "sheethost/engine.h"
#include "shell/focusring.h"
#include "shell/form1.h"

int main(int argc, char* argv[]) {
    using namespace melvantra;
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Melvantra"));
    application.setStyle(new FocusRingStyle(application.style()->name()));

    QtDialogs dialogs;
    QtSettingsStore settings;
    QtEventLoop events;
    QtDesktop desktop;
    const auto clock = makeSystemClock();
    const auto random = makeRandomSource();

    // A visible host instance gets a window of its own, which outlives the main window.
    sheethost::QtWorkbookPrompts prompts(settings);
    sheethost::Engine* engine = nullptr;
    sheethost::EngineOptions hostOptions;
    std::optional<QPoint> lastWindow;  // where the last workbook window opened
    hostOptions.tick = [&events] { events.yield(); };
    hostOptions.show = [&](const std::shared_ptr<sheethost::Instance>& instance) {
        auto* window = new sheethost::WorkbookWindow(instance, *engine, prompts);
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->resize(window->size().boundedTo(area.size()));
            lastWindow = sheethost::CascadedPosition(area, window->frameSize(), lastWindow);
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
    return application.exec();
}
