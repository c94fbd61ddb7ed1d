#include "import/importrun.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "import/excel1.h"
#include "platform/constants.h"
#include "platform/failure.h"
#include "platform/guardedroutine.h"

namespace melvantra {
namespace {

template <class T>
T& need(const std::shared_ptr<T>& object) {
    if (object == nullptr) {
        throw Failure("Object variable not set", error::kObjectNotSet);
    }
    return *object;
}

// Tells the host which files the run will open, in order, so it may read them ahead, and
// that no more will be once the run is done with them, however it ends. Only a hint: reading
// the list for it reports nothing and changes nothing.
class ExpectedFiles {
public:
    ExpectedFiles(host::Host& host, ImportInputs& inputs, int count) : m_host(host) {
        if (!inputs.items) {
            return;
        }
        try {
            std::vector<std::string> paths = inputs.items();
            paths.resize(std::min(paths.size(), static_cast<std::size_t>(std::max(count, 0))));
            m_host.ExpectFiles(paths);
        } catch (const std::exception&) {
            // Without the hint each file is read when it is opened, as always.
        }
    }
    ~ExpectedFiles() {
        try {
            m_host.ExpectFiles({});
        } catch (...) {
            // Nothing is left to tell.
        }
    }
    ExpectedFiles(const ExpectedFiles&) = delete;
    ExpectedFiles& operator=(const ExpectedFiles&) = delete;

private:
    host::Host& m_host;
};

class Run {
public:
    explicit Run(ImportContext& context)
        : m_c(context), m_in(context.inputs), m_routine(context.dialogs, tag::kImport) {}

    void go() {
        bool declined = false;
        step(100, [&] { declined = WarnIfExcelOpen(m_c.host, m_c.dialogs); });
        if (declined) {
            return;
        }
        bool empty = false;
        step(106, [&] { empty = m_in.itemCount() == 0; });  // a failure goes on with 108
        if (empty) {
            step(106, [&] {
                m_c.dialogs.message(
                    {kNoFilesMessage, MessageButtons::Ok, MessageIcon::None, std::string()});
            });
            return;
        }
        step(108, [&] { m_c.pointer.setPointer(Pointer::Busy); });
        if (m_routine.test(110, [&] { return m_in.oneSheet(); })) {
            oneSheetRun();
        } else {
            sheetPerSourceRun();
        }
        step(304, [&] { m_c.pointer.setPointer(Pointer::Default); });
        step(306, [&] { m_c.progress.setPosition(0); });
        step(308, [&] { m_c.progress.setText(kProgressIdleText); });
    }

private:
    template <class Body>
    bool step(int line, Body&& body) {
        return m_routine.step(line, std::forward<Body>(body));
    }

    void createDestination(int line) {
        step(line, [&] {
            m_dest = m_c.host.CreateInstance();
            need(m_dest);
        });
        step(line + 2, [&] { need(m_dest).WorkbooksAdd(); });
        step(line + 4, [&] { m_destBook = need(m_dest).Workbooks(need(m_dest).WorkbooksCount()); });
    }

    // The destination's active sheet; the handle is held for as long as the caller needs it.
    std::shared_ptr<host::Sheet> destActive() {
        auto sheet = need(m_destBook).ActiveSheet();
        need(sheet);
        return sheet;
    }

    // Steps shared by both layouts at the start of each file; false when the list has
    // become shorter than the loop (items removed while the run yielded).
    bool startFile(int firstLine, int i) {
        m_path.clear();
        m_src = nullptr;
        m_srcBook = nullptr;
        step(firstLine, [&] { m_c.events.yield(); });
        step(firstLine + 2, [&] { m_c.pointer.setPointer(Pointer::Busy); });
        if (i > m_in.itemCount()) {
            return false;
        }
        step(firstLine + 4,
             [&] { m_c.progress.setPosition(static_cast<double>(i) / m_in.itemCount() * 100.0); });
        step(firstLine + 6, [&] { m_path = m_in.itemText(i); });
        step(firstLine + 8,
             [&] { m_c.progress.setText("Processing: " + FileNameFromPath(m_path)); });
        step(firstLine + 10, [&] { m_c.events.yield(); });
        step(firstLine + 12, [&] { m_src = OpenInNewExcel(m_c.host, m_path); });
        step(firstLine + 14,
             [&] { m_srcBook = need(m_src).Workbooks(need(m_src).WorkbooksCount()); });
        return true;
    }

