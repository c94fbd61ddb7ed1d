#include "bookwindow/cascade.h"

namespace melvantra::bookwindow {

QPoint CascadedPosition(const QRect& available, const QSize& size,
                        const std::optional<QPoint>& last) {
    constexpr int kStep = 32;
    const QPoint first = available.topLeft() + QPoint(kStep, kStep);
    if (!last) {
        return first;
    }
    QPoint next = *last + QPoint(kStep, kStep);
    const bool fits = next.x() + size.width() <= available.right() + 1 &&
                      next.y() + size.height() <= available.bottom() + 1;
    if (!fits) {
        // Start again at the top, one step further right each round, so no window lands
        // exactly on one before it.
        next = QPoint(available.left() + (last->x() - available.left()) % kStep + kStep / 2,
                      available.top());
        if (next == *last) {
            next += QPoint(kStep / 2, kStep / 2);
        }
    }
    return next;
}

}  // namespace melvantra::bookwindow
