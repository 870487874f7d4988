#pragma once
// Archives whose tree shows no folder once opened, for the tests of what an export
// of them reports: every item lost behind a whole folder entry, or the archive cut
// short right after one.
#include <cstddef>
#include <string>

namespace menvara::test {

struct FolderlessArchives {
    // Categories.xml, the folder entry "Local/Address Book/", its contacts document
    // (three contacts) and three Inbox messages, with the central directory.
    std::string whole;
    // `whole` with every byte from the contacts document's local header to the
    // central directory zeroed; the directory whole.
    std::string zeroed;
    // `whole` cut right after the folder entry "Local/Address Book/".
    std::string cutAfterFolder;
    size_t contactsHeader = 0;    // where the contacts document's local header begins
    size_t centralDirectory = 0;  // where the central directory begins
    size_t afterInboxFolder = 0;  // where the Inbox's folder entry ends
};

FolderlessArchives BuildFolderlessArchives();

}  // namespace menvara::test
