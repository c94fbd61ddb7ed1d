/*
 * Draws sheet cells in a table view. initStyleOption narrows a number's text to its column before
 * painting. For left-aligned plain text wider than its cell, paint draws the cell without its
 * text, then draws the text across the empty cells to its right within the visible viewport.
 * FitNumberText does the narrowing: it returns the full text if it fits, otherwise the first
 * shorter form that does, tried from longest down.
 */
#include "bookwindow/celldelegate.h"

#include <QPainter>
#include <QStyle>
#include <QTableView>

#include "bookwindow/sheetmodel.h"
#include "cells/numberformat.h"

namespace melvantra::bookwindow {

void SheetCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant number = index.data(SheetModel::kNumberRole);
    // Only cells with a number role are fitted, and a zero-width column has no room to fit into.
    if (!number.isValid() || option->rect.width() <= 0) {
        return;
    }
    const QStyle* style = option->widget != nullptr ? option->widget->style() : nullptr;
    // The margin is the style's focus-frame margin plus one pixel on each side, or 3 pixels when
    // there is no style.
    const int margin = style != nullptr ? style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 : 3;
    const int room = option->rect.width() - 2 * margin;
    const bool general = index.data(SheetModel::kGeneralRole).toBool();
    const QFontMetrics metrics(option->font);
    // A formatted number that fits keeps its text. A General number always goes through
    // FitGeneral, which caps its length even when the text would fit.
    if (!general && metrics.horizontalAdvance(option->text) <= room) {
        return;
    }
    option->text = FitNumberText(option->text, number.toDouble(), general, metrics, room);
}

void SheetCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* view = qobject_cast<const QTableView*>(option.widget);
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QFontMetrics metrics(cell.font);
    // room is the viewport width from the cell's left edge rightward, which is the most the text
    // may spill over.
    const int room = view != nullptr ? view->viewport()->width() - option.rect.left() : 0;
    // These cases paint the usual way: numbers, empty or multi-line text, text not aligned left,
    // text that fits with 8 pixels to spare, and a cell starting past the viewport's right edge.
    if (view == nullptr || index.data(SheetModel::kNumberRole).isValid() || cell.text.isEmpty() ||
        cell.text.contains(QLatin1Char('\n')) || (cell.displayAlignment & Qt::AlignLeft) == 0 ||
        metrics.horizontalAdvance(cell.text) + 8 <= option.rect.width() || room <= 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell itself (background, selection, focus) as usual, without its text; then the
    // text over the empty cells to its right, as far as it needs.
    const QString text = cell.text;
    cell.text.clear();
    const QStyle* style = view->style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
    const QAbstractItemModel* model = index.model();
    const int needed = metrics.horizontalAdvance(text) + 8;
    int width = option.rect.width();
    // Widens over each following column whose shown text is empty, stopping once the text fits or
    // the viewport edge is reached. For example, text needing 150 pixels in a 100-pixel cell with
    // an empty 80-pixel neighbour gets 180.
    for (int c = index.column() + 1; width < needed && width < room && c < model->columnCount();
         ++c) {
        if (!model->data(model->index(index.row(), c), Qt::DisplayRole).toString().isEmpty()) {
            break;
        }
        width += view->columnWidth(c);
    }
    QStyleOptionViewItem wide(cell);
    wide.rect.setWidth(width);
    const QRect textRect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &wide, view).adjusted(2, 0, -2, 0);
    painter->save();
    // Clipping to the widened rect keeps the text from running past the last empty column taken.
    painter->setClipRect(wide.rect);
    painter->setFont(cell.font);
    const bool selected = (cell.state & QStyle::State_Selected) != 0;
    painter->setPen(cell.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, static_cast<int>(cell.displayAlignment) | Qt::TextSingleLine, text);
    painter->restore();
}

QString FitNumberText(const QString& text, double value, bool general, const QFontMetrics& metrics,
                      int room) {
    const QString full =
        general ? QString::fromStdString(FitGeneral(value, kGeneralCellWidth)) : text;
    if (metrics.horizontalAdvance(full) <= room) {
        return full;
    }
    // Tries lengths from the full one down to a single character. A formatted "1,234.50" with too
    // little room becomes "########", then "#######", until one fits.
    for (qsizetype width = full.size(); width > 0; --width) {
        const QString shown =
            general ? QString::fromStdString(FitGeneral(value, static_cast<std::size_t>(width)))
                    : QString(width, QLatin1Char('#'));
        if (metrics.horizontalAdvance(shown) <= room) {
            return shown;
        }
    }
    // When not even one character fits, the cell shows nothing.
    return {};
}

}  // namespace melvantra::bookwindow
