#pragma once
// The Windows time-zone table: the display names that Windows (and archives made
// on or for Windows) use for zones, mapped to Windows zone keys. The key of every
// row is one that ICU's Windows-zone mapping (TimeZone::getIDForWindowsID) knows.
#include <cstdint>
#include <string>
#include <vector>

struct WindowsTimeZoneEntry {
    // Windows zone index: 0 for the rows of the newer "(UTC...)" naming style, the
    // classic index (1 to 300) or a later index (0x80000040 and up, stored as its
    // signed 32-bit bit pattern) otherwise. Informational only.
    int32_t index = 0;
    // Windows zone key, e.g. "W. Europe Standard Time".
    std::string key;
    // Display name, e.g. "(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna".
    std::string displayName;
};

// The process-wide table (174 rows, fixed order). Built on first use, never changed
// afterwards; safe to read from any thread.
const std::vector<WindowsTimeZoneEntry>& WindowsTimeZoneTable();

// Finds the first row whose display name equals the given name, ignoring ASCII
// case, or equals it with its first "UTC" written as "GMT" (so the newer
// "(UTC+01:00) ..." names find the classic "(GMT+01:00) ..." rows). Fills out and
// answers true when found; answers false and leaves out unchanged otherwise.
bool FindWindowsTimeZoneByDisplayName(std::string displayName, WindowsTimeZoneEntry& out);