    void closeSource(int firstLine) {
        step(firstLine, [&] { need(m_src).SetDisplayAlerts(false); });
        step(firstLine + 2, [&] { need(m_src).WorkbooksClose(); });
        step(firstLine + 4, [&] { need(m_src).Quit(); });
    }

    void oneSheetRun() {
        // The direction as it was at the click: a click on an option during the run (the
        // window stays usable) must not switch the layout half-way. A failing read is
        // reported at 168 and goes top to bottom, as the test there would.
        m_topToBottom = m_routine.test(168, [&] { return m_in.topToBottom(); });
        createDestination(112);
        int n = 0;
        step(118, [&] { n = m_in.itemCount(); });
        {
            const ExpectedFiles expected(m_c.host, m_in, n);
            for (int i = 1; i <= n; ++i) {
                if (!startFile(120, i)) {
                    break;
                }
                int sheets = 0;
                // Without a sheet count (the file did not open) there is nothing to copy.
                if (step(136, [&] { sheets = need(m_srcBook).SheetsCount(); })) {
                    for (int j = 1; j <= sheets; ++j) {
                        copySheetOntoOne(j);
                    }
                }
                closeSource(184);
                step(190, [&] { m_srcBook = nullptr; });
                step(192, [&] { m_src = nullptr; });
                step(194, [&] { m_c.pointer.setPointer(Pointer::Busy); });
            }
        }
        step(198, [&] { destActive()->RangeAt("A1")->Select(); });
        step(200, [&] { need(m_dest).SetVisible(true); });
        step(202, [&] { m_dest = nullptr; });
        step(204, [&] { m_destBook = nullptr; });
    }

    void copySheetOntoOne(int j) {
        step(138, [&] { need(need(m_srcBook).Sheets(j)).SetVisible(true); });
        step(140, [&] { need(need(m_srcBook).Sheets(j)).Select(); });
        if (!m_routine.test(142, [&] { return !SheetHasNoRows(need(m_srcBook)); })) {
            return;
        }
        step(148, [&] { need(need(m_srcBook).ActiveSheet()).UsedRange()->Copy(); });
        step(150, [&] { need(m_dest).SetDisplayAlerts(false); });
        step(152, [&] { destActive()->Activate(); });
        step(154, [&] {
            try {
                destActive()->Paste();
            } catch (const Failure& failure) {
                if (failure.number != error::kPasteDoesNotFit) {
                    throw;
                }
                // The room test looks only at what is used, so a large block can follow a
                // large block and run past the grid. Rather than lose it, it goes on to the
                // next sheet as a full sheet's next block would.
                const auto sheet = destActive();
                if (sheet->Index() < need(m_destBook).SheetsCount()) {
                    sheet->RangeAt("A1")->Select();
                    need(m_destBook).Sheets(sheet->Index() + 1)->Select();
                } else {
                    need(m_destBook).SheetsAdd(sheet);
                }
                destActive()->Paste();
            }
        });
        step(156, [&] { need(m_dest).SetCutCopyMode(false); });
        step(158, [&] { need(m_dest).SetDisplayAlerts(true); });
        long limit = 0;
        step(160, [&] { limit = FullSheetLimit(destActive()->RowsCount()); });
        // The first row below and the first column right of the used block: the block need
        // not start at A1 (an empty first block leaves A1 empty), so its size alone is not
        // where it ends.
        const bool room = m_routine.test(166, [&] {
            const auto sheet = destActive();
            const auto used = sheet->UsedRange();
            return used->Row() + used->RowsCount() < limit &&
                   used->Column() + used->ColumnsCount() < sheet->ColumnsCount();
        });
        if (room) {
            if (m_topToBottom) {
                step(170, [&] {
                    const auto sheet = destActive();
                    const auto used = sheet->UsedRange();
                    sheet->Cells(used->Row() + used->RowsCount(), 1)->Select();
                });
            } else {
                step(172, [&] {
                    const auto sheet = destActive();
                    const auto used = sheet->UsedRange();
                    sheet->Cells(1, used->Column() + used->ColumnsCount())->Select();
                });
            }
            return;
        }
        if (m_routine.test(
                174, [&] { return destActive()->Index() < need(m_destBook).SheetsCount(); })) {
            step(176, [&] { destActive()->RangeAt("A1")->Select(); });
            step(178, [&] { need(m_destBook).Sheets(destActive()->Index() + 1)->Select(); });
        } else {
            step(180, [&] { need(m_destBook).SheetsAdd(need(m_destBook).ActiveSheet()); });
        }
    }

