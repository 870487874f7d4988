/*
 * Turns message structs into XML documents and writes them, with their attachments, as entries of
 * a zip archive. AddMessage is the main path: it picks the next number in the folder, writes the
 * attachment entries, then passes their names to MessageXml and writes the document that refers to
 * them. The olmxml helpers do the escaping and tagging for it. The per-folder counters and the
 * made-up id counter live in the builder, so one builder serves one archive, and Finish has to
 * come last. AddSampleContent drives the same calls with fixed data.
 */
#include "tests/support/OlmBuilder.h"

#include <cstdio>

namespace menvara::test {

namespace olmxml {

// Looks at each character once, so text that is already escaped is escaped again: "&lt;" becomes
// "&amp;lt;". Callers must pass raw text. The apostrophe is left alone, so attribute values have
// to stand in double quotes.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

std::string Bool(bool value) { return value ? "1E0" : "0E0"; }

std::string Number(uint64_t value) {
    if (value == 0) return "0E0";
    std::string digits = std::to_string(value);
    // Taken before the zeros are trimmed, because trimming shortens the digits but must not change
    // the magnitude: 70000 has exponent 4, is cut to "7" and gives "7E4".
    const size_t exponent = digits.size() - 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out(1, digits[0]);
    // A single digit gets no decimal point; 2476 keeps four digits and becomes "2.476E3".
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    return out + "E" + std::to_string(exponent);
}

std::string Element(std::string_view tag, std::string_view text) { return ElementXml(tag, Escape(text)); }

std::string ElementXml(std::string_view tag, std::string_view innerXml) {
    std::string out;
    // The fixed markup around the two tags and the inner text takes 26 characters, so 32 is enough
    // to avoid a second allocation.
    out.reserve(2 * tag.size() + innerXml.size() + 32);
    out.append("<").append(tag).append(" xml:space=\"preserve\">");
    out.append(innerXml);
    out.append("</").append(tag).append(">");
    return out;
}

std::string AddressList(std::string_view tag, const std::vector<OlmAddress>& addresses) {
    // An empty list yields no element at all rather than an empty one, so callers can append the
    // result without a check.
    if (addresses.empty()) return {};
    std::string inner;
    for (const OlmAddress& a : addresses) {
        // An address without a name shows the address in the name attribute too.
        inner += "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"" + Escape(a.address) +
                 "\" OPFContactEmailAddressName=\"" + Escape(a.name.empty() ? a.address : a.name) +
                 "\" OPFContactEmailAddressType=\"0\"></emailAddress>";
    }
    return ElementXml(tag, inner);
}

}  // namespace olmxml

namespace {

// Takes what follows the last dot: "report.txt" gives "txt" and "a.tar.gz" gives "gz". A name with
// no dot, or with the dot at its end, gives an empty string.
std::string Extension(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == fileName.size()) return {};
    return std::string(fileName.substr(dot + 1));
}

// Makes "X/Inbox" and "X/Inbox/" the same key, so both spellings share one message counter and no
// entry name gets a double slash.
std::string TrimSlash(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

}  // namespace

OlmBuilder::OlmBuilder(std::ostream& out, OlmBuilderOptions options) : m_writer(out), m_options(options) {}

void OlmBuilder::AddFolderEntry(std::string_view path) { m_writer.AddFolder(path, m_options.entry); }

void OlmBuilder::AddDocument(std::string_view name, std::string_view content) {
    m_writer.AddFile(name, content, m_options.entry);
}

std::string OlmBuilder::AddMessage(std::string_view folderPath, const OlmMessage& message) {
    const std::string folder = TrimSlash(folderPath);
    auto counter = m_nextMessage.find(folder);
    // A missing counter marks the first message of a folder, so the folder entries are written
    // once. Parents get none here: a message in "Inbox/Projects" adds no entry for "Inbox". An
    // entry the caller already added by hand is not noticed and would be written again.
    if (counter == m_nextMessage.end()) {
        counter = m_nextMessage.emplace(folder, 0u).first;
        if (m_options.folderEntries) {
            AddFolderEntry(folder + "/");
            AddFolderEntry(folder + "/" + std::string(kOlmAttachmentsFolder) + "/");
        }
    }
    const unsigned number = counter->second++;

    char numbered[48];
    // The width of 5 is a minimum; number 100000 simply gives a longer name, which still fits the
    // buffer.
    std::snprintf(numbered, sizeof numbered, "message_%05u.xml", number);
    const std::string documentName = folder + "/" + numbered;

    // The caller's message is const, so it is copied only when an id has to be filled in. The copy
    // is declared out here because item may point to it until the end of the method.
    OlmMessage copy;
    const OlmMessage* item = &message;
    if (message.messageId.empty()) {
        copy = message;
        // The counter belongs to the builder and not to the folder, so the made-up ids MSG-1,
        // MSG-2 and so on differ across folders. Attachment names are built from the id, which is
        // why it must be set before the loop below.
        copy.messageId = "MSG-" + std::to_string(++m_madeUpIds) + "@menvara.test";
        item = &copy;
    }

    std::vector<std::string> urls;
    for (size_t i = 0; i < item->attachments.size(); ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%04zu", i);
        std::string url = folder + "/" + std::string(kOlmAttachmentsFolder) + "/" + item->messageId + suffix;
        // With omitEntry the data is skipped but the URL is still recorded. That leaves the
        // message pointing to an absent entry and keeps the URLs in step with the attachment
        // indexes.
        if (!item->attachments[i].omitEntry) m_writer.AddFile(url, item->attachments[i].data, m_options.entry);
        urls.push_back(std::move(url));
    }
    m_writer.AddFile(documentName, MessageXml(*item, urls), m_options.entry);
    return documentName;
}

void OlmBuilder::Finish(const ZipFinishOptions& options) { m_writer.Finish(options); }

// Writes the children in ascending order of their names, so a new element belongs at its sorted
// place. attachmentUrls runs parallel to m.attachments: URL i belongs to attachment i.
std::string OlmBuilder::MessageXml(const OlmMessage& m, const std::vector<std::string>& attachmentUrls) {
    using namespace olmxml;
    const bool hasHtml = !m.htmlBody.empty();
    std::string x;
    // The HTML body counts twice because it is written to two elements; the fixed 1024 is for the
    // markup.
    x.reserve(1024 + m.body.size() + 2 * m.htmlBody.size() + m.source.size());
    x += "<emails xml:space=\"preserve\" elementCount=\"1\"><email xml:space=\"preserve\">";
    if (!m.attachments.empty()) {
        std::string list;
        for (size_t i = 0; i < m.attachments.size(); ++i) {
            const OlmAttachment& a = m.attachments[i];
            list += "<messageAttachment xml:space=\"preserve\" OPFAttachmentContentExtension=\"" +
                    Escape(Extension(a.name)) + "\"";
            // The size comes from the data even when the entry itself is left out of the archive.
            if (!a.omitSize) list += " OPFAttachmentContentFileSize=\"" + Number(a.data.size()) + "\"";
            if (!a.contentId.empty()) list += " OPFAttachmentContentID=\"" + Escape(a.contentId) + "\"";
            // An attachment beyond the end of attachmentUrls gets an empty URL, so the method can
            // be called with fewer URLs than attachments.
            list += " OPFAttachmentContentType=\"" + Escape(a.contentType) + "\" OPFAttachmentName=\"" +
                    Escape(a.name) + "\" OPFAttachmentURL=\"" + Escape(i < attachmentUrls.size() ? attachmentUrls[i] : "") +
                    "\"></messageAttachment>";
        }
        x += ElementXml("OPFMessageCopyAttachmentList", list);
    }
    // When there is an HTML body it takes the place of the plain one here, and m.body is then not
    // written anywhere.
    x += Element("OPFMessageCopyBody", hasHtml ? m.htmlBody : m.body);
    x += AddressList("OPFMessageCopyCCAddresses", m.cc);
    // The test is needed because a list holding one blank address is not empty, and AddressList
    // would write an entry for it. A sender with a name but no address is left out as well.
    if (!m.from.address.empty()) x += AddressList("OPFMessageCopyFromAddresses", {m.from});
    x += Element("OPFMessageCopyGetFlagStatus", "0");
    if (hasHtml) x += Element("OPFMessageCopyHTMLBody", m.htmlBody);
    x += Element("OPFMessageCopyMessageID", m.messageId);
    // There is no separate modification time in the struct; the received time stands for both.
    x += Element("OPFMessageCopyModDate", m.receivedTime);
    x += Element("OPFMessageCopyReceivedTime", m.receivedTime);
    x += AddressList("OPFMessageCopyReplyToAddresses", m.replyTo);
    if (!m.from.address.empty()) x += AddressList("OPFMessageCopySenderAddress", {m.from});
    x += Element("OPFMessageCopySentTime", m.sentTime);
    if (!m.source.empty()) x += Element("OPFMessageCopySource", m.source);
    x += Element("OPFMessageCopySubject", m.subject);
    x += Element("OPFMessageCopyThreadTopic", m.subject);
    x += AddressList("OPFMessageCopyToAddresses", m.to);
    x += Element("OPFMessageGetCalendarAcceptStatus", "0");
    x += Element("OPFMessageGetHasHTML", Bool(hasHtml));
    // Rich text has no field of its own and follows the HTML flag.
    x += Element("OPFMessageGetHasRichText", Bool(hasHtml));
    x += Element("OPFMessageGetIsRead", Bool(m.isRead));
    x += Element("OPFMessageGetOverrideEncoding", Bool(false));
    x += Element("OPFMessageGetPriority", std::to_string(m.priority));
    x += Element("OPFMessageGetSendReadReceipt", "-1");
    x += Element("OPFMessageGetWasSent", Bool(m.isOutgoing));
    x += Element("OPFMessageIsCalendarMessage", "0");
    x += Element("OPFMessageIsOutgoing", Bool(m.isOutgoing));
    x += Element("OPFMessageIsOutgoingMeetingResponse", "0");
    x += "</email></emails>";
    return x;
}

std::string OlmCategoriesXml() {
    struct Category {
        const char* name;
        const char* color;
    };
    static const Category categories[] = {
        {"Family", "r:0.63 g:0.26 b:0.80"},
        {"Holiday", "r:0.89 g:0.15 b:0.15"},
        {"Personal", "r:0.26 g:0.60 b:0.00"},
        {"Work", "r:0.15 g:0.45 b:0.85"},
    };
    // The count comes from the table, so adding a row keeps elementCount right.
    std::string x = "<categories elementCount=\"" + std::to_string(std::size(categories)) + "\">";
    for (const Category& c : categories) {
        x += "<category xml:space=\"preserve\" OPFCategoryCopyBackgroundColor=\"" + std::string(c.color) +
             "\" OPFCategoryCopyName=\"" + olmxml::Escape(c.name) + "\"></category>";
    }
    return x + "</categories>";
}

}  // namespace menvara::test

