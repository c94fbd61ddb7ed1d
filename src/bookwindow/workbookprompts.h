#pragma once

#include <string>

#include "bookview/hostnames.h"
#include "platform/desktop.h"
#include "platform/settingsstore.h"

class QWidget;

namespace melvantra::bookwindow {

// The questions the window asks; tests answer them.
class WorkbookPrompts {
public:
    enum class Unsaved { Save, Discard, Cancel };
    virtual ~WorkbookPrompts() = default;
    // The chosen path (its extension picks the format), or "" when cancelled; `bom` is set
    // for a .csv that starts with the UTF-8 byte order mark, which some spreadsheet
    // applications need to read UTF-8.
    struct SaveChoice {
        std::string path;
        bool bom = false;
    };
    virtual SaveChoice saveAsPath(QWidget* parent, const std::string& suggestedName) = 0;
    virtual Unsaved askUnsaved(QWidget* parent, const std::string& bookName) = 0;
    virtual void showError(QWidget* parent, const std::string& text) = 0;
    // A warning with OK and Cancel; true for OK.
    virtual bool confirm(QWidget* parent, const std::string& text) = 0;
    // Hands a saved .xlsx to the desktop's default application for it; false when none is
    // set up.
    virtual bool openInApplication(const std::string& path) = 0;
};

class QtWorkbookPrompts final : public WorkbookPrompts {
public:
    QtWorkbookPrompts(SettingsStore& settings, Desktop& desktop)
        : m_settings(settings), m_desktop(desktop) {}
    SaveChoice saveAsPath(QWidget* parent, const std::string& suggestedName) override;
    Unsaved askUnsaved(QWidget* parent, const std::string& bookName) override;
    void showError(QWidget* parent, const std::string& text) override;
    bool confirm(QWidget* parent, const std::string& text) override;
    bool openInApplication(const std::string& path) override;

private:
    SettingsStore& m_settings;
    Desktop& m_desktop;
};

}  // namespace melvantra::bookwindow
