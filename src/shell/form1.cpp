/*
 * Builds and runs the program's main window: a fixed-size form laid out from twip coordinates,
 * holding the file list view, five command buttons, two pairs of import options and a progress
 * bar. The FileList member holds the items and FileListModel shows them in the tree view.
 * Selection is kept in step both ways under the m_syncingSelection guard, with list positions
 * counted from 1 and 0 meaning none. Form_Load, the start-up sequence, applies the skin, restores
 * the stored options and checks for the host. Commands run through runCommand, and eventFilter
 * takes over the view's mouse, drop, double-click and Delete handling, passing it to the
 * DragReorder member and the list.
 */
#include "shell/form1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "filelist/addfiles.h"
#include "filelist/samplefiles.h"
#include "folderscan/addallfiles.h"
#include "import/importrun.h"
#include "import/isinstalled.h"
#include "platform/constants.h"
#include "platform/filesystem.h"
#include "platform/guardedroutine.h"
#include "platform/qtplatform.h"
#include "shell/appicon.h"
#include "shell/applicationtitle.h"
#include "shell/filelistmodel.h"

namespace melvantra {
namespace {

// Every place() call below is in twips, and fifteen of them make one pixel: the window's 8040 by
// 6810 twips become 536 by 454 pixels.
constexpr double kTwipsPerPixel = 15.0;
constexpr char kListTip[] =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";

// Rounds to the nearest pixel, with halves going away from zero: 2750 twips is 183.33 and gives
// 183, and 7000 is 466.67 and gives 467.
int px(int twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

// Geometry is relative to the widget's parent, so options inside a frame are measured from the
// frame's corner, not the window's.
void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

void paintBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setBackgroundRole(QPalette::Window);
    // An option button takes the colour but draws no box of its own: a filled box would
    // stand out as a patch on its frame.
    widget->setAutoFillBackground(qobject_cast<QRadioButton*>(widget) == nullptr);
}

}  // namespace

// Tries the CUR reader first, then ICO, then whatever format Qt detects, all on the same bytes
// read once. Returns nothing when the file cannot be opened or no reader accepts it.
std::optional<QCursor> LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QPixmap pixmap;
    if (!pixmap.loadFromData(bytes, "CUR") && !pixmap.loadFromData(bytes, "ICO") &&
        !pixmap.loadFromData(bytes)) {
        return std::nullopt;
    }
    // Qt's reader drops the hotspot; it sits in the first directory entry.
    int hotX = 0;
    int hotY = 0;
    // Each hotspot value is stored low byte first: bytes 10 and 11 holding 0x05 and 0x01 give hotX
    // 261. Files shorter than 14 bytes, or whose byte 2 is not 2, keep the hotspot at 0,0, the
    // top-left corner.
    if (bytes.size() >= 14 && bytes[2] == 2) {
        hotX = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
        hotY = static_cast<unsigned char>(bytes[12]) | static_cast<unsigned char>(bytes[13]) << 8;
    }
    return QCursor(pixmap, hotX, hotY);
}

// The window gets a title bar, system menu, minimize and close buttons but no maximize button.
// m_settings is built from m_services.settingsStore, which works only because m_services is
// declared before it in the class and so is initialized first.
Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_services(std::move(services)),
      m_settings(m_services.settingsStore) {
    setObjectName(QStringLiteral("Form1"));
    buildControls();
}

Form1::~Form1() {
    // The list dies with this object, before the child widgets: detach the view first.
    m_listView->setModel(nullptr);
    // The model is deleted here rather than left to its QObject parent. Members such as m_list are
    // destroyed before the QWidget base deletes its children, and the model holds a reference to
    // m_list.
    delete m_model;
}

