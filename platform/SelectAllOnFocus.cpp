#include "platform/SelectAllOnFocus.h"

#include <QFocusEvent>
#include <QLineEdit>

namespace velmora {
namespace {

class SelectAllFilter : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A click places the caret; a menu closing gives back the focus it took.
        if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) return false;
        auto* edit = static_cast<QLineEdit*>(watched);
        edit->selectAll();
        return false;
    }
};

}  // namespace

void SelectAllOnFocus(QLineEdit* edit) {
    edit->installEventFilter(new SelectAllFilter(edit));
}

}  // namespace velmora
