/*
 * Turns a flat dictionary of typed values into XML text and back, and moves that text to and from
 * disk. Reading goes from file to text to pugixml tree to dictionary, with ReadValue deciding
 * entry by entry what is kept; writing runs the other way and ends in a rename. Failures come back
 * as an empty optional or false, with the reason stored only if the caller passed a string for it.
 */
#include "app/platform/PropertyList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

namespace menvara::platform {

namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The element's name picks the type; nullopt makes the parser drop that entry and go on. An empty
// element has the text "", so it is a valid string but neither an integer nor a real. Numbers are
// read up to the first character that does not fit: "12abc" gives 12.
std::optional<PropertyValue> ReadValue(const pugi::xml_node& node) {
    const std::string name = node.name();
    const char* text = node.child_value();
    if (name == "true") return PropertyValue(true);
    if (name == "false") return PropertyValue(false);
    if (name == "string") return PropertyValue(std::string(text));
    if (name == "integer") {
        // strtoll leaves errno alone on success, so a stale ERANGE would reject a good number.
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll(text, &end, 10);
        if (end == text || errno == ERANGE) return std::nullopt;
        return PropertyValue(static_cast<int64_t>(value));
    }
    if (name == "real") {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        if (end == text) return std::nullopt;
        return PropertyValue(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<PropertyDictionary> ParsePropertyList(const std::string& text, std::string* error) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        SetError(error, std::string("not a property list: ") + parsed.description());
        return std::nullopt;
    }
    pugi::xml_node dict = document.child("plist").child("dict");
    if (!dict) {
        SetError(error, "not a property list: no top-level dictionary");
        return std::nullopt;
    }
    PropertyDictionary result;
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        // Default parsing drops comments and blank text, so the next sibling is the value element.
        // If it is another key, ReadValue refuses it and the loop continues with that key. A
        // repeated key ends with its last readable value.
        pugi::xml_node value = key.next_sibling();
        if (!value) break;
        if (auto read = ReadValue(value)) result[key.child_value()] = std::move(*read);
    }
    return result;
}

std::optional<PropertyDictionary> ReadPropertyList(const std::filesystem::path& file, std::string* error) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        SetError(error, file.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only ferror, asked before the stream is
    // closed, tells them apart.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        SetError(error, file.string() + ": read error");
        return std::nullopt;
    }
    std::string reason;
    auto result = ParsePropertyList(text, &reason);
    if (!result) SetError(error, file.string() + ": " + reason);
    return result;
}

std::string FormatPropertyList(const PropertyDictionary& dictionary) {
    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    pugi::xml_node dict = plist.append_child("dict");
    for (const auto& [key, value] : dictionary) {
        dict.append_child("key").text().set(key.c_str());
        if (const bool* b = std::get_if<bool>(&value)) {
            dict.append_child(*b ? "true" : "false");
        } else if (const int64_t* i = std::get_if<int64_t>(&value)) {
            dict.append_child("integer").text().set(std::to_string(*i).c_str());
        } else if (const double* d = std::get_if<double>(&value)) {
            char text[64];
            // Seventeen significant digits bring a double back exactly: 0.1 is written as
            // 0.10000000000000001. NaN and the infinities are stored as 0.
            std::snprintf(text, sizeof text, "%.17g", std::isfinite(*d) ? *d : 0.0);
            dict.append_child("real").text().set(text);
        } else {
            dict.append_child("string").text().set(std::get<std::string>(value).c_str());
        }
    }
    std::ostringstream out;
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool WritePropertyList(const std::filesystem::path& file, const PropertyDictionary& dictionary, std::string* error) {
    const std::string text = FormatPropertyList(dictionary);
    std::filesystem::path temporary = file;
    // The process id keeps two processes off the same temporary file. Threads of one process would
    // share the name, so the caller must serialise writes to one target.
    temporary += ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetError(error, temporary.string() + ": " + std::strerror(errno));
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += static_cast<size_t>(n);
    }
    bool ok = written == text.size();
    // Saved here because close and unlink below may overwrite errno.
    int savedErrno = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // close stands first in the condition so that the descriptor is released after a failed write
    // too; its own error counts only if nothing failed earlier.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        SetError(error, file.string() + ": " + std::strerror(savedErrno ? savedErrno : EIO));
    }
    return ok;
}

}  // namespace menvara::platform
