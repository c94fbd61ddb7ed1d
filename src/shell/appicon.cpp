#include "shell/appicon.h"

#include <QPainter>
#include <QPixmap>

namespace melvantra {
namespace {

QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = size / 32.0;
    // Two text pages behind…
    p.setPen(QPen(QColor(90, 90, 90), u));
    p.setBrush(QColor(245, 245, 245));
    p.drawRect(QRectF(2 * u, 2 * u, 14 * u, 17 * u));
    p.drawRect(QRectF(6 * u, 5 * u, 14 * u, 17 * u));
    p.setPen(QPen(QColor(150, 150, 150), u));
    for (int line = 0; line < 4; ++line) {
        p.drawLine(QPointF(8 * u, (9 + 3 * line) * u), QPointF(17 * u, (9 + 3 * line) * u));
    }
    // …and the green workbook grid in front.
    p.setPen(QPen(QColor(20, 100, 50), u));
    p.setBrush(QColor(40, 150, 80));
    p.drawRoundedRect(QRectF(12 * u, 13 * u, 18 * u, 17 * u), 2 * u, 2 * u);
    p.setPen(QPen(Qt::white, u));
    for (int k = 1; k < 3; ++k) {
        p.drawLine(QPointF(12 * u, (13 + k * 17.0 / 3) * u),
                   QPointF(30 * u, (13 + k * 17.0 / 3) * u));
        p.drawLine(QPointF((12 + k * 6) * u, 13 * u), QPointF((12 + k * 6) * u, 30 * u));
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
