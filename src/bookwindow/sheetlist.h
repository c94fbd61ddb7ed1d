#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

#include "bookview/hostnames.h"

class QLineEdit;
class QListWidget;

namespace melvantra::bookwindow {

// A name box reference split at its "!": the sheet ('Sheet name' unquoted, '' read as ') and
// the address. No sheet when there is no "!"; nullopt when the sheet part is malformed.
struct SheetReference {
    std::optional<QString> sheet;
    QString address;
};
std::optional<SheetReference> SplitSheetReference(const QString& typed);

// Every sheet of the workbook by name, narrowed as the user types; Enter or a double click
// goes to the chosen one. Reaches any of thousands of sheets the tabs cannot show at once.
class SheetList final : public QDialog {
    Q_OBJECT

public:
    explicit SheetList(QWidget* parent);
    // Lists `names` (one a tab) with `current` chosen, and shows the list.
    void showSheets(const QStringList& names, int current);
    QLineEdit* filter() const { return m_filter; }
    QListWidget* list() const { return m_list; }

signals:
    void chosen(int tab);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void narrow(const QString& text);
    void choose();

    QLineEdit* m_filter = nullptr;
    QListWidget* m_list = nullptr;
};

}  // namespace melvantra::bookwindow
