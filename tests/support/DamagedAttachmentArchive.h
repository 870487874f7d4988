#pragma once
// An archive whose attachment entry is damaged part-way, for the tests of what the
// converter and the command line make of it.
#include <filesystem>
#include <string>

namespace menvara::test {

// Writes an archive (deflated entries) with one message in the local Inbox: subject
// "Damaged", message id "small@example.com", two text attachments "report.txt"
// (400 lines) and "after.txt" ("after"). The compressed data of "report.txt" is
// overwritten part-way, so reading it fails in the middle. Answers the damaged
// entry's name.
std::string WriteDamagedAttachmentArchive(const std::filesystem::path& path);

}  // namespace menvara::test
