/*
 * Builds archives in memory for testing how a reader copes with an attachment that itself looks
 * like archive content. InnerZip, ForgedMessageEntry and HeaderLikeBytes each return bytes that
 * can serve as such an attachment, and BuildZipAttachmentArchive puts given bytes on one message
 * among several ordinary ones. It also returns the entry names and the attachment, so a test can
 * compare what was read with what was written. The inner message has its own subject and id, so if
 * it turns up among the results, attachment content was taken for a message of the outer archive.
 */
#include "tests/support/ZipAttachmentArchives.h"

#include <zlib.h>

#include <cstdio>
#include <sstream>

#include "tests/support/OlmBuilder.h"

namespace menvara::test {
namespace {

// Appends the low `bytes` bytes of v, lowest first, and drops higher ones: 0x04034B50 with 4 gives
// 50 4B 03 04. `bytes` must not exceed 8, since a shift by 64 is undefined.
void PutLe(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

OlmMessage InnerMessage() {
    OlmMessage inner;
    inner.subject = std::string(kInnerSubject);
    inner.messageId = std::string(kInnerMessageId);
    inner.from = {"Inner", "inner@example.com"};
    inner.body = "Not a message of the archive\n";
    return inner;
}

}  // namespace

std::string ZippedSubject(int i) { return "Zipped " + std::to_string(i); }
std::string ZippedMessageId(int i) { return "zipped-" + std::to_string(i) + "@example.com"; }
// Forty numbered lines that also name the message, so swapped or truncated attachments show up.
// For a one-digit i the text is 1350 bytes: 10 lines of 33 and 30 of 34.
std::string ZippedTextAttachment(int i) {
    std::string text;
    for (int k = 0; k < 40; ++k) text += "line " + std::to_string(k) + " of the notes of message " + std::to_string(i) + "\n";
    return text;
}

std::string InnerZip(InnerZipKind kind) {
    ZipEntryOptions stored;
    stored.sizes = ZipSizes::Plain32;
    stored.flags = 0;
    // Copied after sizes and flags are set, so the two option sets differ only in the method.
    ZipEntryOptions deflated = stored;
    deflated.method = ZipMethod::Deflated;
    const ZipFinishOptions finish{.centralDirectory = true, .zip64End = false};
    switch (kind) {
    case InnerZipKind::Plain:
        return BuildZip(
            [&](ZipWriter& w) {
                w.AddFolder("notes/", stored);
                w.AddFile("notes/readme.txt", "Read me first.\n", stored);
                w.AddFile("notes/figures.csv", "year,amount\n2023,12\n2024,17\n", stored);
                w.AddFile("summary.txt", std::string(300, 's') + "\n", stored);
            },
            finish);
    case InnerZipKind::Office:
        return BuildZip(
            [&](ZipWriter& w) {
                w.AddFile("[Content_Types].xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                          "package/2006/content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                          "</Types>",
                          deflated);
                w.AddFile("_rels/.rels",
                          "<?xml version=\"1.0\"?><Relationships><Relationship Id=\"rId1\" "
                          "Target=\"word/document.xml\"/></Relationships>",
                          deflated);
                w.AddFile("word/document.xml",
                          "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>Quarterly report</w:t></w:r>"
                          "</w:p></w:body></w:document>",
                          deflated);
                w.AddFile("word/styles.xml", "<?xml version=\"1.0\"?><w:styles/>", stored);
                w.AddFile("docProps/core.xml", "<?xml version=\"1.0\"?><cp:coreProperties/>", deflated);
            },
            finish);
    // A complete mail archive as the attachment, with its own Inbox under the same folder path as
    // the outer one.
    case InnerZipKind::MailedOlm: {
        std::ostringstream out;
        OlmBuilder b(out);
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", InnerMessage());
        b.Finish();
        return std::move(out).str();
    }
    // An ordinary zip with a message entry at an archive-style path. Its fields repeat those of
    // InnerMessage, so change both together.
    case InnerZipKind::Message: {
        OlmMessage inner;
        inner.subject = std::string(kInnerSubject);
        inner.messageId = std::string(kInnerMessageId);
        inner.from = {"Inner", "inner@example.com"};
        inner.body = "Not a message of the archive\n";
        const std::string folder = std::string(kOlmLocalMessages) + "/Inbox";
        return BuildZip(
            [&](ZipWriter& w) {
                w.AddFile(folder + "/message_09999.xml", OlmBuilder::MessageXml(inner, {}), stored);
                w.AddFile("readme.txt", "An archived message.\n", stored);
            },
            finish);
    }
    }
    // Reached only for a value that is none of the enumerators.
    return {};
}

// A message entry with no central directory to list it, so only a reader that scans for local
// headers can find it.
std::string ForgedMessageEntry() {
    ZipEntryOptions stored;
    stored.sizes = ZipSizes::Plain32;
    stored.flags = 0;
    return BuildZip(
        [&](ZipWriter& w) {
            w.AddFile(std::string(kOlmLocalMessages) + "/Inbox/message_09999.xml", OlmBuilder::MessageXml(InnerMessage(), {}),
                      stored);
        },
        {.centralDirectory = false});
}

// Fills `size` bytes with back-to-back stored entries of 64 bytes each: a 30-byte header, a
// 14-byte name and 20 bytes of data. Size 0 gives an empty string.
std::string HeaderLikeBytes(size_t size) {
    std::string out;
    out.reserve(size + 64);
    uint32_t n = 0;
    while (out.size() < size) {
        char name[16];
        // The 14 characters and the terminator fit in 16 bytes. The length is repeated as the name
        // length below, so change both together.
        std::snprintf(name, sizeof name, "h/%08X.xml", n++);  // 14 bytes
        // n has already advanced here, so entry 0 holds twenty 'b's.
        const std::string data(20, static_cast<char>('a' + n % 26));
        // A real checksum of the data, so the header stays consistent with what follows it.
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        PutLe(out, 0x04034B50, 4);
        PutLe(out, 20, 2);  // version
        PutLe(out, 0, 2);   // flags
        PutLe(out, 0, 2);   // stored
        PutLe(out, 0, 4);   // time and date
        PutLe(out, crc, 4);
        PutLe(out, data.size(), 4);
        PutLe(out, data.size(), 4);
        PutLe(out, 14, 2);
        PutLe(out, 0, 2);
        out += name;
        out += data;
    }
    // Cuts the last entry wherever the size falls: 100 keeps one whole entry, then a header and 6
    // characters of the next name.
    out.resize(size);
    return out;
}

ZipAttachmentArchive BuildZipAttachmentArchive(std::string_view attachment, std::string_view fileName,
                                               bool centralDirectory, const ZipEntryOptions& entry) {
    ZipAttachmentArchive a;
    a.attachment = std::string(attachment);
    std::ostringstream out;
    OlmBuilderOptions options;
    options.entry = entry;
    OlmBuilder b(out, options);
    const std::string folder = std::string(kOlmLocalMessages) + "/Inbox";
    const std::string attachments = folder + "/" + std::string(kOlmAttachmentsFolder) + "/";
    for (int i = 0; i < kZippedMessages; ++i) {
        OlmMessage m;
        m.subject = ZippedSubject(i);
        m.messageId = ZippedMessageId(i);
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body of zipped message " + std::to_string(i) + "\n";
        if (i == kZippedCarrier) {
            m.attachments.push_back({std::string(fileName), "application/zip", "", a.attachment});
            // The name is composed here, not reported by the builder, so it must follow the
            // builder's naming: message id, then _0000 for the first attachment.
            a.attachmentEntry = attachments + m.messageId + "_0000";
        } else if (i == 4 || i == 6) {
            m.attachments.push_back({"notes" + std::to_string(i) + ".txt", "text/plain", "", ZippedTextAttachment(i)});
            a.otherAttachmentEntries.push_back(attachments + m.messageId + "_0000");
        }
        // Added in loop order, so messageEntries[i] belongs to message i.
        a.messageEntries.push_back(b.AddMessage(folder, m));
    }
    // Must come before the bytes are taken from the stream, or the archive's ending would be
    // missing from them.
    b.Finish({.centralDirectory = centralDirectory});
    a.bytes = std::move(out).str();
    return a;
}

}  // namespace menvara::test
