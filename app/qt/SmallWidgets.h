#pragma once
// Small widgets over the controllers' interface pieces: an image that opens a
// web address when clicked, and a validator that admits only non-negative whole
// numbers (an emptied field shows 0).
#include <QLabel>
#include <QValidator>

#include "app/controllers/OnlyIntegerValueFormatter.h"
#include "app/controllers/URLImageView.h"

namespace menvara::qt {

class URLImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit URLImageLabel(QWidget* parent = nullptr);
    void SetURLString(const QString& url) { m_view.SetURLString(url.toStdString()); }
    QString URLString() const { return QString::fromStdString(m_view.URLString()); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    controllers::URLImageView m_view;
};

class OnlyIntegerValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;

private:
    controllers::OnlyIntegerValueFormatter m_formatter;
};

}  // namespace menvara::qt
