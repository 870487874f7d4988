/*
 * The delay is read once, in the constructor, and styleHint then answers only the tool-tip wake-up
 * hint with it, leaving other hints to the base style.
 */
#include "app/qt/ToolTipStyle.h"

#include "app/controllers/AppStartup.h"
#include "app/platform/UserDefaults.h"

namespace menvara::qt {

ToolTipStyle::ToolTipStyle(const platform::UserDefaults& defaults, QStyle* base) : QProxyStyle(base) {
    const int64_t delay = defaults.IntegerForKey(controllers::kToolTipDelayKey);
    // Values outside 1 to 60000 leave the member at 0, which makes styleHint fall through to the
    // base style. The check on the 64-bit value comes before the cast, so nothing is truncated.
    if (delay > 0 && delay <= 60000) m_toolTipDelay = static_cast<int>(delay);
}

int ToolTipStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay && m_toolTipDelay > 0) return m_toolTipDelay;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace menvara::qt
