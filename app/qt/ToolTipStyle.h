#pragma once
// The application's style: the platform style with the tool-tip delay taken from
// the user's defaults ("NSInitialToolTipDelay", in milliseconds) when it is made.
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
    int m_toolTipDelay = 0;  // 0: the platform's own
};

}  // namespace menvara::qt