namespace menvara::test {

namespace {

// A 1x1 transparent PNG.
const unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
    0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
    0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
    0x42, 0x60, 0x82};

// Deterministic binary content of the given size.
std::string PseudoRandomBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // Arithmetic wraps at 32 bits. The added 1 keeps seed 0 from giving a state of zero, which the
    // shifts below could never leave, so that every byte would be zero.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each 32-bit state is used. The same size and seed give the same
        // bytes on every run, so output made from them can be compared.
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

}  // namespace

void AddSampleContent(OlmBuilder& b) {
    const std::string local(kOlmLocalMessages);
    const OlmAddress alice{"Alice Example", "alice@example.com"};
    const OlmAddress bob{"Bob Müller", "bob@example.org"};
    const OlmAddress carol{"Carol \"CJ\" Jones", "carol@example.net"};

    b.AddDocument("Categories.xml", OlmCategoriesXml());
    b.AddFolderEntry("Local/Address Book/");
    b.AddFolderEntry("Accounts/");
    b.AddFolderEntry("Local/Calendar/");
    // Repeats an entry added above, and the builder does not filter repeats.
    b.AddFolderEntry("Accounts/");
    b.AddFolderEntry(local + "/");

    OlmMessage welcome;
    welcome.subject = "Welcome to the team";
    welcome.messageId = "0A1B2C3D-0001@example.com";
    welcome.from = alice;
    welcome.to = {bob};
    welcome.body = "Hi Bob,\n\nwelcome aboard. The handbook is attached.\n\nAlice\n";
    welcome.sentTime = "2023-03-01T08:15:00";
    welcome.receivedTime = "2023-03-01T08:15:04";
    // The first attachment becomes <id>_0000 and the second <id>_0001. The PNG is given with an
    // explicit length because it contains zero bytes, at which a plain C string would end.
    welcome.attachments = {
        {"handbook.txt", "text/plain", "", "Rule 1: back up your mail.\nRule 2: see rule 1.\n"},
        {"logo.png", "image/png", "logo@example.com",
         std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng)},
    };
    b.AddMessage(local + "/Inbox", welcome);

    OlmMessage html;
    // Carries <, > and & in the subject and quotes in the sender's name, so that both element text
    // and attributes need escaping.
    html.subject = "Quarterly numbers <draft> & notes";
    html.messageId = "0A1B2C3D-0002@example.com";
    html.from = carol;
    html.to = {bob, alice};
    html.cc = {alice};
    // The body stays empty, so both body elements of the document hold this HTML.
    html.htmlBody = "<html><body><p>Numbers are <b>up</b> 5% &amp; rising.</p></body></html>";
    html.sentTime = "2023-04-12T16:40:00";
    html.receivedTime = "2023-04-12T16:40:09";
    html.isRead = false;
    html.priority = 1;
    b.AddMessage(local + "/Inbox", html);

    OlmMessage unicode;
    unicode.subject = "Grüße aus Zürich – 東京 📎";
    unicode.messageId = "0A1B2C3D-0003@example.com";
    unicode.from = bob;
    unicode.to = {alice};
    unicode.body = "Liebe Grüße,\nBob\n";
    unicode.sentTime = "2023-05-20T10:00:00";
    unicode.receivedTime = "2023-05-20T10:00:02";
    b.AddMessage(local + "/Inbox", unicode);

    OlmMessage report;
    report.subject = "Project report";
    report.messageId = "0A1B2C3D-0004@example.com";
    report.from = alice;
    report.to = {bob};
    report.replyTo = {carol};
    report.body = "The report and the raw data are attached.\n";
    report.sentTime = "2024-01-09T12:00:00";
    report.receivedTime = "2024-01-09T12:00:30";
    // Covers three sizes: a short file, 70000 bytes that hardly compress (size "7E4"), and an
    // empty one, which still gets its own entry and the size "0E0".
    report.attachments = {
        {"report.pdf", "application/pdf", "", "%PDF-1.4\n% not a real report\n%%EOF\n"},
        {"data.bin", "application/octet-stream", "", PseudoRandomBytes(70000, 7)},
        {"empty.txt", "text/plain", "", ""},
    };
    b.AddMessage(local + "/Inbox/Projects", report);

    OlmMessage yearly;
    yearly.subject = "2024 kickoff";
    yearly.messageId = "0A1B2C3D-0005@example.com";
    yearly.from = carol;
    yearly.to = {alice, bob};
    yearly.body = "Kickoff is on Monday.\n";
    yearly.sentTime = "2024-01-02T09:00:00";
    yearly.receivedTime = "2024-01-02T09:00:01";
    // A folder below Projects has its own counter, so this is message_00000.xml again.
    b.AddMessage(local + "/Inbox/Projects/2024", yearly);

    OlmMessage withSource;
    withSource.subject = "Raw source kept";
    withSource.messageId = "0A1B2C3D-0006@example.com";
    withSource.from = alice;
    withSource.to = {carol};
    withSource.body = "This one carries its MIME source.\n";
    // Lines end in a bare carriage return, and two in a row separate the headers from the body.
    // Escape passes these characters through unchanged.
    withSource.source =
        "Date: Tue, 2 Jan 2024 10:00:00 +0000\rFrom: Alice Example <alice@example.com>\r"
        "To: carol@example.net\rSubject: Raw source kept\rMIME-Version: 1.0\r"
        "Content-Type: text/plain; charset=\"us-ascii\"\r\rThis one carries its MIME source.\r";
    withSource.sentTime = "2024-01-02T10:00:00";
    withSource.receivedTime = "2024-01-02T10:00:00";
    b.AddMessage(local + "/Inbox/Projects/2024", withSource);

    OlmMessage sent;
    sent.subject = "Re: Welcome to the team";
    sent.messageId = "0A1B2C3D-0007@example.org";
    sent.from = bob;
    sent.to = {alice};
    sent.body = "Thanks Alice!\n\n> welcome aboard.\n";
    // Sets two flags in the document, the was-sent and the is-outgoing one.
    sent.isOutgoing = true;
    sent.sentTime = "2023-03-01T09:00:00";
    sent.receivedTime = "2023-03-01T09:00:00";
    sent.attachments = {{"notes.txt", "text/plain", "", "Bring a laptop.\n"}};
    b.AddMessage(local + "/Sent Items", sent);

    // A folder without messages: since AddMessage is never called for it, it has no attachments
    // folder entry either.
    b.AddFolderEntry(local + "/Deleted Items/");
    b.AddFolderEntry("Accounts/");
}

}  // namespace menvara::test