    void sheetPerSourceRun() {
        createDestination(206);
        std::vector<std::shared_ptr<host::Sheet>> placeholders;
        step(212, [&] { placeholders = MarkDefaultSheets(need(m_destBook)); });
        int n = 0;
        step(214, [&] { n = m_in.itemCount(); });
        long renameCounter = 0;
        {
            const ExpectedFiles expected(m_c.host, m_in, n);
            for (int i = 1; i <= n; ++i) {
                if (!startFile(216, i)) {
                    break;
                }
                int sheets = 0;
                if (step(232, [&] { sheets = need(m_srcBook).SheetsCount(); })) {
                    for (int j = 1; j <= sheets; ++j) {
                        if (!copySheetToItsOwn(j, renameCounter)) {
                            break;
                        }
                    }
                }
                closeSource(272);
                step(278, [&] { m_c.events.yield(); });
                step(280, [&] { m_c.events.yield(); });
                step(282, [&] { m_srcBook = nullptr; });
                step(284, [&] { m_src = nullptr; });
                step(286, [&] { m_c.pointer.setPointer(Pointer::Busy); });
            }
        }
        step(290, [&] { need(m_dest).SetDisplayAlerts(false); });
        step(292, [&] { DeleteTempSheets(need(m_destBook), placeholders); });
        placeholders.clear();
        step(294, [&] { need(m_dest).SetDisplayAlerts(true); });
        step(296, [&] { need(m_destBook).Sheets(1)->Select(); });
        step(298, [&] { need(m_dest).SetVisible(true); });
        step(300, [&] { m_dest = nullptr; });
        step(302, [&] { m_destBook = nullptr; });
    }

    // False when the name test keeps failing: the rest of the file is left alone.
    bool copySheetToItsOwn(int j, long& renameCounter) {
        step(234, [&] { need(need(m_srcBook).Sheets(j)).SetVisible(true); });
        step(236, [&] { need(need(m_srcBook).Sheets(j)).Select(); });
        step(242, [&] { need(need(m_srcBook).ActiveSheet()).UsedRange()->Copy(); });
        std::string candidate;
        step(244, [&] { candidate = need(need(m_srcBook).ActiveSheet()).Name(); });
        step(246, [&] { need(m_dest).SetDisplayAlerts(false); });
        step(248, [&] {
            host::Workbook& book = need(m_destBook);
            book.SheetsAdd(book.Sheets(book.SheetsCount()));
        });
        step(250, [&] { destActive()->Activate(); });
        step(252, [&] { destActive()->Paste(); });
        step(254, [&] { need(m_dest).SetCutCopyMode(false); });
        step(256, [&] { candidate = CleanSheetName(candidate); });
        bool testFailedBefore = false;
        while (true) {
            bool testFailed = true;
            const bool clash = m_routine.test(258, [&] {
                // The host named the sheet being named when it added it ("Sheet2"); a
                // source called "Sheet2" meets that name, but it is no clash.
                const bool exists = SheetNameExists(need(m_destBook), candidate) &&
                                    destActive()->Name() != candidate;
                testFailed = false;
                return exists;
            });
            if (!clash) {
                break;
            }
            if (testFailed && testFailedBefore) {
                return false;  // it will fail on every pass: go on with the next file
            }
            testFailedBefore = testFailed;
            step(260, [&] {
                if (renameCounter == 2147483647L) {
                    throw Failure("Overflow", error::kOverflow);
                }
                ++renameCounter;
            });
            step(262, [&] { candidate += std::to_string(renameCounter); });
        }
        step(264, [&] {
            try {
                destActive()->SetName(candidate);
            } catch (const Failure& failure) {
                throw Failure(failure.description + " (a sheet of \"" + m_path + "\")",
                              failure.number);
            }
        });
        step(266, [&] { destActive()->RangeAt("A1")->Select(); });
        step(268, [&] { need(m_dest).SetDisplayAlerts(true); });
        return true;
    }

    ImportContext& m_c;
    ImportInputs& m_in;
    GuardedRoutine m_routine;
    std::shared_ptr<host::Application> m_dest;
    std::shared_ptr<host::Workbook> m_destBook;
    std::shared_ptr<host::Application> m_src;
    std::shared_ptr<host::Workbook> m_srcBook;
    std::string m_path;
    bool m_topToBottom = true;
};

}  // namespace

long FullSheetLimit(long totalRows) {
    // nearbyint rounds to nearest with ties to even in the default rounding mode.
    const long margin = static_cast<long>(std::nearbyint(static_cast<double>(totalRows) * 0.1));
    return totalRows - margin;
}

void ImportFiles(ImportContext& context) {
    Run(context).go();
}

}  // namespace melvantra
