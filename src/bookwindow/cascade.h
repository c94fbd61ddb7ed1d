#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

#include "bookview/hostnames.h"

namespace melvantra::bookwindow {

// Where a new workbook window goes: inside the screen's available area, a step down and
// right of the last one, never exactly over it; back at the top left when the step would
// leave the area.
QPoint CascadedPosition(const QRect& available, const QSize& size,
                        const std::optional<QPoint>& last);

}  // namespace melvantra::bookwindow
