#pragma once
// What exported mailboxes hold, as Python's mailbox and email modules read them
// (tests/support/mbox_digest.py), for tests that check output byte for byte.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The sorted digest lines of every .mbox file below root: "M<TAB>subject" per
// message, "A<TAB>subject<TAB>file name<TAB>SHA-256" per attachment. `scratch` is
// a folder for the reader's output. Throws std::runtime_error when a mailbox does
// not parse.
std::vector<std::string> MailboxDigest(const std::filesystem::path& root, const std::filesystem::path& scratch);

}  // namespace menvara::test
