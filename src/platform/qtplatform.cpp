/*
 * Implements the platform interfaces on Qt: message, file, folder and text dialogs, a per-user INI
 * settings store, an event loop that can be told to end, and desktop opening of links and files.
 * Strings cross the boundary as UTF-8 or the file system's encoding through the helpers at the
 * top. Each dialog is built for one call and runs modally over the owner widget set by setOwner.
 * Each settings call opens its own QSettings and syncs before returning.
 */
#include "platform/qtplatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include "platform/failure.h"

namespace melvantra {

QString ToQString(const std::string& bytes) {
    // decodeName uses the file system's encoding, so paths that are not valid UTF-8 keep their
    // bytes.
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

std::string FromQString(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString DisplayText(const std::string& text) {
    QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // CR LF must be replaced before lone CR; the other order would turn each CR LF into two line
    // breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

namespace {
QString& applicationTitle() {
    // A function-local static is built on first use, so setting the title before any other static
    // exists is safe, and an empty title falls back to the application name.
    static QString title;
    return title;
}
}  // namespace

void SetShownApplicationTitle(const QString& title) {
    applicationTitle() = title;
}

QString ShownApplicationTitle() {
    return applicationTitle().isEmpty() ? QCoreApplication::applicationName() : applicationTitle();
}

MessageAnswer QtDialogs::message(const MessageRequest& request) {
    QMessageBox box(m_owner);
    // Application-modal blocks every window until the box closes, not just the owner.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(request.title.empty() ? ShownApplicationTitle()
                                             : DisplayText(request.title));
    box.setText(DisplayText(request.text));
    box.setIcon(request.icon == MessageIcon::Exclamation ? QMessageBox::Warning
                                                         : QMessageBox::NoIcon);
    // Only YesNo gets two buttons, and Yes is the default for Enter; every other button setting
    // shows a single OK.
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

QString ToQtFilter(const std::string& filter) {
    // The text alternates "label|pattern|"; Qt takes the patterns from the label's brackets.
    const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Items come in label and pattern pairs; a trailing "|" leaves an empty last part that the i +
    // 1 bound drops. For example, "Text (*.txt)|*.txt;*.csv|All (*.*)|*.*|" becomes "Text (*.txt
    // *.csv);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt's "*.*" needs a dot in the name, while the caller's "*.*" means every name.
        if (patterns == QStringLiteral("*.*")) {
            patterns = QStringLiteral("*");  // every name, with or without a dot
        }
        // The label's own bracket is cut off because Qt reads patterns from the brackets; the
        // patterns column is written in their place.
        const qsizetype bracket = label.lastIndexOf(QLatin1Char('('));
        if (bracket >= 0) {
            label.truncate(bracket);
        }
        entries << label.trimmed() + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

std::string OpenFilesResult(const QStringList& chosen) {
    // A single file is returned as its full path, with no NUL-separated list.
    if (chosen.size() == 1) {
        return FromQString(chosen.front());
    }
    if (chosen.isEmpty()) {
        return {};
    }
    // The folder all files share; files from several folders (recent files, typed paths)
    // share an ancestor, and each keeps the rest of its own path.
    QStringList folder = QFileInfo(chosen.front()).absolutePath().split(QLatin1Char('/'));
    for (const QString& path : chosen) {
        const QStringList own = QFileInfo(path).absolutePath().split(QLatin1Char('/'));
        qsizetype same = 0;
        // Keeps only the leading path components every file shares. For "/a/b/x.csv" and
        // "/a/c/y.csv", the parts ["", "a", "b"] and ["", "a", "c"] keep ["", "a"], which joins to
        // "/a".
        while (same < folder.size() && same < own.size() && folder[same] == own[same]) {
            ++same;
        }
        folder = folder.mid(0, same);
    }
    QString common = folder.join(QLatin1Char('/'));
    // Files whose only shared folder is the root leave [""] or ["", ""]; the join gives "" or "/",
    // and both become "/".
    if (common.isEmpty()) {
        common = QStringLiteral("/");
    }
    std::string result = FromQString(common);
    // The prefix skips the folder and its separating slash, so the example above gives "/a", NUL,
    // "b/x.csv", NUL, "c/y.csv".
    const qsizetype prefix = common.endsWith(QLatin1Char('/')) ? common.size() : common.size() + 1;
    for (const QString& path : chosen) {
        result += '\0';
        result += FromQString(QFileInfo(path).absoluteFilePath().mid(prefix));
    }
    return result;
}

std::string QtDialogs::openFiles(const OpenFileRequest& request) {
    QFileDialog dialog(m_owner, DisplayText(request.title));
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(ToQtFilter(request.filter));
    // A cancelled dialog returns an empty string.
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const std::string result = OpenFilesResult(dialog.selectedFiles());
    // A result as long as the buffer is refused as well, matching a fixed buffer that also holds
    // the terminating NUL.
    if (result.size() >= kOpenFilesBuffer) {
        throw Failure("The file name buffer is too small for the selection",
                      error::kDialogBufferTooSmall);
    }
    return result;
}

std::string QtDialogs::inputBox(const std::string& prompt, const std::string& title,
                                const std::string& defaultText) {
    bool accepted = false;
    const QString text = QInputDialog::getText(
        m_owner, title.empty() ? ShownApplicationTitle() : DisplayText(title), DisplayText(prompt),
        QLineEdit::Normal, QString::fromUtf8(defaultText), &accepted);
    // Cancel returns an empty string, the same as accepting an empty entry.
    return accepted ? text.toStdString() : std::string();
}

std::string QtDialogs::browseForFolder(const std::string& title, const std::string& startFolder) {
    const QString start = ToQString(startFolder);
    const QString chosen = QFileDialog::getExistingDirectory(
        m_owner, DisplayText(title), QFileInfo(start).isDir() ? start : QString());
    if (chosen.isEmpty()) {
        return {};
    }
    std::string path = FromQString(QDir::cleanPath(chosen));
    // Trailing slashes are stripped except on the root itself, which stays "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

namespace {

QString settingsKey(const std::string& section, const std::string& key) {
    return QString::fromUtf8(section) + QLatin1Char('/') + QString::fromUtf8(key);
}

bool isValidUtf8(const std::string& bytes) {
    const QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    // Decoding replaces bad sequences, so the bytes survive the round trip only when they were
    // valid UTF-8.
    return QString::fromUtf8(data).toUtf8() == data;
}

}  // namespace

std::string QtSettingsStore::read(const std::string& application, const std::string& section,
                                  const std::string& key, const std::string& defaultValue) {
    const QSettings store(QSettings::IniFormat, QSettings::UserScope,
                          QString::fromUtf8(application));
    const QVariant value = store.value(settingsKey(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    // Values written as raw bytes come back as a QByteArray and are returned unchanged, without a
    // text conversion.
    if (value.typeId() == QMetaType::QByteArray) {
        return value.toByteArray().toStdString();
    }
    return value.toString().toStdString();
}

void QtSettingsStore::write(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& value) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(application));
    // Text that is not UTF-8 (a scrambled value) is kept as raw bytes so it round-trips.
    if (isValidUtf8(value)) {
        store.setValue(settingsKey(section, key), QString::fromStdString(value));
    } else {
        store.setValue(settingsKey(section, key), QByteArray::fromStdString(value));
    }
    store.sync();  // a read-only folder leaves the status set; nothing more to do about it
}

void QtSettingsStore::remove(const std::string& application, const std::string& section,
                             const std::string& key) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(application));
    store.remove(settingsKey(section, key));
    store.sync();
}

void QtEventLoop::yield() {
    // processEvents can run a handler that calls endProgram, so the flag is checked again
    // afterwards. Once ending is set, no further events are processed and every call throws
    // ProgramEnding.
    if (!m_ending) {
        QCoreApplication::processEvents();
    }
    if (m_ending) {
        throw ProgramEnding{};
    }
}

bool QtDesktop::openUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool QtDesktop::openFolder(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)));
}

bool QtDesktop::openWithDefaultApplication(const std::string& path, const std::string& mimeType) {
    // The desktop's opener starts even when nothing handles the type, so ask first which
    // application is the default (a program with its arguments, no shell).
    QProcess query;
    // Without a wait here, the query runs for at most five seconds. A timeout, a crash or
    // non-empty output lets the file be opened; only a clean empty answer means no default
    // application and returns false.
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), ToQString(mimeType)});
    if (query.waitForFinished(5000) && query.exitStatus() == QProcess::NormalExit &&
        query.readAllStandardOutput().trimmed().isEmpty()) {
        return false;
    }
    // Display platforms without desktop services (offscreen, VNC) go to the desktop's
    // opener directly.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path))) ||
           QProcess::startDetached(QStringLiteral("xdg-open"), {ToQString(path)});
}

}  // namespace melvantra
