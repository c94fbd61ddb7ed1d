#pragma once

#include <QCursor>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelist/dragreorder.h"
#include "filelist/filelist.h"
#include "import/host.h"
#include "platform/clockrandom.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/settings.h"
#include "platform/windowstate.h"

class QButtonGroup;
class QGroupBox;
class QMimeData;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace melvantra {

class FileListModel;

// What the main window needs of the outside world; tests hand in fakes.
struct Form1Services {
    Dialogs& dialogs;
    SettingsStore& settingsStore;
    EventLoop& events;
    Clock& clock;
    RandomSource& random;
    Desktop& desktop;
    host::Host& host;
    std::string programFolder;
};

// The program's one window: the file list, the commands, the import options and progress.
class Form1 final : public QWidget,
                    public WindowPointer,
                    public ProgressDisplay,
                    private ReorderView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)

public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence; false when the program must end without showing the window.
    bool Form_Load();

    // The controls keep their designer names; what each one is:
    void PushButton1_Click();  // "Add Text File(s)": the file dialog
    void PushButton2_Click();  // "Start Importing": the import run
    void PushButton4_Click();  // "Add All Text File(s) In Folder"
    void PushButton6_Click();  // "Clear List"
    void PushButton7_Click();  // "Load Sample/Example Files"
    // Frame2, the direction: Option1 "Top to bottom", Option2 "Left to right".
    void Option1_Click();
    void Option2_Click() { Option1_Click(); }
    // Frame1, the layout: Option3 a sheet per source, Option4 all on one sheet.
    void Option3_Click();
    void Option4_Click() { Option3_Click(); }
    void removeSelectedItem();
    void ListView1_OLEDragDrop(const std::vector<std::string>& paths);
    // Files and folders given when the program starts: added as if dropped on the list.
    void AddStartupPaths(const std::vector<std::string>& paths);

    FileList& fileList() { return m_list; }
    Pointer pointer() const override { return m_pointer; }
    void setPointer(Pointer value) override;
    void setPosition(double percent) override;
    void setText(const std::string& text) override;

signals:
    // The window was closed: the program ends.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void buildControls();
    bool listMouseEvent(QEvent* event);
    int hitTest(int x, int y) override;
    void ensureVisible(int position) override;
    int pointerScreenY() override;
    void showDragPointer(bool dragging) override;
    void ApplySkin();
    void VisitHomePageOccasionally();
    void restoreOption(const SettingKey& key, QRadioButton* button);
    void keepOneOptionPerGroup();
    void showSelection(int position);
    void hover(bool overButton);
    void runCommand(const std::function<void()>& command);

    Form1Services m_services;
    Settings m_settings;
    FileList m_list;
    FileListModel* m_model = nullptr;
    Pointer m_pointer = Pointer::Default;
    std::optional<QCursor> m_handCursor;
    std::optional<QCursor> m_dragCursor;
    DragReorder m_drag{m_list, *this, *this};
    bool m_syncingSelection = false;
    bool m_importRunning = false;

    QTreeView* m_listView = nullptr;
    QPushButton* m_pushButton1 = nullptr;
    QPushButton* m_pushButton2 = nullptr;
    QPushButton* m_pushButton4 = nullptr;
    QPushButton* m_pushButton6 = nullptr;
    QPushButton* m_pushButton7 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QGroupBox* m_frame2 = nullptr;
    QRadioButton* m_option1 = nullptr;
    QRadioButton* m_option2 = nullptr;
    QRadioButton* m_option3 = nullptr;
    QRadioButton* m_option4 = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QButtonGroup* m_sheetGroup = nullptr;
    QButtonGroup* m_directionGroup = nullptr;
};

// The local files a drag carries, as byte paths; empty for any other drag.
std::vector<std::string> DroppedLocalPaths(const QMimeData* data);

// Loads a .cur file as a cursor, with the hotspot the file names.
std::optional<QCursor> LoadCursorFile(const QString& path);

}  // namespace melvantra
