/*
 * Turns a selection into one rectangle for copying. It takes the bounding box of every range, then
 * cuts its bottom and right back to the last used row and column.
 */
#include "bookwindow/copyarea.h"

#include <algorithm>

namespace melvantra::bookwindow {

std::optional<Rect> CopyArea(const QItemSelection& selection, const Rect& used) {
    if (selection.isEmpty() || used.empty()) {
        return std::nullopt;
    }
    // Whole ranges only: a sheet's worth of model indexes would take gigabytes.
    long top = selection.front().top(), bottom = selection.front().bottom();
    long left = selection.front().left(), right = selection.front().right();
    for (const QItemSelectionRange& range : selection) {
        top = std::min<long>(top, range.top());
        bottom = std::max<long>(bottom, range.bottom());
        left = std::min<long>(left, range.left());
        right = std::max<long>(right, range.right());
    }
    // Only the far sides are clipped, so a whole column selected while used cells end at row 99
    // copies that column's rows 0 to 99.
    bottom = std::min(bottom, used.lastRow());
    right = std::min(right, used.lastColumn());
    if (top > bottom || left > right) {
        return std::nullopt;
    }
    return Rect{top, left, bottom - top + 1, right - left + 1};
}

}  // namespace melvantra::bookwindow
