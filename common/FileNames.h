#pragma once
// Safe file names for output files and folders, and unique paths below a folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace DrovaneStringUtilities {

// Turns a user-data name (subject, contact name, folder name) into file-name text:
// transliterated to plain ASCII (other scripts to Latin, accents removed, what remains
// outside ASCII dropped), white space trimmed from both ends, a leading "." protected by
// "_" in front of it, : \ < > | ? " * ~ ' and control characters replaced by "_", "/" by
// U+2215 (division slash), and cut to at most 128 UTF-8 bytes (125 and "..." when cut).
// Never answers "", "." or ".." (such names become "_"), so the result always names a
// new entry inside its folder. Safe to call from several threads.
std::wstring SanitizeFileName(std::wstring_view name);

// folder / name (+ "." + extension when the extension is not empty) when nothing exists
// there, else the first free folder / "name (n)" (+ "." + extension) for n = 1, 2, ...
// Creates nothing. A status query that fails for another reason than a missing entry
// raises std::filesystem::filesystem_error.
std::filesystem::path MakeUniquePath(const std::filesystem::path& folder, std::wstring_view name,
                                     std::wstring_view extension);

// Creates the folder folder / name, or when anything exists there the first free
// folder / "name (n)" for n = 1, 2, ..., and answers it. The name is claimed by the
// creation itself, so exports running at once never share a folder. The parent
// folder must exist; any failure other than an existing name raises
// std::filesystem::filesystem_error.
std::filesystem::path ClaimUniqueFolder(const std::filesystem::path& folder, std::wstring_view name);

// Replaces the last characters of name by the decimal digits of number written as
// letters (0 -> "A" ... 9 -> "J"): ("OUTLOOKEXPORTEDADR00000000", 12) gives
// "OUTLOOKEXPORTEDADR000000BC". Raises std::invalid_argument for a negative number or a
// name shorter than the number's digits.
std::wstring EncodeNumberAsLetterSuffix(std::wstring_view name, int64_t number);

// True when the file at path begins like a mailbox: its first five bytes are "From ",
// or it is empty. False for anything that is not a regular file (directories, devices,
// pipes) and for a file that cannot be opened.
bool IsMboxFile(const std::filesystem::path& path);

}  // namespace DrovaneStringUtilities