void Form1::buildControls() {
    setFixedSize(px(8040), px(6810));
    setFont(arialBold(9));
    paintBackground(this, Qt::white);
    setMouseTracking(true);

    m_model = new FileListModel(m_list, this);
    m_listView = new QTreeView(this);
    m_listView->setObjectName(QStringLiteral("ListView1"));
    m_listView->setModel(m_model);
    m_listView->setRootIsDecorated(false);
    m_listView->setUniformRowHeights(true);
    m_listView->setItemsExpandable(false);
    // One row at a time is selected, always whole, and never edited in place; selection changes
    // come back to the list through currentRowChanged below.
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listView->header()->setStretchLastSection(false);
    m_listView->setToolTip(QString::fromUtf8(kListTip));
    // Both the view and its viewport accept drops; the drag events arrive at the viewport and are
    // handled in eventFilter.
    m_listView->setAcceptDrops(true);
    m_listView->viewport()->setAcceptDrops(true);
    place(m_listView, 120, 120, 7800, 2535);

    const auto button = [this](const char* name, const char* caption, int left, int top, int width,
                               int height) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(name));
        b->setFont(arialBold(11.25));
        place(b, left, top, width, height);
        return b;
    };
    m_pushButton1 = button("PushButton1", "Add Text File(s)", 120, 2750, 3840, 405);
    m_pushButton4 = button("PushButton4", "Add All Text File(s) In Folder", 4080, 2750, 3840, 405);
    m_pushButton6 = button("PushButton6", "Clear List", 120, 3260, 3840, 405);
    m_pushButton7 = button("PushButton7", "Load Sample/Example Files", 4080, 3260, 3840, 405);

    m_frame1 = new QGroupBox(QStringLiteral("Import Options"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    place(m_frame1, 120, 3720, 7800, 1935);

    const auto option = [](const char* name, const char* caption, QWidget* frame, int left, int top,
                           int width, int height) {
        auto* o = new QRadioButton(QString::fromUtf8(caption), frame);
        o->setObjectName(QString::fromUtf8(name));
        place(o, left, top, width, height);
        return o;
    };
    // Option4 sits at the top of Frame1 and Option3 at the bottom, with Frame2, spanning 600 to
    // 1335 twips, between them holding the direction pair.
    m_option3 = option("Option3", "Import each text file to a separate Excel sheet", m_frame1, 240,
                       1500, 4575, 255);
    m_option4 = option("Option4", "Import all text files to one Excel sheet", m_frame1, 240, 300,
                       3840, 255);
    m_frame2 = new QGroupBox(
        QStringLiteral("In which direction would you like the data placed in the sheet?"),
        m_frame1);
    m_frame2->setObjectName(QStringLiteral("Frame2"));
    place(m_frame2, 480, 600, 6495, 735);
    m_option2 = option("Option2", "Left to right", m_frame2, 2520, 300, 2055, 255);
    m_option1 = option("Option1", "Top to bottom", m_frame2, 360, 300, 1935, 255);
    // Each pair excludes the other explicitly: left to the buttons themselves, the sheet
    // pair would count the direction pair, nested in its frame, as one of its own, and a
    // click on the selected button would clear it.
    m_sheetGroup = new QButtonGroup(this);
    m_sheetGroup->addButton(m_option3);
    m_sheetGroup->addButton(m_option4);
    m_directionGroup = new QButtonGroup(this);
    m_directionGroup->addButton(m_option2);
    m_directionGroup->addButton(m_option1);
    // The designed state; start-up then restores the user's last choice.
    m_option1->setChecked(true);
    m_option4->setChecked(true);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(true);
    m_progressBar->setAlignment(Qt::AlignCenter);
    // The format holds no placeholder, so the bar shows the words Progress Bar rather than a
    // percentage until setText replaces it.
    m_progressBar->setFormat(QStringLiteral("Progress Bar"));
    place(m_progressBar, 120, 6290, 7800, 405);

    m_pushButton2 = button("PushButton2", "Start Importing", 120, 5770, 7800, 405);

    for (QWidget* w : {static_cast<QWidget*>(m_frame1), static_cast<QWidget*>(m_frame2),
                       static_cast<QWidget*>(m_option1), static_cast<QWidget*>(m_option2),
                       static_cast<QWidget*>(m_option3), static_cast<QWidget*>(m_option4)}) {
        paintBackground(w, Qt::white);
    }

    // The keyboard order is the designed one (focusNextPrevChild); the progress bar and the
    // frames take no focus.
    m_progressBar->setFocusPolicy(Qt::NoFocus);

    // Pointer moves over every control but the progress bar drive the hover scheme.
    for (QWidget* w : {static_cast<QWidget*>(m_pushButton1), static_cast<QWidget*>(m_pushButton2),
                       static_cast<QWidget*>(m_pushButton4), static_cast<QWidget*>(m_pushButton6),
                       static_cast<QWidget*>(m_pushButton7), static_cast<QWidget*>(m_frame1),
                       static_cast<QWidget*>(m_frame2), static_cast<QWidget*>(m_option1),
                       static_cast<QWidget*>(m_option2), static_cast<QWidget*>(m_option3),
                       static_cast<QWidget*>(m_option4), m_listView->viewport()}) {
        // Mouse tracking delivers moves with no button held, so hover() sees them; the same filter
        // also catches Enter on the buttons and the list viewport's mouse and drop events.
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    // The view itself is filtered so that its Delete key reaches eventFilter.
    m_listView->installEventFilter(this);

    // Each command runs inside runCommand, so a ProgramEnding thrown when the window closes in the
    // middle of a command stops it quietly.
    connect(m_pushButton1, &QPushButton::clicked, this,
            [this] { runCommand([this] { PushButton1_Click(); }); });
    connect(m_pushButton2, &QPushButton::clicked, this,
            [this] { runCommand([this] { PushButton2_Click(); }); });
    connect(m_pushButton4, &QPushButton::clicked, this,
            [this] { runCommand([this] { PushButton4_Click(); }); });
    connect(m_pushButton6, &QPushButton::clicked, this,
            [this] { runCommand([this] { PushButton6_Click(); }); });
    connect(m_pushButton7, &QPushButton::clicked, this,
            [this] { runCommand([this] { PushButton7_Click(); }); });
    // clicked fires for user clicks but not for setChecked, so restoring the options at start-up
    // writes no settings back.
    connect(m_option1, &QRadioButton::clicked, this, [this] { Option1_Click(); });
    connect(m_option2, &QRadioButton::clicked, this, [this] { Option2_Click(); });
    connect(m_option3, &QRadioButton::clicked, this, [this] { Option3_Click(); });
    connect(m_option4, &QRadioButton::clicked, this, [this] { Option4_Click(); });

    // The view's 0-based current row becomes a 1-based list position, and an invalid index, as
    // after a clear, selects 0. The guard keeps a selection the list itself sent from being
    // written back to it.
    connect(m_listView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_syncingSelection) {
                    m_syncingSelection = true;
                    m_list.select(current.isValid() ? current.row() + 1 : 0);
                    m_syncingSelection = false;
                }
            });
    // List selection moves reach the view only when the change did not start from the view.
    connect(m_model, &FileListModel::selectionMoved, this, [this](int position) {
        if (!m_syncingSelection) {
            showSelection(position);
        }
    });
}

