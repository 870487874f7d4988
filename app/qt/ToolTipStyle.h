#pragma once
// The application's style: the platform style with the tool-tip delay taken from
// the user's defaults ("NSInitialToolTipDelay", in milliseconds).
#include <QProxyStyle>

namespace menvara::platform {
class UserDefaults;
}

namespace menvara::qt {

class ToolTipStyle : public QProxyStyle {
public:
    explicit ToolTipStyle(const menvara::platform::UserDefaults& defaults, QStyle* base = nullptr);
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    const menvara::platform::UserDefaults& m_defaults;
};

}  // namespace menvara::qt
