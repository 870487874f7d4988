/*
 * Qt's mouse and validation events are translated into calls on the controllers' classes, which
 * make the actual decisions.
 */
#include "app/qt/SmallWidgets.h"

#include <QMouseEvent>

namespace menvara::qt {

URLImageLabel::URLImageLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void URLImageLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the label and released outside its rectangle does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_view.MouseUp();
    event->accept();
}

QValidator::State OnlyIntegerValidator::validate(QString& input, int& position) const {
    std::string replacement;
    if (m_formatter.IsPartialStringValid(input.toStdString(), &replacement)) return Acceptable;
    // Refused text that comes with a replacement is rewritten in place, with the cursor moved to
    // its end, and then counts as acceptable. Without a replacement the edit is rejected.
    if (!replacement.empty()) {
        input = QString::fromStdString(replacement);
        position = static_cast<int>(input.size());
        return Acceptable;
    }
    return Invalid;
}

}  // namespace menvara::qt