// Position 3 makes row 2 current and selected, while 0 or less clears the selection. The guard is
// held throughout so that the view's currentRowChanged does not call m_list.select in turn.
void Form1::showSelection(int position) {
    m_syncingSelection = true;
    if (position > 0) {
        const QModelIndex index = m_model->index(position - 1, 0);
        m_listView->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        m_listView->selectionModel()->clear();
    }
    m_syncingSelection = false;
}

// ---- Start-up ----

bool Form1::Form_Load() {
    GuardedRoutine routine(m_services.dialogs, tag::kFormLoad);
    const std::string folder = m_services.programFolder;
    const SampleContext samples{m_settings, m_services.events, folder};

    routine.step(102, [&] { ApplySkin(); });
    // A missing HAND-M.CUR is not an error: m_handCursor stays empty and setPointer falls back to
    // the arrow. A file that is present but unreadable throws a Failure instead.
    if (routine.test(104, [&] { return FileExists(folder + "/HAND-M.CUR"); })) {
        routine.step(106, [&] {
            m_handCursor = LoadCursorFile(ToQString(folder + "/HAND-M.CUR"));
            if (!m_handCursor) {
                throw Failure("The pointer file HAND-M.CUR could not be read",
                              error::kInvalidPicture);
            }
        });
    }
    routine.step(108, [&] { VisitHomePageOccasionally(); });
    if (routine.test(108, [&] { return m_settings.read(setting::kSnapshot).empty(); })) {
        routine.step(108, [&] { RecordSampleFiles(samples); });
    }
    if (routine.test(124, [&] { return m_settings.read(setting::kSnapshot).empty(); })) {
        routine.step(124, [&] { RecordSampleFiles(samples); });
    }
    routine.step(126, [&] { setWindowTitle(QString::fromUtf8(kProductName)); });
    routine.step(126, [&] { setWindowIcon(ProgramIcon()); });
    routine.step(126, [&] {
        SetShownApplicationTitle(QString::fromStdString(ApplicationTitle(kProductName)));
    });
    // The column has to exist before the next step can set its width of 7000 twips, 467 pixels.
    routine.step(128, [&] { m_model->addColumn(QStringLiteral("Text Files")); });
    routine.step(130, [&] { m_listView->setColumnWidth(0, px(7000)); });
    // The four stored options are applied one after another; keepOneOptionPerGroup, which runs
    // outside the routine, then fills in any pair left with no selection.
    routine.step(132, [&] { restoreOption(setting::kOption1, m_option1); });
    routine.step(134, [&] { restoreOption(setting::kOption2, m_option2); });
    routine.step(136, [&] { restoreOption(setting::kOption3, m_option3); });
    routine.step(138, [&] { restoreOption(setting::kOption4, m_option4); });
    keepOneOptionPerGroup();
    // With a sheet per source the direction pair does not apply, so it starts disabled, just as
    // Option3_Click would leave it.
    if (routine.test(140, [&] { return m_option3->isChecked(); })) {
        routine.step(142, [&] { m_frame2->setEnabled(false); });
        routine.step(144, [&] { m_option1->setEnabled(false); });
        routine.step(146, [&] { m_option2->setEnabled(false); });
    }
    // The flag starts true, so start-up ends early only when CheckExcelInstalled returns false; if
    // the step ends without assigning it, the flag keeps true.
    bool hostPresent = true;
    routine.step(148,
                 [&] { hostPresent = CheckExcelInstalled(m_services.host, m_services.dialogs); });
    if (!hostPresent) {
        return false;
    }
    // Centred on the screen, with an empty list and the progress bar at zero.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The window's centre is moved onto the centre of the screen's available area; with no
        // primary screen it stays where it is.
        move(screen->availableGeometry().center() - rect().center());
    }
    return true;
}

