#include "common/FileNames.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/StringUtilities.h"
#include "common/TextHelpers.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace DrovaneStringUtilities {

namespace {

constexpr size_t kMaxNameBytes = 128;
constexpr size_t kCutNameBytes = 125;
// Characters of a name read at most.
constexpr size_t kLongestNameRead = 4096;

// The process-wide transliterator. ICU transliterators are not safe for concurrent use,
// so every use holds the mutex.
struct FileNameTransliterator {
    std::once_flag created;
    std::unique_ptr<icu::Transliterator> instance;  // null when ICU could not build it
    std::mutex use;
};

FileNameTransliterator& SharedTransliterator() {
    static FileNameTransliterator t;
    std::call_once(t.created, [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> tr(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8(
                "Any-Latin; Latin-ASCII; NFD; [:Nonspacing Mark:] Remove; NFC; [:^Ascii:] Remove;"),
            UTRANS_FORWARD, status));
        if (U_SUCCESS(status)) t.instance = std::move(tr);
    });
    return t;
}

std::wstring TransliterateToAscii(std::wstring_view name) {
    // Plain ASCII passes the chain unchanged; most names are, and the chain is slow.
    if (std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= 0 && c < 0x80; }))
        return std::wstring(name);
    FileNameTransliterator& t = SharedTransliterator();
    if (!t.instance) {
        // Without ICU's transliteration data, keep what is already plain ASCII.
        std::wstring out;
        for (wchar_t c : name)
            if (c >= 0 && c < 0x80) out.push_back(c);
        return out;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(name.data()), static_cast<int32_t>(name.size()));
    {
        std::lock_guard<std::mutex> lock(t.use);
        t.instance->transliterate(text);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return UTF8ToWString(utf8);
}

size_t Utf8Length(wchar_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

}  // namespace

std::wstring SanitizeFileName(std::wstring_view name) {
    // Only the start of a long name can reach the file name, and transliterating a
    // text of megabytes takes minutes: the rest is not looked at, and the name is cut.
    const bool longer = name.size() > kLongestNameRead;
    std::wstring text = TransliterateToAscii(name.substr(0, kLongestNameRead));

    // Trim first: a name such as " .hidden" must still get its leading dot protected.
    text = std::wstring(TrimSpace(text));

    if (!text.empty() && text[0] == L'.') text.insert(text.begin(), L'_');

    size_t bytes = 0;
    for (wchar_t& c : text) {
        switch (c) {
            case L':':
            case L'\\':
            case L'<':
            case L'>':
            case L'|':
            case L'?':
            case L'"':
            case L'*':
            case L'~':
            case L'\'':
                c = L'_';
                break;
            case L'/':
                c = L'\u2215';
                break;
            default:
                if (c < 0x20 || c == 0x7F) c = L'_';
                break;
        }
        bytes += Utf8Length(c);
    }

    // Cut by UTF-8 bytes: the division slash takes three bytes, and the name must stay
    // well inside the file system's 255-byte limit once " (n)" and an extension follow.
    if (bytes > kMaxNameBytes || longer) {
        size_t kept = 0, keptBytes = 0;
        while (kept < text.size() && keptBytes + Utf8Length(text[kept]) <= kCutNameBytes)
            keptBytes += Utf8Length(text[kept++]);
        text.resize(kept);
        if (text.empty()) text = L"_";  // "..." alone would be a hidden name
        text += L"...";
    }

    if (text.empty()) text = L"_";
    return text;
}

std::filesystem::path MakeUniquePath(const std::filesystem::path& folder, std::wstring_view name,
                                     std::wstring_view extension) {
    const std::string base = WStringToUTF8(name);
    std::string suffix;
    if (!extension.empty()) suffix.append(".").append(WStringToUTF8(extension));

    auto isFree = [](const std::filesystem::path& candidate) {
        std::error_code ec;
        // symlink_status: a dangling link is an existing entry and must not be reused.
        const auto st = std::filesystem::symlink_status(candidate, ec);
        if (ec && st.type() != std::filesystem::file_type::not_found)
            throw std::filesystem::filesystem_error("MakeUniquePath", candidate, ec);
        return st.type() == std::filesystem::file_type::not_found;
    };

    std::filesystem::path candidate = folder / (base + suffix);
    for (uint64_t n = 1; !isFree(candidate); ++n)
        candidate = folder / (base + " (" + std::to_string(n) + ")" + suffix);
    return candidate;
}

std::filesystem::path ClaimUniqueFolder(const std::filesystem::path& folder, std::wstring_view name) {
    const std::string base = WStringToUTF8(name);
    std::filesystem::path candidate = folder / base;
    for (uint64_t n = 1;; ++n) {
        // mkdir fails when anything exists under the name, so of two processes
        // asking at once only one gets a name; the other tries the next number.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) {
            throw std::filesystem::filesystem_error("ClaimUniqueFolder", candidate,
                                                    std::error_code(errno, std::generic_category()));
        }
        candidate = folder / (base + " (" + std::to_string(n) + ")");
    }
}

std::wstring EncodeNumberAsLetterSuffix(std::wstring_view name, int64_t number) {
    if (number < 0) throw std::invalid_argument("EncodeNumberAsLetterSuffix : negative number.");
    const std::string digits = std::to_string(number);
    if (digits.size() > name.size())
        throw std::invalid_argument("EncodeNumberAsLetterSuffix : name shorter than the number.");
    std::wstring out(name);
    const size_t start = out.size() - digits.size();
    for (size_t i = 0; i < digits.size(); ++i) out[start + i] = static_cast<wchar_t>(digits[i] + 17);
    return out;
}

bool IsMboxFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    char head[256];
    file.read(head, sizeof head);
    const std::streamsize got = file.gcount();
    if (got == 0) return true;
    return got >= 5 && std::memcmp(head, "From ", 5) == 0;
}

}  // namespace DrovaneStringUtilities
