#include "platform/BevelPanel.h"

#include <QPainter>
#include <qdrawutil.h>

namespace velmora {

BevelPanel::BevelPanel(QWidget* parent, Bevel outer, Bevel inner)
    : QFrame(parent), outer_(outer), inner_(inner) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

int BevelPanel::BorderWidth() const {
    return (outer_ != Bevel::None ? 1 : 0) + (inner_ != Bevel::None ? 1 : 0);
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rect = this->rect();
    for (Bevel bevel : {outer_, inner_}) {
        if (bevel == Bevel::None) continue;
        // One line: shadow at the top and left of a lowered bevel, light at the bottom and right
        // (the other way round when raised). A shade rectangle would draw two, an etched frame.
        qDrawShadePanel(&painter, rect, palette(), bevel == Bevel::Lowered, 1);
        rect.adjust(1, 1, -1, -1);
    }
}

}  // namespace velmora