// A skin applies only when x/o.cjs exists as a regular, non-hidden file; otherwise the white
// design stays. With a skin, the window, the option buttons and the frames first take the system
// button colour, and the file's text then becomes the window's style sheet.
void Form1::ApplySkin() {
    const QString skin = ToQString(m_services.programFolder + "/x/o.cjs");
    const QFileInfo info(skin);
    if (!info.isFile() || info.isHidden()) {
        return;
    }
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    paintBackground(this, buttonFace);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(w) != nullptr || qobject_cast<QGroupBox*>(w) != nullptr) {
            paintBackground(w, buttonFace);
        }
    }
    // By the time a read failure throws here, the colours have already been changed.
    QFile file(skin);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure("The skin file could not be read: " + file.errorString().toStdString(),
                      error::kPathFileAccess);
    }
    setStyleSheet(QString::fromUtf8(file.readAll()));
}

void Form1::VisitHomePageOccasionally() {
    // The generator is seeded from the time of day on each call, so two starts in the same second
    // draw the same number. If next() returns values from 0 up to but not including 1, r runs from
    // 1 to 100, and only the value 7 opens the home page.
    m_services.random.seed(m_services.clock.secondsSinceMidnight());
    const int r = static_cast<int>(m_services.random.next() * 100) + 1;
    if (r == 7) {
        m_services.desktop.openUrl(kHomePage);
    }
}

void Form1::restoreOption(const SettingKey& key, QRadioButton* button) {
    const bool selected = ToTruthValue(m_settings.read(key));
    if (selected) {
        button->setChecked(true);  // its partner is deselected
        return;
    }
    // Deselecting leaves the partner as it is, even when neither is then selected.
    QButtonGroup* group = button->group();
    // Qt ignores an uncheck of the checked button in an exclusive group; lifting exclusivity for
    // that one call lets a stored false take effect.
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
}

