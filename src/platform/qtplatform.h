#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/settingsstore.h"

namespace melvantra {

QString ToQString(const std::string& bytes);  // UTF-8 or the file system's encoding
std::string FromQString(const QString& text);
// Message text with CR and CR LF turned into line breaks for display.
QString DisplayText(const std::string& text);

// The open-file dialog's two result forms: one full path, or a folder, NUL and the names.
// Files from several folders are named from the folder they share.
std::string OpenFilesResult(const QStringList& chosen);

// The application title: the default title of message boxes and prompts. Kept here rather
// than as Qt's display name, which the window system would append to every window title.
void SetShownApplicationTitle(const QString& title);
QString ShownApplicationTitle();

class QtDialogs final : public Dialogs {
public:
    // Larger combined results raise the "too many files" failure.
    static constexpr std::size_t kOpenFilesBuffer = 1 << 20;

    void setOwner(QWidget* owner) { m_owner = owner; }
    MessageAnswer message(const MessageRequest& request) override;
    std::string openFiles(const OpenFileRequest& request) override;
    std::string inputBox(const std::string& prompt, const std::string& title,
                         const std::string& defaultText) override;
    std::string browseForFolder(const std::string& title, const std::string& startFolder) override;

private:
    QWidget* m_owner = nullptr;
};

// QSettings in INI format under the user's configuration folder, one file per application.
class QtSettingsStore final : public SettingsStore {
public:
    std::string read(const std::string& application, const std::string& section,
                     const std::string& key, const std::string& defaultValue) override;
    void write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;
    void remove(const std::string& application, const std::string& section,
                const std::string& key) override;
};

class QtEventLoop final : public EventLoop {
public:
    void yield() override;
    // From now on every yield unwinds the running command.
    void endProgram() { m_ending = true; }
    bool ending() const { return m_ending; }

private:
    bool m_ending = false;
};

class QtDesktop final : public Desktop {
public:
    bool openUrl(const std::string& url) override;
    bool openFolder(const std::string& path) override;
    bool openWithDefaultApplication(const std::string& path, const std::string& mimeType) override;
};

// Converts a dialog filter "Name (*.a)|*.a|..." to Qt's "Name (*.a);;..." form.
QString ToQtFilter(const std::string& filter);

}  // namespace melvantra
