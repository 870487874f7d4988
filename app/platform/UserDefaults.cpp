/*
 * Keeps settings in two in-memory dictionaries, of which the stored one mirrors a property list
 * file. The file is read once, in the constructor; afterwards lookups use memory only, and a
 * change rewrites the whole file while the mutex is held. The typed getters all go through
 * ObjectForKey and convert the copy it returns, so they need no lock of their own.
 */
#include "app/platform/UserDefaults.h"

#include <cstdlib>
#include <system_error>

#include "common/AsciiCase.h"
#include "common/Bundle.h"
#include "common/DiagnosticStream.h"

namespace menvara::platform {

// Takes no lock, as no other thread can know the object yet. An empty path leaves m_file empty,
// which later makes WriteLocked answer false without touching the disk.
UserDefaults::UserDefaults(std::filesystem::path file) : m_file(std::move(file)) {
    if (m_file.empty()) {
        ReportOnce("no folder for the user's defaults; they are kept in memory");
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec)) return;
    std::string error;
    if (auto read = ReadPropertyList(m_file, &error)) {
        m_persistent = std::move(*read);
    } else {
        ReportOnce("cannot read the user's defaults, using the built-in values: " + error);
    }
}

UserDefaults& UserDefaults::Standard() {
    // Never deleted, so code that runs during static destruction can still use it.
    static UserDefaults* standard = new UserDefaults(StandardFilePath());  // used until exit
    return *standard;
}

std::filesystem::path UserDefaults::StandardFilePath() {
    const std::string config = GetUserDirectory(1);
    if (config.empty()) return {};
    return std::filesystem::path(config) / "Menvara" / "Menvara.plist";
}

void UserDefaults::RegisterDefaults(const PropertyDictionary& values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, value] : values) m_registered[key] = value;
}

std::optional<PropertyValue> UserDefaults::ObjectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stored value wins even when it is false, 0 or "": with 5 registered and 0 stored, the
    // answer is 0.
    if (auto it = m_persistent.find(key); it != m_persistent.end()) return it->second;
    if (auto it = m_registered.find(key); it != m_registered.end()) return it->second;
    return std::nullopt;
}

bool UserDefaults::BoolForKey(const std::string& key) const {
    auto value = ObjectForKey(key);
    if (!value) return false;
    if (const bool* b = std::get_if<bool>(&*value)) return *b;
    if (const int64_t* i = std::get_if<int64_t>(&*value)) return *i != 0;
    if (const double* d = std::get_if<double>(&*value)) return *d != 0.0;
    const std::string& s = std::get<std::string>(*value);
    // Other strings count by their leading integer: "2x" is true, while "no" and "0.5" both read
    // as 0 and are false.
    return DrovaneStringUtilities::EqualsNoCase(s, "YES") || DrovaneStringUtilities::EqualsNoCase(s, "true") ||
           std::strtoll(s.c_str(), nullptr, 10) != 0;
}

int64_t UserDefaults::IntegerForKey(const std::string& key) const {
    auto value = ObjectForKey(key);
    if (!value) return 0;
    if (const bool* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
    if (const int64_t* i = std::get_if<int64_t>(&*value)) return *i;
    if (const double* d = std::get_if<double>(&*value)) {
        // Casting a double outside the int64_t range is undefined, so the limits lie just inside
        // it. The negated form also catches NaN, which fails both comparisons. -2.7 passes and
        // becomes -2.
        if (!(*d > -9.2e18 && *d < 9.2e18)) return 0;
        return static_cast<int64_t>(*d);
    }
    return std::strtoll(std::get<std::string>(*value).c_str(), nullptr, 10);
}

std::string UserDefaults::StringForKey(const std::string& key) const {
    auto value = ObjectForKey(key);
    if (!value) return {};
    if (const std::string* s = std::get_if<std::string>(&*value)) return *s;
    if (const bool* b = std::get_if<bool>(&*value)) return *b ? "1" : "0";
    if (const int64_t* i = std::get_if<int64_t>(&*value)) return std::to_string(*i);
    char text[64];
    // Six significant digits: 0.1234567 reads as "0.123457".
    std::snprintf(text, sizeof text, "%g", std::get<double>(*value));
    return text;
}

bool UserDefaults::SetObject(const std::string& key, PropertyValue value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored before writing, so a value whose write failed stays in memory and goes to disk with
    // the next successful write.
    m_persistent[key] = std::move(value);
    return WriteLocked();
}

bool UserDefaults::RemoveObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing stored under the key the file is left alone and the answer is true. After a
    // removal a registered value of the same key shows through again.
    if (m_persistent.erase(key) == 0) return true;
    return WriteLocked();
}

// The caller must hold m_mutex; locking it here again would deadlock. Holding it also keeps two
// threads from writing the same temporary file at once.
bool UserDefaults::WriteLocked() {
    if (m_file.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    if (ec) {
        ReportOnce("cannot make the folder of the user's defaults, they are kept in memory: " +
                   m_file.parent_path().string() + ": " + ec.message());
        return false;
    }
    std::string error;
    if (!WritePropertyList(m_file, m_persistent, &error)) {
        ReportOnce("cannot save the user's defaults, they are kept in memory: " + error);
        return false;
    }
    return true;
}

void UserDefaults::ReportOnce(const std::string& text) {
    // A plain bool is enough: callers hold the mutex or are the constructor.
    if (m_reported) return;
    m_reported = true;
    DV_ERROR("%s\n", text.c_str());
}

}  // namespace menvara::platform
