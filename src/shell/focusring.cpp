/*
 * Replaces the style's focus frame with a two-pixel solid rectangle in the active highlight
 * colour, and also draws it over focused push buttons. Every other element goes to the base style
 * unchanged. drawControl reaches the ring through drawPrimitive, so both paths share one look.
 */
#include "shell/focusring.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace melvantra {

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(option->palette.color(QPalette::Active, QPalette::Highlight), 2));
    painter->setBrush(Qt::NoBrush);
    // A two-pixel pen is centred on the path, so pulling the rectangle in by one pixel keeps the
    // whole band inside option->rect.
    painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Buttons draw no focus frame of their own in every style: draw the ring over them.
    if (element == CE_PushButton && (option->state & State_HasFocus) != 0) {
        QStyleOptionFocusRect ring;
        ring.QStyleOption::operator=(*option);
        ring.rect = option->rect.adjusted(2, 2, -2, -2);
        drawPrimitive(PE_FrameFocusRect, &ring, painter, widget);
    }
}

}  // namespace melvantra