void Form1::keepOneOptionPerGroup() {
    // Stored values may leave a group with no selection (both keys "False", or one false
    // and its partner unreadable). The run reads only Option4 and Option1, so it then
    // imports sheet per source, left to right: the window shows that, and the stored
    // values stay as they are.
    for (auto [group, actedOn] :
         {std::pair{m_sheetGroup, m_option3}, std::pair{m_directionGroup, m_option2}}) {
        if (group->checkedButton() == nullptr) {
            actedOn->setChecked(true);
        }
    }
}

// ---- Options ----

void Form1::Option1_Click() {
    // A click on either direction button changes both, so both keys are written from the buttons'
    // states after the click.
    m_settings.write(setting::kOption1, TruthText(m_option1->isChecked()));
    m_settings.write(setting::kOption2, TruthText(m_option2->isChecked()));
}

void Form1::Option3_Click() {
    m_settings.write(setting::kOption3, TruthText(m_option3->isChecked()));
    m_settings.write(setting::kOption4, TruthText(m_option4->isChecked()));
    // The direction pair applies only to one sheet, so it and its frame are enabled just while
    // Option4 is checked.
    const bool oneSheet = m_option4->isChecked();
    m_option1->setEnabled(oneSheet);
    m_option2->setEnabled(oneSheet);
    m_frame2->setEnabled(oneSheet);
}

// ---- Keyboard order ----

