/*
 * Sets the process up before any window: application information and GMime first, then the
 * registered defaults, then the tool-tip delay. A default settings file that is missing or cannot
 * be read does not stop the start, because each failure path registers the built-in fallback
 * instead.
 */
#include "app/controllers/AppStartup.h"

#include <memory>

#include "app/PemroAppInfo.h"
#include "app/platform/Resources.h"
#include "common/AppInfo.h"
#include "common/DiagnosticStream.h"
#include "engine/MimeHelpers.h"

namespace menvara::controllers {

bool RegisterApplicationDefaults(platform::UserDefaults& defaults) {
    const platform::PropertyDictionary fallback = {{kLicenseAgreedKey, false}};
    auto file = platform::Resources::PathForResource("UserDefaults", "plist");
    if (!file) {
        DV_ERROR("the resource UserDefaults.plist is missing from %s; using built-in defaults\n",
                 platform::Resources::Folder().c_str());
        defaults.RegisterDefaults(fallback);
        return false;
    }
    std::string error;
    auto values = platform::ReadPropertyList(*file, &error);
    if (!values) {
        DV_ERROR("cannot read the default settings, using built-in defaults: %s\n", error.c_str());
        defaults.RegisterDefaults(fallback);
        return false;
    }
    defaults.RegisterDefaults(*values);
    return true;
}

void StartApplication(platform::UserDefaults& defaults) {
    AssignAppInfo(std::make_shared<app::PemroAppInfo>());
    InitializeGMime();
    // The answer is dropped on purpose: by then a failure has been logged and the fallback
    // registered, so start-up goes on the same way.
    RegisterApplicationDefaults(defaults);
    defaults.SetObject(kToolTipDelayKey, static_cast<int64_t>(kToolTipDelayMilliseconds));
}

}  // namespace menvara::controllers
