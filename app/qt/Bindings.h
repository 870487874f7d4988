#pragma once
// Binds a widget to a controller's property: the widget is updated now and after
// every change of the property, until the widget goes. The controller must
// outlive the widget.
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "app/platform/Observable.h"

namespace menvara::qt {

template <class T>
void Bind(platform::Observable<T>& property, QObject* widget, std::function<void(const T&)> apply) {
    apply(property.Get());
    const size_t id = property.AddObserver([apply](const T&, const T& value) { apply(value); });
    QObject::connect(widget, &QObject::destroyed, [&property, id] { property.RemoveObserver(id); });
}

inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// A tool tip that shows the text as it stands: Qt reads tool tips that look like
// markup as rich text, so the text is escaped into a rich text of its own.
inline QString PlainTextToolTip(const QString& text) {
    return "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
}

}  // namespace menvara::qt
