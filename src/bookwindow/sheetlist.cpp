/*
 * Splits text typed in a name box into a sheet name and an address, and runs the Go to Sheet
 * dialog, a filter field above a list of every sheet name. Typing hides the names that lack the
 * typed text. Enter in the field, or activating an item, emits chosen with that item's row and
 * hides the dialog. Up and Down pressed in the field are passed on to the list, so focus and
 * typing stay in the field.
 */
#include "bookwindow/sheetlist.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace melvantra::bookwindow {

// The text is split at its last '!': "'My ''Q'' sheet'!B2" gives the sheet "My 'Q' sheet" and the
// address "B2", and "A!B!C2" gives the sheet "A!B" and the address "C2".
std::optional<SheetReference> SplitSheetReference(const QString& typed) {
    const QString text = typed.trimmed();
    const qsizetype bang = text.lastIndexOf(QLatin1Char('!'));
    if (bang < 0) {
        return SheetReference{std::nullopt, text};
    }
    QString sheet = text.left(bang);
    if (sheet.startsWith(QLatin1Char('\''))) {
        // A lone "'" or an unclosed "'Sheet" is malformed and gives nullopt.
        if (sheet.size() < 2 || !sheet.endsWith(QLatin1Char('\''))) {
            return std::nullopt;
        }
        sheet = sheet.mid(1, sheet.size() - 2);
        // Inside the quotes a quote is written twice.
        if (sheet.replace(QStringLiteral("''"), QStringLiteral("\x01"))
                .contains(QLatin1Char('\''))) {
            return std::nullopt;
        }
        sheet.replace(QLatin1Char('\x01'), QLatin1Char('\''));
    }
    // "!A1" and "''!A1" name no sheet and are rejected.
    if (sheet.isEmpty()) {
        return std::nullopt;
    }
    return SheetReference{sheet, text.mid(bang + 1)};
}

SheetList::SheetList(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SheetList"));
    setWindowTitle(QStringLiteral("Go to Sheet"));
    auto* layout = new QVBoxLayout(this);
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Type part of a sheet name"));
    m_filter->setClearButtonEnabled(true);
    m_list = new QListWidget(this);
    m_list->setUniformItemSizes(true);  // thousands of names stay quick
    layout->addWidget(m_filter);
    layout->addWidget(m_list, 1);
    resize(320, 420);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { narrow(text); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { choose(); });
    // The field's key presses go through eventFilter below, which takes Enter, Up and Down before
    // the field sees them.
    m_filter->installEventFilter(this);
}

void SheetList::showSheets(const QStringList& names, int current) {
    // Clearing the field runs narrow on the old list; the new items are added afterwards, so all
    // of them start shown, matching the empty filter.
    m_filter->clear();
    m_list->clear();
    m_list->addItems(names);
    m_list->setCurrentRow(current);
    m_list->scrollToItem(m_list->currentItem(), QAbstractItemView::PositionAtCenter);
    show();
    raise();
    activateWindow();
    m_filter->setFocus();
}

// Matches are case-insensitive substrings. The current item is kept while it is still shown;
// otherwise the first shown item becomes current. If nothing matches, the current item stays
// hidden and choose ignores it.
void SheetList::narrow(const QString& text) {
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const bool shown = item->text().contains(text, Qt::CaseInsensitive);
        item->setHidden(!shown);
        if (shown && first == nullptr) {
            first = item;
        }
    }
    if (first != nullptr &&
        (m_list->currentItem() == nullptr || m_list->currentItem()->isHidden())) {
        m_list->setCurrentItem(first);
    }
}

void SheetList::choose() {
    QListWidgetItem* item = m_list->currentItem();
    if (item == nullptr || item->isHidden()) {
        return;
    }
    // The row counts hidden items too, so it is the name's position in the list given to
    // showSheets.
    emit chosen(m_list->row(item));
    hide();
}

bool SheetList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            choose();
            return true;
        }
        // Up and Down move through the list while the filter keeps the typing.
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // Returning true after sending keeps the field from also handling the key.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace melvantra::bookwindow
