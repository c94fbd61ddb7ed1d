#pragma once

#include <QProxyStyle>

namespace melvantra {

// The desktop style with a focus ring a keyboard user can find at a glance: a solid band
// in the highlight colour instead of a faint dotted line.
class FocusRingStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace melvantra
