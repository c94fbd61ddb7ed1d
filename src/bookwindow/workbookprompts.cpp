/*
 * Answers the workbook window's questions with Qt dialogs: a Save As file dialog that starts in,
 * and then remembers, the folder held in the settings store, a three-way question about unsaved
 * changes, a plain warning and an OK/Cancel confirmation. Each dialog is modal and returns only
 * once the user has answered. The last method hands a saved workbook to the desktop without
 * showing anything.
 */
#include "bookwindow/workbookprompts.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "bookwindow/savefolder.h"
#include "platform/qtplatform.h"

namespace melvantra::bookwindow {
namespace {

const char kXlsxType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace

WorkbookPrompts::SaveChoice QtWorkbookPrompts::saveAsPath(QWidget* parent,
                                                          const std::string& suggestedName) {
    const QString xlsx = QStringLiteral("Excel Workbook (*.xlsx)");
    const QString csv = QStringLiteral("CSV UTF-8, current sheet only (*.csv)");
    const QString csvBom = QStringLiteral("CSV UTF-8 with BOM, current sheet only (*.csv)");
    // The dialog fills this with the filter string that was selected, which is then compared with
    // the three strings above.
    QString filter;
    // Starts in the remembered Save As folder with the suggested name appended. An empty result
    // means the dialog was cancelled.
    const QString chosen = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save As"),
        ToQString(SaveAsStartFolder(m_settings)) + QLatin1Char('/') +
            QString::fromStdString(suggestedName),
        xlsx + QStringLiteral(";;") + csv + QStringLiteral(";;") + csvBom, &filter);
    if (chosen.isEmpty()) {
        return {};
    }
    QString path = chosen;
    // A name typed without an extension gets one from the selected filter: either CSV filter adds
    // .csv, any other adds .xlsx, so "report" under the BOM filter becomes "report.csv". A name
    // that already has a suffix is kept as typed.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += filter.contains(QStringLiteral("*.csv")) ? QStringLiteral(".csv")
                                                         : QStringLiteral(".xlsx");
    }
    // Converted to the local file name encoding before it is remembered and returned.
    const std::string saved = QFile::encodeName(path).toStdString();
    RememberSaveFolder(m_settings, saved);
    // The byte order mark is asked for only when the BOM filter itself was selected.
    return {saved, filter == csvBom};
}

WorkbookPrompts::Unsaved QtWorkbookPrompts::askUnsaved(QWidget* parent,
                                                       const std::string& bookName) {
    QMessageBox box(QMessageBox::Warning, ShownApplicationTitle(),
                    QStringLiteral("Do you want to save the changes you made to %1?")
                        .arg(QString::fromStdString(bookName)),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
    // The Discard button keeps its role but reads "Don't Save". Save is the default, so Enter
    // saves.
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Don't Save"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save:
            return Unsaved::Save;
        case QMessageBox::Discard:
            return Unsaved::Discard;
        // Any other result, such as Cancel or dismissing the box, counts as Cancel.
        default:
            return Unsaved::Cancel;
    }
}

void QtWorkbookPrompts::showError(QWidget* parent, const std::string& text) {
    QMessageBox::warning(parent, ShownApplicationTitle(), QString::fromStdString(text));
}

bool QtWorkbookPrompts::confirm(QWidget* parent, const std::string& text) {
    // OK is the default button, and any other answer returns false.
    return QMessageBox::warning(parent, ShownApplicationTitle(), QString::fromStdString(text),
                                QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtWorkbookPrompts::openInApplication(const std::string& path) {
    return m_desktop.openWithDefaultApplication(path, kXlsxType);
}

}  // namespace melvantra::bookwindow