bool Form1::focusNextPrevChild(bool next) {
    // The designed tab order; each pair of option buttons is one stop, its selected button,
    // as desktop option groups are (the arrow keys move within the pair).
    const std::array<QWidget*, 8> stops = {m_listView,
                                           m_pushButton1,
                                           m_pushButton4,
                                           m_pushButton6,
                                           m_pushButton7,
                                           m_sheetGroup->checkedButton(),
                                           m_directionGroup->checkedButton(),
                                           m_pushButton2};
    // Focus on a radio button counts as its group's checked button, so Tab from the unchecked
    // button of a pair still leaves the pair.
    QWidget* current = focusWidget();
    if (auto* option = qobject_cast<QRadioButton*>(current); option != nullptr && option->group()) {
        current = option->group()->checkedButton();
    }
    const auto found = std::find(stops.begin(), stops.end(), current);
    // When focus is on no stop, at starts at -1 for Tab or 0 for Shift+Tab. One step then gives
    // index 0, the list view, or index 7, Start Importing.
    int at = found == stops.end() ? (next ? -1 : 0) : static_cast<int>(found - stops.begin());
    const int count = static_cast<int>(stops.size());
    for (int tried = 0; tried < count; ++tried) {
        // Adding count before the second modulo turns a backward step from 0 into 7 rather than
        // -1. Stops that are null (a pair with no checked button), disabled or hidden are passed
        // over; after eight tries false is returned.
        at = ((next ? at + 1 : at - 1) % count + count) % count;
        QWidget* stop = stops[static_cast<std::size_t>(at)];
        if (stop != nullptr && stop->isEnabled() && stop->isVisibleTo(this)) {
            stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

// ---- Pointer and progress ----

void Form1::setPointer(Pointer value) {
    // The mode is stored before the cursor changes so that pointer() reports it; Custom falls back
    // to the arrow when HAND-M.CUR was not loaded.
    m_pointer = value;
    switch (value) {
        case Pointer::Busy:
            setCursor(Qt::WaitCursor);
            break;
        case Pointer::Custom:
            setCursor(m_handCursor ? *m_handCursor : QCursor(Qt::ArrowCursor));
            break;
        case Pointer::Default:
            setCursor(Qt::ArrowCursor);
            break;
    }
}

// The value is clamped and then rounded: 99.6 shows 100, -3 shows 0 and 150 shows 100.
void Form1::setPosition(double percent) {
    m_progressBar->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

// Each percent sign is doubled before the text becomes the bar's format: 50% done is set as 50%%
// done.
void Form1::setText(const std::string& text) {
    m_progressBar->setFormat(
        QString::fromStdString(text).replace(QLatin1Char('%'), QStringLiteral("%%")));
}

// While isBusy() holds, the pointer the command set stays; otherwise buttons show the hand pointer
// and everything else the arrow.
void Form1::hover(bool overButton) {
    if (isBusy()) {
        return;
    }
    setPointer(overButton ? Pointer::Custom : Pointer::Default);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Moves that a control did not take come up here too; only the background's count.
    if (childAt(event->position().toPoint()) == nullptr) {
        hover(false);
    }
    QWidget::mouseMoveEvent(event);
}

// ---- Drag reordering ----

int Form1::hitTest(int x, int y) {
    // Positions are 1-based as in the file list: the first row gives 1, and empty space below the
    // rows gives 0.
    const QModelIndex index = m_listView->indexAt(QPoint(x, y));
    return index.isValid() ? index.row() + 1 : 0;
}

void Form1::ensureVisible(int position) {
    m_listView->scrollTo(m_model->index(position - 1, 0));
}

int Form1::pointerScreenY() {
    // Screen coordinates, not the view's.
    return QCursor::pos().y();
}

void Form1::showDragPointer(bool dragging) {
    // The drag picture is loaded on the first drag; if drag.ico cannot be read the optional stays
    // empty, so the next drag tries again.
    if (dragging && !m_dragCursor) {
        m_dragCursor = LoadCursorFile(ToQString(m_services.programFolder + "/drag.ico"));
    }
    // Without the picture the pointer simply stays as it is.
    if (!dragging) {
        m_listView->viewport()->setCursor(Qt::ArrowCursor);
    } else if (m_dragCursor) {
        m_listView->viewport()->setCursor(*m_dragCursor);
    }
}

// The list's own press, move and release: the press selects the item and counts as its
// click before any move of the same drag, and the view never starts a drag of its own.
bool Form1::listMouseEvent(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            // The view never sees this press, so focus has to be given to it here.
            m_listView->setFocus(Qt::MouseFocusReason);
            const int position = hitTest(at.x(), at.y());
            if (position > 0) {
                m_list.select(position);
            }
            // The list selects first, then the drag tracker hears the button go down, then the
            // click on the item. A press on empty space changes no selection and reports no click.
            m_drag.MouseDown();
            if (position > 0) {
                m_drag.ItemClick(position);
            }
            // Returning true keeps these events from the view, so it neither moves its own
            // selection nor starts a drag.
            return true;
        }
        case QEvent::MouseMove:
            m_drag.MouseMove(at.x(), at.y());
            return true;
        case QEvent::MouseButtonRelease:
            m_drag.MouseUp();
            return true;
        default:
            return false;
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // Presses, moves and releases on the viewport go to listMouseEvent before any other handling.
    if (watched == m_listView->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
         event->type() == QEvent::MouseButtonRelease)) {
        return listMouseEvent(event);
    }
    if (event->type() == QEvent::KeyPress) {
        // Enter presses a focused button, as Space does.
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QPushButton*>(watched);
        // Only plain Enter or keypad Enter clicks the button; with Shift, Ctrl or Alt held the key
        // passes on. Keypad Enter carries the keypad modifier, which is masked out.
        if (button != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            (static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::KeypadModifier) == 0) {
            button->click();
            return true;
        }
    }
    if (event->type() == QEvent::MouseMove) {
        // A move over a push button asks for the hand pointer, and a move over a frame or option
        // asks for the arrow; the event still passes on.
        hover(qobject_cast<QPushButton*>(watched) != nullptr);
    } else if (watched == m_listView->viewport() &&
               (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // Only files from the file manager may be dropped; anything else shows the refusal.
        auto* drag = static_cast<QDropEvent*>(event);
        // Accepting or ignoring here decides the pointer the drag shows; returning true keeps the
        // view's own drop handling out.
        if (DroppedLocalPaths(drag->mimeData()).empty()) {
            drag->ignore();
        } else {
            drag->acceptProposedAction();
        }
        return true;
    } else if (watched == m_listView->viewport() && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const std::vector<std::string> paths = DroppedLocalPaths(drop->mimeData());
        // A drop that carries no local files is swallowed with no change to the list.
        if (!paths.empty()) {
            drop->acceptProposedAction();
            runCommand([&] { ListView1_OLEDragDrop(paths); });
        }
        return true;
    } else if (watched == m_listView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // Removes the list's selected item; the first press of the double-click has already gone
        // through listMouseEvent and selected the row under it.
        removeSelectedItem();
        return true;
    } else if (watched == m_listView && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeSelectedItem();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- List editing ----

void Form1::removeSelectedItem() {
    // Nothing happens during a command, on an empty list, or with no item selected.
    if (isBusy() || m_list.count() == 0 || m_list.selected() == 0) {
        return;
    }
    const int position = m_list.selected();
    // While the row goes, the view moves its current row by rules of its own; the list
    // decides what is selected next (the item that moved up), and the view then shows it.
    m_syncingSelection = true;
    m_list.remove(position);
    m_syncingSelection = false;
    showSelection(m_list.selected());
    // The drag tracker learns the removed position last, once the list and the view agree on the
    // new selection.
    m_drag.itemRemoved(position);
}

void Form1::PushButton6_Click() {
    GuardedRoutine routine(m_services.dialogs, tag::kClearList);
    routine.step(100, [&] {
        // During a command the click is ignored; otherwise the list empties and the drag tracker
        // forgets any item it held.
        if (!isBusy()) {
            m_list.clear();
            m_drag.forgetDragItem();
        }
    });
}

void Form1::PushButton7_Click() {
    GuardedRoutine routine(m_services.dialogs, tag::kLoadSamples);
    routine.step(100, [&] {
        LoadSampleFiles({m_settings, m_services.events, m_services.programFolder}, m_list,
                        m_services.dialogs, m_services.desktop);
    });
}

void Form1::PushButton1_Click() {
    AddTextFiles(m_services.dialogs, m_list);
}
void Form1::PushButton2_Click() {
    // Two runs at once would share the host's clipboard: a click during a run does nothing.
    if (m_importRunning) {
        return;
    }
    m_importRunning = true;
    // Reset clears the flag whether the click returns or throws, ProgramEnding included, so a
    // later click can start a new run.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_importRunning};
    // The callbacks read the list and the two options at the moment the run calls them, not when
    // the context is built.
    ImportContext context{
        m_services.host,
        m_services.dialogs,
        m_services.events,
        *this,
        *this,
        {[this] { return m_list.count(); }, [this](int position) { return m_list.text(position); },
         [this] { return m_option4->isChecked(); }, [this] { return m_option1->isChecked(); },
         [this] { return m_list.items(); }}};
    ImportFiles(context);
}
void Form1::PushButton4_Click() {
    AddAllFilesInFolder(m_settings, m_list, *this, {m_services.dialogs, m_services.events});
}

// URLs that are not local files are skipped, so a drag of web links gives an empty list and is
// refused.
std::vector<std::string> DroppedLocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        // The fully encoded path is decoded byte by byte: %20 turns back into a space, and %C3%A9
        // into the two UTF-8 bytes of é.
        if (url.isLocalFile()) {
            // The encoded form keeps the file name's exact bytes, UTF-8 or not.
            paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())
                                .toStdString());
        }
    }
    return paths;
}

void Form1::ListView1_OLEDragDrop(const std::vector<std::string>& paths) {
    DropPathsOnList(paths, m_list, {m_services.dialogs, m_services.events});
}

// Start-up paths take the same route as a drop, including the command guard.
void Form1::AddStartupPaths(const std::vector<std::string>& paths) {
    runCommand([&] { ListView1_OLEDragDrop(paths); });
}

// Only ProgramEnding is caught; any other exception leaves runCommand.
void Form1::runCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const ProgramEnding&) {
        // The window was closed in the middle of the command: nothing more runs.
    }
}

// ---- Closing ----

void Form1::closeEvent(QCloseEvent* event) {
    // The close is always accepted; what follows is left to whatever handles unloaded.
    event->accept();
    emit unloaded();
}

}  // namespace melvantra
