#pragma once
// Archives whose stored attachments hold ZIP structures of their own: the .zip,
// .docx or .xlsx files people attach begin with a local header and end with a
// central directory and an end record, and some of them hold a message
// document under the very path an archive's own messages have. For the tests
// of the walk by local headers, the fuzz seeds and the benchmarks.
#include "tests/support/ZipWriter.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

enum class InnerZipKind {
    Plain,    // a folder and three stored text files
    Office,   // [Content_Types].xml, _rels/.rels, word/document.xml, ... deflated
    Message,  // a message document at an archive's own mail path, stored
    // An .olm archive someone mailed, as OlmBuilder writes it (Zip64 fields and
    // end records): the message document and its folder entries.
    MailedOlm,
};

// The subject and Message-ID of the message document an InnerZipKind::Message
// archive holds: none of it may ever be exported.
inline constexpr std::string_view kInnerSubject = "Inner message";
inline constexpr std::string_view kInnerMessageId = "inner-message@example.com";

// A whole .zip file of the kind (its offsets count from its own first byte).
std::string InnerZip(InnerZipKind kind);

// Bytes that read as a run of local headers, each a whole stored entry whose
// data matches its CRC-32 (64 bytes apiece, named "h/NNNNNNNN.xml"): what a
// stored archive of many small files is made of. `size` bytes, cut part-way
// through the last one.
std::string HeaderLikeBytes(size_t size);

// The local header and stored data of one whole message document (kInnerSubject,
// kInnerMessageId) at an archive's own mail path, its data matching its CRC-32,
// with no directory after it: what a forged entry inside other data looks like.
std::string ForgedMessageEntry();

struct ZipAttachmentArchive {
    std::string bytes;
    std::string attachment;                   // the attachment's bytes
    std::string attachmentEntry;              // the entry that holds them
    std::vector<std::string> messageEntries;  // the message documents, in order
    std::vector<std::string> otherAttachmentEntries;  // every other attachment entry
};

// Messages "Zipped 0" .. "Zipped 7" (Message-ID "zipped-N@example.com") in the
// local Inbox, each written as OlmBuilder writes it; message 2 has `attachment`
// as its file `fileName`, messages 4 and 6 a small text file each. Every entry
// stored with `entry`'s options.
inline constexpr int kZippedMessages = 8;
inline constexpr int kZippedCarrier = 2;
ZipAttachmentArchive BuildZipAttachmentArchive(std::string_view attachment, std::string_view fileName,
                                               bool centralDirectory, const ZipEntryOptions& entry = {});
std::string ZippedSubject(int i);
std::string ZippedMessageId(int i);
// The small text file of message i (4 or 6).
std::string ZippedTextAttachment(int i);

}  // namespace menvara::test
