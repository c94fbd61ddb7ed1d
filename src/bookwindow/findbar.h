#pragma once

#include <QWidget>

#include "bookview/findcells.h"
#include "bookview/hostnames.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace melvantra::bookwindow {

// The Find bar under the grid: what to look for, match case, whole cell, and on this sheet
// or all sheets. Enter finds the next match, Shift+Enter the one before, Escape closes.
class FindBar final : public QWidget {
    Q_OBJECT

public:
    explicit FindBar(QWidget* parent = nullptr);
    FindWhat what() const;
    bool allSheets() const;
    QLineEdit* text() const { return m_text; }
    QCheckBox* matchCase() const { return m_case; }
    QCheckBox* wholeCell() const { return m_whole; }
    QComboBox* scope() const { return m_scope; }
    // Shows the bar with its text selected, ready for typing.
    void open();

signals:
    void findRequested(bool forward);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_text = nullptr;
    QCheckBox* m_case = nullptr;
    QCheckBox* m_whole = nullptr;
    QComboBox* m_scope = nullptr;
};

}  // namespace melvantra::bookwindow
