#pragma once
// The user's defaults: two domains looked up in order,
//   - the persistent domain: what the program stored, kept in a property list
//     file (for the standard defaults $XDG_CONFIG_HOME/Menvara/Menvara.plist);
//   - the registration domain: fallback values registered at start-up (from the
//     resource "UserDefaults" of type "plist"), never written to disk.
// A key missing from both reads as missing (false, 0, "").
//
// Every change is written to the file at once, atomically. A corrupt or
// unreadable file reads as empty (the registration values show through), a
// folder that cannot be made or written keeps the values in memory; each of
// these is reported with one error line and never stops the program.
//
// All operations may be called from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/PropertyList.h"

namespace menvara::platform {

class UserDefaults {
public:
    // Defaults kept in `file`; the file is read now (a missing file is an empty
    // domain) and written on change, its folder made when missing.
    explicit UserDefaults(std::filesystem::path file);

    // The program's defaults, made on first use.
    static UserDefaults& Standard();
    // $XDG_CONFIG_HOME/Menvara/Menvara.plist ($HOME/.config when the variable is
    // not set or not absolute); empty when no home folder is known.
    static std::filesystem::path StandardFilePath();

    // Adds the values to the registration domain (replacing earlier ones of the
    // same keys).
    void RegisterDefaults(const PropertyDictionary& values);

    std::optional<PropertyValue> ObjectForKey(const std::string& key) const;
    // Conversions as the platform does them: numbers are true when not 0,
    // strings "YES"/"true"/a non-zero number are true; integers of reals are
    // truncated, of strings their leading number.
    bool BoolForKey(const std::string& key) const;
    int64_t IntegerForKey(const std::string& key) const;
    std::string StringForKey(const std::string& key) const;

    // Stores the value in the persistent domain and writes the file. Answers
    // whether the file was written (the value is kept in memory either way).
    bool SetObject(const std::string& key, PropertyValue value);
    bool RemoveObjectForKey(const std::string& key);

    const std::filesystem::path& FilePath() const { return m_file; }

private:
    bool WriteLocked();
    void ReportOnce(const std::string& text);

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    PropertyDictionary m_registered;
    PropertyDictionary m_persistent;
    bool m_reported = false;
};

}  // namespace menvara::platform
