#pragma once
// Builds .olm archives in the form Outlook for Mac writes them, for tests,
// benchmarks and fuzz seeds.
//
// Item documents have no XML declaration and no namespaces; every element carries
// xml:space="preserve", the top-level list carries elementCount, booleans are
// written 1E0 / 0E0 and times as UTC without a zone ("2011-06-21T23:48:10").
// A mail folder holds message_NNNNN.xml documents; each message's attachment files
// sit in the sibling folder com.microsoft.__Attachments, named <message id>_NNNN,
// and are written right before the message that lists them.
#include "tests/support/ZipWriter.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

// Folder of the local ("On My Computer") mail folders.
inline constexpr std::string_view kOlmLocalMessages = "Local/com.microsoft.__Messages";
inline constexpr std::string_view kOlmAttachmentsFolder = "com.microsoft.__Attachments";

struct OlmAddress {
    std::string name;
    std::string address;
};

struct OlmAttachment {
    std::string name;                                     // file name shown to the user
    std::string contentType = "application/octet-stream";
    std::string contentId;                                // empty: no content id
    std::string data;
    bool omitSize = false;   // the record carries no size attribute
    bool omitEntry = false;  // the record names an entry the archive does not hold
};

struct OlmMessage {
    std::string subject;
    std::string messageId;  // empty: one is made up from the folder and number
    OlmAddress from;
    std::vector<OlmAddress> to;
    std::vector<OlmAddress> cc;
    std::vector<OlmAddress> replyTo;
    std::string sentTime = "2011-06-21T23:48:10";      // UTC, no zone
    std::string receivedTime = "2011-06-21T23:48:12";  // UTC, no zone
    std::string body;      // plain text; used as the copy body when htmlBody is empty
    std::string htmlBody;  // HTML body; sets the has-HTML flag
    std::string source;    // raw MIME source; empty: none
    bool isRead = true;
    bool isOutgoing = false;
    int priority = 3;
    std::vector<OlmAttachment> attachments;
};

// Pieces of the document form, for builders of further item types.
namespace olmxml {
// Escapes &, <, > and " for element text and attribute values.
std::string Escape(std::string_view text);
// "1E0" / "0E0".
std::string Bool(bool value);
// A count in the exponent form the archives use: 2476 -> "2.476E3", 0 -> "0E0".
std::string Number(uint64_t value);
// <tag xml:space="preserve">escaped text</tag>
std::string Element(std::string_view tag, std::string_view text);
// <tag xml:space="preserve">inner</tag>, inner already XML.
std::string ElementXml(std::string_view tag, std::string_view innerXml);
// <emailAddress .../> list element with the given addresses, or "" when empty.
std::string AddressList(std::string_view tag, const std::vector<OlmAddress>& addresses);
}  // namespace olmxml

struct OlmBuilderOptions {
    // Write folder entries ("<folder>/", "<folder>/com.microsoft.__Attachments/")
    // the first time a mail folder receives a message.
    bool folderEntries = true;
    ZipEntryOptions entry;  // how every entry is written
};

class OlmBuilder {
public:
    explicit OlmBuilder(std::ostream& out, OlmBuilderOptions options = {});

    // A folder entry (size 0, "/" appended when missing).
    void AddFolderEntry(std::string_view path);
    // Any file entry, e.g. Categories.xml or a contacts or calendar document.
    void AddDocument(std::string_view name, std::string_view content);
    // A message document in the mail folder (a full archive path such as
    // "Local/com.microsoft.__Messages/Inbox"), preceded by its attachment files.
    // Answers the entry name of the message document.
    std::string AddMessage(std::string_view folder, const OlmMessage& message);
    // Ends the archive.
    void Finish(const ZipFinishOptions& options = {});

    ZipWriter& Writer() { return m_writer; }

    // The message document as the archive holds it.
    static std::string MessageXml(const OlmMessage& message, const std::vector<std::string>& attachmentUrls);

private:
    ZipWriter m_writer;
    OlmBuilderOptions m_options;
    std::map<std::string, unsigned, std::less<>> m_nextMessage;  // per folder
    unsigned m_madeUpIds = 0;
};

// A Categories.xml document with a few categories.
std::string OlmCategoriesXml();

}  // namespace menvara::test

namespace menvara::test {

// Fills the builder with a small but realistic archive: Categories.xml, account
// folder entries and nested local mail folders (Inbox, Inbox/Projects,
// Inbox/Projects/2024, Sent Items) with plain and HTML messages, some of them with
// attachments. Does not call Finish.
void AddSampleContent(OlmBuilder& builder);

}  // namespace menvara::test
