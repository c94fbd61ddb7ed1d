/*
 * Tests the main window by driving its public slots, its child widgets and synthetic input. The
 * checks cover the designed layout, how options are restored and stored, tab order, editing the
 * file list, drops, drag reordering, pointer changes and the failures reported at start-up. Each
 * window test builds a Harness, which gives the window fake dialogs, clock, random source, desktop
 * and host, plus a temporary folder. Settings go either to the real INI store, which init() wipes
 * before every test function, or to an in-memory store whose reads and writes can be made to fail.
 * Most window tests call Form_Load and show() before sending clicks or keys, and they check
 * reported failures through the number each message gives after "at line ". The icon,
 * dialog-result, cursor and settings tests call free functions with no window.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTreeView>
#include <QtTest>

#include "filelist/addfiles.h"
#include "filelist/samplefiles.h"
#include "platform/constants.h"
#include "platform/qtplatform.h"
#include "sheethost/engine.h"
#include "shell/appicon.h"
#include "shell/form1.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace melvantra;
using namespace melvantra::testing;

namespace {

// One window with its fakes; the settings are the real store in the test's config folder.
struct Harness {
    // Collects every message the window shows; answers and openResults script what the dialogs
    // give back.
    FakeDialogs dialogs;
    // Used unless memorySettings is set; tests read and write its values through stored() and
    // store(), which open the same INI settings.
    QtSettingsStore realStore;
    // Keys are the three name parts joined by '/'; failWrites and failReadsOf make it refuse
    // writes, or reads of one name.
    MemorySettingsStore memoryStore;
    CountingEventLoop events;
    FixedClock clock;
    // value sets the number drawn, fail makes the draw fail, and seeded records what the window
    // seeded it with.
    ScriptedRandom random;
    // Records the URLs and folders the window asks to open; showsFolders false makes showing a
    // folder fail.
    RecordingDesktop desktop;
    sheethost::Engine engine;
    MissingHost missingHost;
    // The window's base folder; write() creates a file under it, and folder / "x" yields a path
    // string.
    TempDir folder;
    // Declared last, so it is destroyed before the services it was built from.
    std::unique_ptr<Form1> form;

    explicit Harness(bool memorySettings = false, bool hostMissing = false) {
        // Each static_cast gives both branches of ?: the same base-reference type, so either store
        // or either host can be passed.
        form = std::make_unique<Form1>(Form1Services{
            dialogs, memorySettings ? static_cast<SettingsStore&>(memoryStore) : realStore, events,
            clock, random, desktop, hostMissing ? static_cast<host::Host&>(missingHost) : engine,
            folder.path()});
    }
    // Finds a descendant by objectName; a wrong name yields nullptr and the test then crashes
    // rather than fails.
    template <class T>
    T* child(const char* name) {
        return form->findChild<T*>(QString::fromUtf8(name));
    }
    // Pulls the number after "at line " out of each message, in the order shown.
    std::vector<int> reportLines() const {
        std::vector<int> lines;
        for (const auto& m : dialogs.messages) {
            const auto at = m.text.find("at line ");
            if (at != std::string::npos) {
                lines.push_back(std::stoi(m.text.substr(at + 8)));
            }
        }
        return lines;
    }
};

// Returns an empty string when the key was never written, because an invalid QVariant converts to
// an empty string.
QString stored(const char* key) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvarin"))
        .value(QStringLiteral("Melvantra/") + QString::fromUtf8(key))
        .toString();
}

// The QSettings object writes its changes to disk when it is destroyed, so a window built
// afterwards reads the value.
void store(const char* key, const char* value) {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvarin"));
    s.setValue(QStringLiteral("Melvantra/") + QString::fromUtf8(key), QString::fromUtf8(value));
}

// Only the move event matters: sendEvent delivers it at once, so the pointer can be checked on the
// next line.
void sendMove(QWidget* widget) {
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

}  // namespace

// Each private slot is a test; QTEST_MAIN runs them in order, and init runs before each one.
class Form1Test : public QObject {
    Q_OBJECT

private slots:
    // Every test starts from an empty real store, as on a first start; the in-memory store starts
    // empty anyway.
    void init() {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvarin")).clear();
    }

    // Compares the window after Form_Load with its designed geometry, fonts, colours and default
    // option buttons, and checks that no message was shown.
    void firstStartShowsTheDesignedWindow() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        QVERIFY(h.dialogs.messages.empty());
        QCOMPARE(h.form->windowTitle(), QStringLiteral("Melvantra"));
        QCOMPARE(ShownApplicationTitle(), QStringLiteral("Melvantra"));
        // Qt would append a display name to every window title; none is set.
        QVERIFY(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
        QCOMPARE(h.form->size(), QSize(536, 454));
        QVERIFY(h.child<QRadioButton>("Option1")->isChecked());
        QVERIFY(h.child<QRadioButton>("Option4")->isChecked());
        QVERIFY(h.child<QGroupBox>("Frame2")->isEnabled());
        auto* list = h.child<QTreeView>("ListView1");
        QCOMPARE(list->geometry(), QRect(8, 8, 520, 169));
        QCOMPARE(list->model()->columnCount(), 1);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Text Files"));
        QCOMPARE(list->columnWidth(0), 467);
        QVERIFY(list->toolTip().startsWith(QStringLiteral("Drag and drop files here.")));
        QCOMPARE(h.child<QPushButton>("PushButton2")->geometry(), QRect(8, 385, 520, 27));
        QCOMPARE(h.child<QRadioButton>("Option2")->geometry(), QRect(168, 20, 137, 17));
        QCOMPARE(h.child<QProgressBar>("ProgressBar1")->text(), QStringLiteral("Progress Bar"));
        QCOMPARE(h.child<QPushButton>("PushButton1")->font().pointSizeF(), 11.25);
        QVERIFY(h.child<QPushButton>("PushButton1")->font().bold());
        QCOMPARE(h.form->font().family(), QStringLiteral("Arial"));
        QCOMPARE(h.form->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(h.form->pointer(), Pointer::Default);
    }

    void optionsRestoreFromStoredValues_data() {
        QTest::addColumn<QStringList>("values");  // Option1..Option4
        QTest::addColumn<QString>("expected");    // which buttons end up selected
        QTest::addColumn<bool>("directionEnabled");
        QTest::addColumn<QList<int>>("reports");
        // The expected string lists the checked buttons by number, so "14" means Option1 and
        // Option4 are checked.
        QTest::newRow("defaults as text")
            << QStringList{"1", "0", "0", "1"} << "14" << true << QList<int>{};
        QTest::newRow("words in any case")
            << QStringList{"true", "FALSE", "False", "TRUE"} << "14" << true << QList<int>{};
        QTest::newRow("left to right, separate sheets")
            << QStringList{"False", "-1", "True", "False"} << "23" << false << QList<int>{};
        QTest::newRow("yes is reported at its line, the design stays")
            << QStringList{"yes", "0", "0", "1"} << "14" << true << QList<int>{132};
        // Option1 and Option2 are both "1", so Option2 ends checked; Option3 and Option4 are both
        // true, so Option4 ends checked, giving "24".
        QTest::newRow("both of a group true: the later wins")
            << QStringList{"1", "1", "True", "True"} << "24" << true << QList<int>{};
        // An empty pair shows what the run does with it: it reads Option4 and Option1 only.
        QTest::newRow("both of a group false: the button the run acts on")
            << QStringList{"False", "False", "False", "False"} << "23" << false << QList<int>{};
        // Option1 is "False", so its partner Option2 ends checked even though its own value
        // "maybe" is unreadable and reported.
        QTest::newRow("left to right with an unreadable partner stays left to right")
            << QStringList{"False", "maybe", "0", "1"} << "24" << true << QList<int>{134};
    }
    void optionsRestoreFromStoredValues() {
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QFETCH(bool, directionEnabled);
        QFETCH(QList<int>, reports);
        const char* keys[] = {"Option1", "Option2", "Option3", "Option4"};
        // The values must be stored before the Harness exists, because Form_Load reads them.
        for (int i = 0; i < 4; ++i) {
            store(keys[i], values[i].toUtf8().constData());
        }
        Harness h;
        QVERIFY(h.form->Form_Load());
        QString selected;
        // Builds a string such as "23" from the buttons that end up checked, in order from Option1
        // to Option4.
        for (int i = 1; i <= 4; ++i) {
            if (h.child<QRadioButton>(QStringLiteral("Option%1").arg(i).toUtf8().constData())
                    ->isChecked()) {
                selected += QString::number(i);
            }
        }
        QCOMPARE(selected, expected);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(stored(keys[i]), values[i]);  // showing a choice changes no stored one
        }
        // Option3 being checked is what disables the direction frame and its buttons.
        QCOMPARE(h.child<QGroupBox>("Frame2")->isEnabled(), directionEnabled);
        QCOMPARE(h.child<QRadioButton>("Option1")->isEnabled(), directionEnabled);
        const std::vector<int> lines = h.reportLines();
        // An empty list means no message was shown at all.
        QCOMPARE(QList<int>(lines.begin(), lines.end()), reports);
    }

    void clicksStoreBothKeysAndSwitchTheDirectionGroup() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        // One click writes both keys of its pair, as the text "True" and "False".
        QTest::mouseClick(h.child<QRadioButton>("Option3"), Qt::LeftButton);
        QCOMPARE(stored("Option3"), QStringLiteral("True"));
        QCOMPARE(stored("Option4"), QStringLiteral("False"));
        QVERIFY(!h.child<QGroupBox>("Frame2")->isEnabled());
        QVERIFY(!h.child<QRadioButton>("Option1")->isEnabled());
        QVERIFY(h.child<QRadioButton>("Option1")->isChecked());  // keeps its selection

        // Choosing Option4 again re-enables the direction pair, so Option2 can then be clicked.
        QTest::mouseClick(h.child<QRadioButton>("Option4"), Qt::LeftButton);
        QCOMPARE(stored("Option3"), QStringLiteral("False"));
        QCOMPARE(stored("Option4"), QStringLiteral("True"));
        QVERIFY(h.child<QRadioButton>("Option2")->isEnabled());

        QTest::mouseClick(h.child<QRadioButton>("Option2"), Qt::LeftButton);
        QCOMPARE(stored("Option1"), QStringLiteral("False"));
        QCOMPARE(stored("Option2"), QStringLiteral("True"));
    }

    void optionButtonsKeepOneSelectedPerGroup() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        auto* option4 = h.child<QRadioButton>("Option4");
        auto* option1 = h.child<QRadioButton>("Option1");
        // Clicking the selected button changes nothing, and writes what a click writes.
        QTest::mouseClick(option4, Qt::LeftButton);
        QVERIFY(option4->isChecked());
        QCOMPARE(stored("Option3"), QStringLiteral("False"));
        QCOMPARE(stored("Option4"), QStringLiteral("True"));
        QTest::mouseClick(option1, Qt::LeftButton);
        QVERIFY(option1->isChecked());
        QCOMPARE(stored("Option1"), QStringLiteral("True"));
        QCOMPARE(stored("Option2"), QStringLiteral("False"));
        // The arrow keys move the selection within a group, as a click would.
        h.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.form.get()));
        option1->setFocus();
        // Right moves from Option1 to Option2 within the direction group, and the key press stores
        // the new choice just as a click would.
        QTest::keyClick(option1, Qt::Key_Right);
        QVERIFY(h.child<QRadioButton>("Option2")->isChecked());
        QCOMPARE(stored("Option2"), QStringLiteral("True"));
        option4->setFocus();
        // Down moves from Option4 to Option3, which also disables the direction group.
        QTest::keyClick(option4, Qt::Key_Down);
        QVERIFY(h.child<QRadioButton>("Option3")->isChecked());
        QCOMPARE(stored("Option3"), QStringLiteral("True"));
        QVERIFY(!h.child<QGroupBox>("Frame2")->isEnabled());
    }

    void tabVisitsTheControlsInTheDesignedOrder() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        h.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(h.form.get()));
        h.child<QTreeView>("ListView1")->setFocus();
        // Presses the key eight times and records where focus lands each time; eight presses make
        // a full round back to ListView1.
        const auto walk = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
            QStringList names;
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(QApplication::focusWidget(), key, modifiers);
                names << QApplication::focusWidget()->objectName();
            }
            return names;
        };
        const QStringList forward = {"PushButton1", "PushButton4", "PushButton6", "PushButton7",
                                     "Option4",     "Option1",     "PushButton2", "ListView1"};
        QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier), forward);
        QStringList backward = {"PushButton2", "Option1",     "Option4",     "PushButton7",
                                "PushButton6", "PushButton4", "PushButton1", "ListView1"};
        // Shift+Backtab visits the same stops in reverse.
        QCOMPARE(walk(Qt::Key_Backtab, Qt::ShiftModifier), backward);
        // Separate sheets: the direction pair is disabled and skipped.
        QTest::mouseClick(h.child<QRadioButton>("Option3"), Qt::LeftButton);
        h.child<QTreeView>("ListView1")->setFocus();
        QStringList skipping = walk(Qt::Key_Tab, Qt::NoModifier);
        // The fifth and sixth stops were Option4 and Option1. Now they are Option3, the checked
        // button of its group, and then PushButton2, because the disabled Option1 is skipped.
        QCOMPARE(skipping.mid(4, 2), (QStringList{"Option3", "PushButton2"}));
    }

    void filesFromSeveralFoldersKeepTheirOwnFolder() {
        // Feeds one scripted open-files result to AddTextFiles and returns what ends up in the
        // list.
        const auto added = [](const QStringList& chosen) {
            FakeDialogs dialogs;
            dialogs.openResults = {OpenFilesResult(chosen)};
            FileList list;
            AddTextFiles(dialogs, list);
            return list.items();
        };
        // One folder: the two forms stay as they are.
        QCOMPARE(OpenFilesResult({"/d/a.txt"}), std::string("/d/a.txt"));
        // Several files in one folder give the folder, then each name, separated by NULs: "/d",
        // "a.txt" and "b.txt" make 2+1+5+1+5 = 14 bytes. The explicit length keeps the NULs that a
        // plain char* would cut off.
        QCOMPARE(OpenFilesResult({"/d/a.txt", "/d/b.txt"}), std::string("/d\0a.txt\0b.txt", 14));
        QCOMPARE(added({"/d/a.txt", "/d/b.txt"}),
                 (std::vector<std::string>{"/d/a.txt", "/d/b.txt"}));
        // Files from different folders come back as full paths, each with its own folder.
        QCOMPARE(
            added({"/home/u/x/a.txt", "/home/u/y/z/b.txt", "/home/u/c.txt"}),
            (std::vector<std::string>{"/home/u/x/a.txt", "/home/u/y/z/b.txt", "/home/u/c.txt"}));
        QCOMPARE(added({"/srv/a.txt", "/tmp/b.txt"}),
                 (std::vector<std::string>{"/srv/a.txt", "/tmp/b.txt"}));
    }

    void theIconIsSharpAtTitleBarSizes() {
        const QIcon icon = ProgramIcon();
        // Checks each common title-bar size in turn.
        for (const int size : {16, 24, 32, 48}) {
            const QImage image = icon.pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            // Every pixel is either painted or clear: no half-covered, blurred edges.
            int painted = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const int alpha = qAlpha(image.pixel(x, y));
                    // The size is the failure message, so a failing check names the size that
                    // failed.
                    QVERIFY2(alpha == 0 || alpha == 255, qPrintable(QString::number(size)));
                    painted += alpha == 255;
                }
            }
            // For example, at size 16 the check needs at least 86 of the 256 pixels fully opaque.
            QVERIFY(painted > size * size / 3);
        }
    }

    void startUpReportsEachFailingStepAtItsLine() {
        // The home-page draw fails (108); recording the samples fails twice because the store
        // refuses writes (108, then 124 since the snapshot is still empty).
        Harness h(/*memorySettings=*/true);
        h.random.fail = true;
        h.memoryStore.failWrites = true;
        // Form_Load still returns true: the reported steps do not stop start-up.
        QVERIFY(h.form->Form_Load());
        QCOMPARE(h.reportLines(), (std::vector<int>{108, 108, 124}));
        for (const auto& m : h.dialogs.messages) {
            // Each message names the start-up step it came from.
            QVERIFY(m.text.find(tag::kFormLoad) != std::string::npos);
        }
        // Start-up went on: the caption and the column are there.
        QCOMPARE(h.form->windowTitle(), QStringLiteral("Melvantra"));
    }

    void aFailingTestRunsTheStepsItGuards() {
        // Reading "Snapshot" fails at both tests (108, 124): each time the recording they
        // guard runs anyway.
        Harness h(/*memorySettings=*/true);
        // A file in Samples gives the recording something to store.
        h.folder.write("Samples/a.csv", "x");
        h.memoryStore.failReadsOf = "Snapshot";
        QVERIFY(h.form->Form_Load());
        QCOMPARE(h.reportLines(), (std::vector<int>{108, 124}));
        // A non-empty snapshot shows that the recording ran even though reading the snapshot
        // failed.
        QVERIFY(!h.memoryStore.values["Kelvarin/Melvantra/Snapshot"].empty());
        QCOMPARE(h.form->windowTitle(), QStringLiteral("Melvantra"));
    }

    void aSamplesFolderIsRecordedOnceAndTheHomePageOpensOnSeven() {
        Harness h(/*memorySettings=*/true);
        h.folder.write("Samples/a.csv", "x");
        // The clock time becomes the random seed, which the next check reads back.
        h.clock.seconds = 4321;
        h.random.value = 0.065;  // r = 7
        QVERIFY(h.form->Form_Load());
        QCOMPARE(h.random.seeded, 4321.0);
        // Only the draw of 7 opens the home page, and it opens exactly once.
        QCOMPARE(h.desktop.urls, std::vector<std::string>{kHomePage});
        QVERIFY(!h.memoryStore.values["Kelvarin/Melvantra/Snapshot"].empty());

        // A second harness has its own empty temporary folder, with no Samples in it, and a draw
        // of 8, so no page opens.
        Harness other(/*memorySettings=*/true);
        other.random.value = 0.07;  // r = 8
        QVERIFY(other.form->Form_Load());
        QVERIFY(other.desktop.urls.empty());
    }

    // Enter on a focused button presses it, as Space does; the samples button then says
    // so when no file manager can show the folder.
    void enterPressesAFocusedButtonAndAFolderNotShownIsSaid() {
        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {Qt::Key_Return, Qt::NoModifier},
            {Qt::Key_Enter, Qt::KeypadModifier},
            {Qt::Key_Space, Qt::NoModifier}};
        // Return, keypad Enter and Space each get a fresh window, so the counts start from zero.
        for (const auto& [key, modifiers] : keys) {
            Harness h(/*memorySettings=*/true);
            h.desktop.showsFolders = false;
            // Answers the first message with Yes, so the button goes on to try to show the folder.
            h.dialogs.answers = {MessageAnswer::Yes};
            auto* samples = h.child<QPushButton>("PushButton7");
            h.form->show();
            samples->setFocus();
            QTest::keyClick(samples, key, modifiers);
            // Exactly one attempt to show the folder, and the second message reports that it was
            // not shown, ending with the Samples path.
            QCOMPARE(h.desktop.folders.size(), std::size_t(1));
            QCOMPARE(h.dialogs.messages.size(), std::size_t(2));
            QVERIFY(h.dialogs.messages[1].text.starts_with(kSamplesNotShown));
            QVERIFY(h.dialogs.messages[1].text.ends_with(h.folder.path() + "/Samples/"));
        }
    }

    void aMissingHostEndsStartUpWithItsMessage() {
        Harness h(false, /*hostMissing=*/true);
        // Form_Load returns false, shows a single message and leaves the window hidden.
        QVERIFY(!h.form->Form_Load());
        QCOMPARE(h.dialogs.messages.size(), std::size_t(1));
        // The message is compared exactly, including its CR LF line breaks.
        QCOMPARE(QString::fromStdString(h.dialogs.messages[0].text),
                 QStringLiteral("Error -214878392\r\n\r\nExcel is required to run this software. "
                                "It is not installed on this computer.\r\n\r\nPlease email a "
                                "screenshot of this error message to support@melvantra.example "
                                "if you have any questions."));
        QVERIFY(h.dialogs.messages[0].title.empty());  // the application title
        QVERIFY(!h.form->isVisible());
    }

    void handPointerUsesTheFileAndItsHotspot() {
        // Loads the cursor file from the resource folder given at build time; an unreadable file
        // yields an empty optional.
        const auto cursor = LoadCursorFile(QStringLiteral(MELVANTRA_RESOURCES "/HAND-M.CUR"));
        QVERIFY(cursor.has_value());
        QCOMPARE(cursor->hotSpot(), QPoint(11, 0));
        QCOMPARE(cursor->pixmap().size(), QSize(32, 32));
    }

    void hoverSchemeHoldsStillWhileBusy() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        sendMove(h.child<QPushButton>("PushButton7"));
        // The temporary folder holds no hand cursor file, so the custom pointer falls back to the
        // arrow.
        QCOMPARE(h.form->pointer(), Pointer::Custom);  // no hand file: the arrow shows
        QCOMPARE(h.form->cursor().shape(), Qt::ArrowCursor);
        sendMove(h.child<QGroupBox>("Frame1"));
        QCOMPARE(h.form->pointer(), Pointer::Default);
        sendMove(h.child<QPushButton>("PushButton2"));
        QCOMPARE(h.form->pointer(), Pointer::Custom);
        sendMove(h.child<QProgressBar>("ProgressBar1"));  // no handler: unchanged
        QCOMPARE(h.form->pointer(), Pointer::Custom);

        // While busy, moving over any control leaves the pointer busy and the cursor stays the
        // wait shape.
        h.form->setPointer(Pointer::Busy);
        for (const char* name : {"PushButton1", "Frame2", "Option3"}) {
            sendMove(h.form->findChild<QWidget*>(QString::fromUtf8(name)));
            QCOMPARE(h.form->pointer(), Pointer::Busy);
        }
        QCOMPARE(h.form->cursor().shape(), Qt::WaitCursor);
    }

    void removalAndClearingHoldBackWhileBusy() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        auto* list = h.child<QTreeView>("ListView1");
        FileList& items = h.form->fileList();

        // On an empty list nothing happens and nothing is shown.
        QTest::keyClick(list, Qt::Key_Delete);
        h.form->PushButton6_Click();
        QVERIFY(h.dialogs.messages.empty());

        // Duplicates are kept, so the list holds four items.
        for (const char* p : {"/a", "/b", "/a", "/c"}) {
            AddFileToList(items, p);
        }
        // select() counts from 1: item 3 is row 2 in the view.
        items.select(3);
        QCOMPARE(list->currentIndex().row(), 2);
        // Backspace removes nothing; only Delete does.
        QTest::keyClick(list, Qt::Key_Backspace);
        QCOMPARE(items.count(), 4);
        // Delete removes item 3, the second "/a", and "/c" moves up into place 3.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(items.items(), (std::vector<std::string>{"/a", "/b", "/c"}));
        // The item that moved up into the place is the one selected, in the list and the view.
        QCOMPARE(items.selected(), 3);
        QCOMPARE(list->currentIndex().row(), 2);
        items.select(2);
        // Removing item 2 ("/b") leaves "/a" and "/c", with "/c" now selected as item 2.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(items.items(), (std::vector<std::string>{"/a", "/c"}));
        QCOMPARE(items.selected(), 2);
        QCOMPARE(list->currentIndex().row(), 1);
        AddFileToList(items, "/d");
        items.select(1);

        // While busy, Delete, double-click and the clear button all leave the three items in
        // place.
        h.form->setPointer(Pointer::Busy);
        items.select(1);
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        h.form->PushButton6_Click();
        QCOMPARE(items.count(), 3);
        items.select(1);
        // Adding "/b" gives "/a", "/c", "/d", "/b", and Default then allows removal again.
        AddFileToList(items, "/b");

        h.form->setPointer(Pointer::Default);
        items.select(2);
        // The double-click removes item 2 ("/c"), the selected item, wherever the click lands.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(items.items(), (std::vector<std::string>{"/a", "/d", "/b"}));  // the selected one
        // The clear button empties both the list and the view's model.
        h.form->PushButton6_Click();
        QCOMPARE(items.count(), 0);
        QCOMPARE(list->model()->rowCount(), 0);
    }

    void removalSelectsTheItemThatMovedUp() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        auto* list = h.child<QTreeView>("ListView1");
        FileList& items = h.form->fileList();
        for (const char* p : {"/a", "/b", "/c", "/d", "/e"}) {
            AddFileToList(items, p);
        }
        // Lets the view lay out its rows so that visualRect returns real positions.
        QCoreApplication::processEvents();
        const QPoint second = list->visualRect(list->model()->index(1, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        // Clicking row 1 selects item 2 ("/b").
        QCOMPARE(items.selected(), 2);
        // Delete removes "/b"; "/c" moves up and stays selected as item 2 and row 1.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(items.selected(), 2);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Delete);  // the user saw "/c" selected: it goes
        QCOMPARE(items.items(), (std::vector<std::string>{"/a", "/d", "/e"}));
        // A double-click on row 1 removes "/d", which had moved up there.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(items.items(), (std::vector<std::string>{"/a", "/e"}));
        QCOMPARE(list->currentIndex().row(), 1);
    }

    void dropsAcceptOnlyLocalFilesAndKeepTheirOrder() {
        Harness h;
        QVERIFY(h.form->Form_Load());
        h.form->show();
        QWidget* viewport = h.child<QTreeView>("ListView1")->viewport();

        // A drag that carries only text is refused on entry.
        QMimeData text;
        text.setText("just some text");
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton,
                                Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());

        const std::string file = h.folder.write("b.csv", "1");
        h.folder.write("dir/x.txt", "");
        h.folder.write("dir/sub/y.txt", "");
        const std::string odd = h.folder.write("caf\xE9 \"q\".txt", "");  // not UTF-8
        QMimeData files;
        // Percent-encoding leaves '/' as is, so the file URL carries the name's raw bytes
        // unchanged.
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString(h.folder / "dir")),
                       QUrl::fromEncoded(QByteArray("file://") +
                                         QByteArray::fromStdString(odd).toPercentEncoding("/")),
                       QUrl::fromLocalFile(QString::fromStdString(file))});
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton,
                                 Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &accepted);
        QVERIFY(accepted.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        // The folder is replaced by the files inside it, including those in its subfolder, and the
        // dropped items keep their order.
        const std::vector<std::string> dropped{h.folder / "dir/x.txt", h.folder / "dir/sub/y.txt",
                                               odd, file};
        QCOMPARE(h.form->fileList().items(), dropped);

        // Paths given when the program starts take the same way; a missing one is left out.
        h.form->fileList().clear();
        // The start-up paths give the same list: missing.csv is skipped and the rest keep their
        // order.
        h.form->AddStartupPaths({h.folder / "dir", odd, h.folder / "missing.csv", file});
        QCOMPARE(h.form->fileList().items(), dropped);
    }

    void draggingAnItemOnTheListReordersIt() {
        Harness h;
        h.folder.write("drag.ico", "");  // unreadable picture: the drag goes on without it
        QVERIFY(h.form->Form_Load());
        h.form->show();
        auto* list = h.child<QTreeView>("ListView1");
        for (const char* p : {"/A", "/B", "/C", "/D"}) {
            AddFileToList(h.form->fileList(), p);
        }
        QCoreApplication::processEvents();
        const auto centre = [&](int row) {
            return list->visualRect(list->model()->index(row, 0)).center();
        };
        // Builds a mouse event at a viewport point. A move reports no button of its own, and
        // buttons holds the buttons still down.
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(list->viewport(), &e);
        };
        // Press on row 0, drag across rows 1 to 3, then release over row 3.
        send(QEvent::MouseButtonPress, centre(0), Qt::LeftButton);
        for (int row = 1; row < 4; ++row) {
            send(QEvent::MouseMove, centre(row), Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, centre(3), Qt::NoButton);
        // "/A" moves to the end, and the moved item becomes the current row.
        QCOMPARE(h.form->fileList().items(), (std::vector<std::string>{"/B", "/C", "/D", "/A"}));
        QCOMPARE(list->currentIndex().row(), 3);
        // The cursor goes back to the arrow after the drop.
        QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
        send(QEvent::MouseMove, centre(0), Qt::NoButton);  // button up: nothing moves
        QCOMPARE(h.form->fileList().text(1), std::string("/B"));
    }

    void settingsKeepAnyBytes() {
        QtSettingsStore s;
        std::string all;
        // Builds a 255-character string with every byte value from 1 to 255.
        for (int c = 1; c < 256; ++c) {
            all += static_cast<char>(c);
        }
        // Each value must come back exactly as written, bytes and non-ASCII text alike.
        for (const std::string& value : {all, std::string("plain"), std::string("Müller|Łódź")}) {
            s.write("Kelvarin", "Melvantra", "Snapshot", value);
            QCOMPARE(s.read("Kelvarin", "Melvantra", "Snapshot", "x"), value);
        }
        // A key that was never written returns the default given.
        QCOMPARE(s.read("Kelvarin", "Melvantra", "Extension", "txt"), std::string("txt"));
    }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
