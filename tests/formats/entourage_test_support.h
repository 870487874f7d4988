#pragma once
// Checks shared by the Entourage package tests of the format stores and of the
// sample exports.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/Bundle.h"
#include "tests/formats/mail_store_test_support.h"

namespace mailtest {

// How often what stands in text.
inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// True when the HFS type and the creator code OPIM were asked for the file.
inline bool RequestedFor(const std::filesystem::path& path, uint32_t type) {
    for (const auto& r : RecordedTypeAndCreatorRequests())
        if (r.path == path.string() && r.type == type && r.creator == kHFSCreatorOPIM) return true;
    return false;
}

// Every file below a folder with its bytes, by relative path.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(entry.path(), root).string();
        files[rel] = entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<dir>");
    }
    return files;
}

// Prints each plist given, one line of sorted key=value pairs per file.
inline const char* kPlistReader = R"PY(
import plistlib, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        d = plistlib.load(f)
    print(';'.join('%s=%r' % kv for kv in sorted(d.items())))
)PY";

}  // namespace mailtest
