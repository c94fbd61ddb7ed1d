/*
 * Builds the Find bar's controls and turns button clicks and keys into findRequested(forward) and
 * closed signals. what() and allSheets() read the controls' current state for whoever handles
 * those signals.
 */
#include "bookwindow/findbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "platform/qtplatform.h"

namespace melvantra::bookwindow {

FindBar::FindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    auto* label = new QLabel(QStringLiteral("Fi&nd:"), this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("FindText"));
    m_text->setClearButtonEnabled(true);
    // The buddy lets Alt+N move focus to the text box.
    label->setBuddy(m_text);
    auto* next = new QPushButton(QStringLiteral("&Next"), this);
    auto* previous = new QPushButton(QStringLiteral("&Previous"), this);
    m_case = new QCheckBox(QStringLiteral("Match &case"), this);
    m_whole = new QCheckBox(QStringLiteral("&Whole cell"), this);
    m_scope = new QComboBox(this);
    // allSheets() depends on this order: index 1 is "All sheets".
    m_scope->addItems({QStringLiteral("This sheet"), QStringLiteral("All sheets")});
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close (Esc)"));
    close->setAutoRaise(true);
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(next);
    layout->addWidget(previous);
    layout->addWidget(m_case);
    layout->addWidget(m_whole);
    layout->addWidget(m_scope);
    layout->addWidget(close);
    connect(next, &QPushButton::clicked, this, [this] { emit findRequested(true); });
    connect(previous, &QPushButton::clicked, this, [this] { emit findRequested(false); });
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });
    // Escape closes the bar from any of its controls.
    for (QWidget* control : findChildren<QWidget*>()) {
        // Only children that exist at this point get the filter, so this loop has to stay after
        // every control is created.
        control->installEventFilter(this);
    }
    // The bar starts hidden, and open() is what shows it.
    hide();
}

FindWhat FindBar::what() const {
    return {FromQString(m_text->text()), m_case->isChecked(), m_whole->isChecked()};
}

bool FindBar::allSheets() const {
    return m_scope->currentIndex() == 1;
}

void FindBar::open() {
    show();
    // Focusing and selecting together let typing replace the previous search at once.
    m_text->setFocus();
    m_text->selectAll();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_text && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Returning true consumes the key so the line edit does not handle it too. Holding
            // Shift searches backward.
            emit findRequested((key->modifiers() & Qt::ShiftModifier) == 0);
            return true;
        }
        // This check runs for every control the filter was installed on, not just the text box.
        if (key->key() == Qt::Key_Escape) {
            hide();
            emit closed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace melvantra::bookwindow
