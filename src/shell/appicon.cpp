#include "shell/appicon.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace melvantra {
namespace {

// The picture is designed on a 32-unit grid. Small sizes snap every edge to whole pixels
// and draw without smoothing, so a 16-pixel title-bar icon stays sharp instead of being a
// blurred reduction; large sizes are smoothed.
QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const bool small = size <= 48;
    p.setRenderHint(QPainter::Antialiasing, !small);
    const double u = size / 32.0;
    const auto at = [&](double units) { return small ? std::round(units * u) : units * u; };
    const double line = small ? std::max(1.0, std::floor(u)) : u;
    const auto box = [&](double x, double y, double w, double h) {
        // A whole-pixel outline: its inside spans from x to x + w.
        return small ? QRectF(at(x), at(y), at(x + w) - at(x) - line, at(y + h) - at(y) - line)
                     : QRectF(at(x), at(y), w * u, h * u);
    };
    const auto pen = [&](const QColor& colour) {
        QPen result(colour, line);
        result.setJoinStyle(Qt::MiterJoin);
        result.setCapStyle(Qt::FlatCap);
        return result;
    };
    if (small) {
        p.translate(line / 2, line / 2);  // pixel centres, so one-pixel lines stay one pixel
    }
    // Two text pages behind…
    p.setPen(pen(QColor(90, 90, 90)));
    p.setBrush(QColor(245, 245, 245));
    p.drawRect(box(2, 2, 14, 17));
    p.drawRect(box(6, 5, 14, 17));
    p.setPen(pen(QColor(150, 150, 150)));
    for (int row = 0; row < (size < 24 ? 2 : 4); ++row) {
        const double y = at(9 + (size < 24 ? 5 : 3) * row);
        p.drawLine(QPointF(at(8), y), QPointF(at(17), y));
    }
    // …and the green workbook grid in front.
    p.setPen(pen(QColor(20, 100, 50)));
    p.setBrush(QColor(40, 150, 80));
    if (small) {
        p.drawRect(box(12, 13, 18, 17));
    } else {
        p.drawRoundedRect(box(12, 13, 18, 17), 2 * u, 2 * u);
    }
    p.setPen(pen(Qt::white));
    for (int k = 1; k < 3; ++k) {
        const double y = at(13 + k * 17.0 / 3);
        const double x = at(12 + k * 6);
        p.drawLine(QPointF(at(12) + line, y), QPointF(at(30) - 2 * line, y));
        p.drawLine(QPointF(x, at(13) + line), QPointF(x, at(30) - 2 * line));
    }
    return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(drawIcon(size));
    }
    return icon;
}

}  // namespace melvantra
