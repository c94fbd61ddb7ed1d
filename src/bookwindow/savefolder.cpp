/*
 * Remembers the folder of the last save in the settings store and picks the folder a Save As
 * dialog opens in. Both functions first run moveOldKey, so they only read and write the key under
 * the window's own section. The start folder is tried in order: the remembered one, then
 * Documents, then home.
 */
#include "bookwindow/savefolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/qtplatform.h"
#include "platform/settings.h"

namespace melvantra::bookwindow {
namespace {

constexpr char kLastSaveFolder[] = "LastSaveFolder";

// Earlier versions kept the folder among the main window's keys: it moves to the window's
// own group the first time it is needed.
void moveOldKey(SettingsStore& settings) {
    const std::string old =
        settings.read(setting::kApplication, setting::kSection, kLastSaveFolder, "");
    if (old.empty()) {
        return;
    }
    // A value already under the window's section wins; the old key is removed either way, so the
    // move happens at most once.
    if (settings.read(setting::kApplication, kWindowSection, kLastSaveFolder, "").empty()) {
        settings.write(setting::kApplication, kWindowSection, kLastSaveFolder, old);
    }
    settings.remove(setting::kApplication, setting::kSection, kLastSaveFolder);
}

}  // namespace

std::string SaveAsStartFolder(SettingsStore& settings) {
    moveOldKey(settings);
    const std::string last =
        settings.read(setting::kApplication, kWindowSection, kLastSaveFolder, "");
    // A remembered folder that has since been deleted or renamed is passed over rather than handed
    // to the dialog.
    if (!last.empty() && QFileInfo(ToQString(last)).isDir()) {
        return last;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return FromQString(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

void RememberSaveFolder(SettingsStore& settings, const std::string& savedPath) {
    moveOldKey(settings);
    // Everything before the last slash is kept: "/home/a/book.xlsx" gives "/home/a", "/book.xlsx"
    // gives "/", and a path with no slash leaves the setting unchanged.
    const std::size_t slash = savedPath.rfind('/');
    if (slash != std::string::npos) {
        settings.write(setting::kApplication, kWindowSection, kLastSaveFolder,
                       slash == 0 ? std::string("/") : savedPath.substr(0, slash));
    }
}

}  // namespace melvantra::bookwindow
