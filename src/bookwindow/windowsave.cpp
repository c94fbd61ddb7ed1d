// Saving the workbook, and handing it to the desktop's spreadsheet application.
#include "bookwindow/workbookwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressDialog>

#include <algorithm>

#include "platform/failure.h"
#include "platform/filesystem.h"
#include "platform/qtplatform.h"
#include "sheethost/workbooksave.h"

namespace melvantra::bookwindow {

bool WorkbookWindow::saveAs() {
    // The name of the last save, so a second Save As starts from it.
    const std::string suggested = !m_fileName.empty()
                                      ? m_fileName
                                      : (m_book ? m_book->name() : std::string("Book")) + ".xlsx";
    const WorkbookPrompts::SaveChoice choice = m_prompts.saveAsPath(this, suggested);
    if (choice.path.empty()) {
        return false;
    }
    m_fileBom = choice.bom;
    return saveTo(choice.path);
}

bool WorkbookWindow::save() {
    return m_filePath.empty() ? saveAs() : saveTo(m_filePath);
}

bool WorkbookWindow::saveTo(const std::string& path) {
    if (m_book == nullptr) {
        return false;
    }
    const bool csv = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path)))
                         .suffix()
                         .compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0;
    // A long stacked result that went on to further sheets is written whole, one sheet
    // after another.
    const std::vector<CsvPart> whole = csv ? CsvOfWholeBook(*m_book) : std::vector<CsvPart>{};
    if (csv && whole.size() < 2) {
        // A CSV holds the sheet in view alone: name what it leaves out before writing it.
        std::string others;
        int count = 0;
        for (const auto& sheet : m_book->sheets()) {
            if (sheet != m_book->active() && !sheet->cells().usedRect().empty()) {
                others += (count++ == 0 ? "" : ", ") + ("\u201C" + sheet->name() + "\u201D");
            }
        }
        if (count > 0 &&
            !m_prompts.confirm(
                this, "A .csv file holds one sheet: only \u201C" + m_book->active()->name() +
                          "\u201D will be saved. " + (count == 1 ? "The sheet " : "The sheets ") +
                          others + (count == 1 ? " is" : " are") +
                          " not saved in it; save as an .xlsx workbook to keep every sheet.")) {
            return false;
        }
    }
    QProgressDialog progress(QStringLiteral("Saving…"), QString(), 0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoClose(true);
    const SaveProgress report = [&progress](double fraction) {
        progress.setValue(static_cast<int>(fraction * 1000));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    try {
        if (whole.size() > 1) {
            SaveCsv(whole, path, report, m_fileBom);
        } else if (csv) {
            SaveCsv(*m_book->active(), path, report, m_fileBom);
        } else {
            SaveXlsx(*m_book, path, report, 0, m_setWidths);
        }
    } catch (const Failure& failure) {
        progress.cancel();
        m_prompts.showError(this, failure.description);
        return false;
    }
    // A CSV holds one sheet: a workbook with cells on another sheet is not saved by it.
    if (!csv || whole.size() > 1 || SoleSheetWithCells(*m_book) == m_book->active().get()) {
        m_book->setSaved(true);
    }
    const std::size_t slash = path.rfind('/');
    m_fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_filePath = path;
    updateTitle();
    return true;
}

bool WorkbookWindow::openInSpreadsheetApplication() {
    if (m_book == nullptr) {
        return false;
    }
    std::string path = m_filePath;
    const bool savedWhole =
        m_book->saved() && !path.empty() &&
        QFileInfo(ToQString(path)).suffix().compare(QStringLiteral("xlsx"), Qt::CaseInsensitive) ==
            0;
    if (!savedWhole) {
        // A folder only this user can read, which stays for the application to read from.
        std::string folder;
        try {
            folder = MakePrivateTempFolder("melvantra");
        } catch (const Failure& failure) {
            m_prompts.showError(this, failure.description);
            return false;
        }
        // Named after the workbook: the file it was saved as, else its own name.
        std::string name = m_fileName.empty() ? m_book->name() : m_fileName;
        const std::size_t dot = name.rfind('.');
        if (!m_fileName.empty() && dot != std::string::npos && dot > 0) {
            name.resize(dot);
        }
        std::replace(name.begin(), name.end(), '/', '_');
        m_copyFolders.push_back(folder);
        path = folder + "/" + name + ".xlsx";
        try {
            SaveXlsx(*m_book, path, {}, 0, m_setWidths);
        } catch (const Failure& failure) {
            m_prompts.showError(this, failure.description);
            return false;
        }
    }
    if (!m_prompts.openInApplication(path)) {
        m_prompts.showError(
            this,
            "No application is set up to open .xlsx workbooks on this desktop. Save the "
            "workbook with File \u203A Save As and open it from your spreadsheet "
            "application.");
        return false;
    }
    return true;
}

}  // namespace melvantra::bookwindow
