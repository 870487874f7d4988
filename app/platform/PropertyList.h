#pragma once
// Property lists in the XML form: a top-level dictionary of keys to booleans,
// integers, reals and strings. Arrays and nested dictionaries are not used by
// the program; reading skips them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace menvara::platform {

using PropertyValue = std::variant<bool, int64_t, double, std::string>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

// The top-level dictionary of the file; none (and the reason in *error) when the
// file cannot be read or is not such a property list.
std::optional<PropertyDictionary> ReadPropertyList(const std::filesystem::path& file, std::string* error = nullptr);
std::optional<PropertyDictionary> ParsePropertyList(const std::string& text, std::string* error = nullptr);

// The XML text of the dictionary.
std::string FormatPropertyList(const PropertyDictionary& dictionary);

// Writes the dictionary atomically: into a temporary file beside the target,
// flushed to disk, then renamed over it, so a reader finds the old or the new
// file, never a torn one. The folder must exist. False (and *error) on failure;
// the temporary file is then removed.
bool WritePropertyList(const std::filesystem::path& file, const PropertyDictionary& dictionary,
                       std::string* error = nullptr);

}  // namespace menvara::platform
