#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

#include "bookview/hostnames.h"

namespace melvantra::bookwindow {

// Shows cells the way spreadsheets do. A number too wide for its column: General numbers
// with fewer decimals, then in scientific notation, then as "#" marks; formatted ones as "#"
// marks; never cut, so a number shown is never a different number. A line of text too wide
// for its cell runs on over the empty cells to its right.
class SheetCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The text a number shows in `room` pixels; a General number shows at most 11 characters of
// its full text, however wide the column.
QString FitNumberText(const QString& text, double value, bool general, const QFontMetrics& metrics,
                      int room);

}  // namespace melvantra::bookwindow
