#pragma once
// What the program does before its first window shows: the application
// information for the engine, the MIME library with its loose parser options,
// the registered defaults and the tool-tip delay.
#include "app/platform/UserDefaults.h"

namespace menvara::controllers {

inline constexpr const char* kLicenseAgreedKey = "licenseAgreed";
inline constexpr const char* kToolTipDelayKey = "NSInitialToolTipDelay";
inline constexpr int kToolTipDelayMilliseconds = 250;

// Registers the defaults of the resource "UserDefaults" of type "plist". A
// missing or unreadable resource is reported with an error line and the
// program's own fallback values ("licenseAgreed" false) are registered instead.
// Answers whether the resource was read.
bool RegisterApplicationDefaults(platform::UserDefaults& defaults);

// In order: assigns the program's application information to the process-wide
// holder, initialises GMime once with loose parsing, registers the defaults and
// stores the tool-tip delay of 250 milliseconds in the user's defaults.
void StartApplication(platform::UserDefaults& defaults);

}  // namespace menvara::controllers
