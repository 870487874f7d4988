// fuzz_seeds DIR: writes the seed corpora of the item-document, archive-store,
// mail-file, content-line and HTML targets into DIR/<target>: small documents
// made by the fixture builders, and the items and files of the sample folder
// when it is there (large documents are split into one item each).
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"

#include <pugixml.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Size limit of one seed in bytes. Add drops anything larger, while sample mail and content-line
// files are cut to this length beforehand.
constexpr size_t kMaxSeed = 16384;

// The seed directory of one fuzz target. The constructor creates it, so Add can write at once. A
// seed's name is its file name, so names within one corpus have to differ.
class Corpus {
public:
    explicit Corpus(const fs::path& dir) : m_dir(dir) { fs::create_directories(m_dir); }
    void Add(const std::string& name, const std::string& bytes) {
        // An oversized seed is skipped without a message. Exactly 16384 bytes still pass.
        if (bytes.size() > kMaxSeed) return;
        WriteFileBytes(m_dir / name, bytes);
    }

private:
    fs::path m_dir;
};

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// HTML whose tree costs gumbo far more than its size, when each shape is
// repeated: formatting elements left open or misnested across blocks, and
// tags with many attributes.
std::vector<std::pair<std::string, std::string>> CostlyHtml() {
    // The piece is called with the running number as text, so the copies can differ from each
    // other.
    auto repeat = [](size_t count, auto piece) {
        std::string html;
        for (size_t i = 0; i < count; ++i) html += piece(std::to_string(i));
        return html;
    };
    // A count of 3 gives " a0 a1 a2". The 1500 attributes used below take 7890 bytes, about half
    // of the seed limit.
    auto attributes = [&](size_t count) { return repeat(count, [](const std::string& i) { return " a" + i; }); };
    // The first string of a pair becomes part of a seed's file name and also a mail subject, so it
    // must be unique and fit for a file name. The running numbers in id, color, class and title
    // matter: the HTML parsing rules keep at most three identical formatting elements open for
    // reopening, so without distinct attributes the 300 copies would not pile up.
    return {
        {"open-formatting", repeat(300, [](const std::string& i) { return "<b id=" + i + "><p>x"; })},
        {"open-fonts-in-cell",
         "<table><tr><td>" + repeat(300, [](const std::string& i) { return "<font color=#" + i + "><p>y"; })},
        {"closed-by-paragraph", repeat(300, [](const std::string& i) { return "<p><i class=c" + i + ">z</p>"; })},
        {"open-in-list-items", "<ul>" + repeat(300, [](const std::string& i) { return "<u title=" + i + "><li>w"; })},
        {"misnested", repeat(100, [](const std::string& i) {
             // The b, i and a elements are each closed while a block or table cell opened inside
             // them is still open, which makes the parser rearrange the tree for every copy.
             return "<b id=" + i + "><p>x</b>y</p><i><div>z</i><a href=" + i + "><table><td>t</a></td></table>";
         })},
        {"start-tag-attributes", "<p" + attributes(1500) + ">x"},
        {"end-tag-attributes", "<p>x</p" + attributes(1500) + ">y"},
        {"formatting-attributes", "<p><b" + attributes(500) + ">x</p>" + repeat(200, [](const std::string&) {
             // The b is still open when its paragraph ends, so the parser reopens it in each later
             // one: 200 paragraphs times 500 attributes make 100,000 copied attributes.
             return std::string("<p>z");
         })},
        // The same behind constructs that a select, SVG, MathML, a table or a
        // form make the tree builder read otherwise than the tags alone say.
        {"select-style-attributes", "<p>x<select><style></select><p" + attributes(1500) + ">y"},
        {"select-style-divs", "<select><option>a<style></select>" + repeat(400, [](const std::string&) {
             // Inside a select the style tag is ignored, so the select really closes and the 400
             // divs are elements, not style text.
             return std::string("<div>");
         })},
        {"svg-font-style", "<svg><font><style><p" + attributes(1500) + "><div><div>"},
        {"cells-outside-table", repeat(400, [](const std::string&) { return std::string("<td><div>"); })},
        {"forms-around-divs", repeat(400, [](const std::string&) { return std::string("<form><div></form>"); })},
        {"void-names-in-svg", "<svg>" + repeat(400, [](const std::string&) { return std::string("<image>"); })},
        {"caption-over-formatting", repeat(300, [](const std::string& i) { return "<p><b id=" + i + "><caption></p>x "; })},
        {"cdata-in-svg", "<svg><text><![CDATA[a <b> c]]></text><foreignObject><![CDATA[d]]></foreignObject></svg>e"},
        {"textarea-in-math-token", "<math><mi><textarea>" + repeat(300, [](const std::string&) {
             // The mi element takes HTML content, so this is an HTML textarea and the divs in it
             // are plain text.
             return std::string("<div>w");
         }) + "</textarea></mi></math>"},
        {"italics-out-of-the-list", repeat(400, [](const std::string& i) { return "<p><i>w" + i + "</p>v "; })},
        {"doctype-table-in-paragraph", "<!DOCTYPE html><p><b>x<table><td>y</table>z"},
    };
}

OlmMessage Mail(const std::string& subject) {
    OlmMessage m;
    m.subject = subject;
    m.messageId = subject + "@example.com";
    m.from = {"Ann Lee", "ann@example.com"};
    m.to = {{"Ben", "ben@example.com"}};
    m.cc = {{"", "cc@example.com"}};
    // The line starting with "From " looks like a message separator once the mail is written as
    // mbox.
    m.body = "Hello \xC3\xA9t\xC3\xA9\nFrom the start\n.\n";
    return m;
}

// The order matters: SmallArchive takes just the first mail, the plain one without attachments,
// when it also adds contacts and events.
std::vector<OlmMessage> SampleMails() {
    std::vector<OlmMessage> mails;
    mails.push_back(Mail("Plain"));
    OlmMessage html = Mail("Html");
    html.htmlBody = "<html><body><p>Hi <b>there</b><img src=\"cid:i1\"></p></body></html>";
    // The content id i1 is the one the body's cid: link refers to, which ties the image to the
    // HTML.
    html.attachments = {{"i.png", "image/png", "i1", "\x89PNG\r\n"}};
    mails.push_back(html);
    OlmMessage attached = Mail("Attached");
    attached.attachments = {{"a.txt", "text/plain", "", "attached\n"},
                            {"m.eml", "message/rfc822", "", "Subject: inner\r\n\r\nbody\r\n"},
                            {"gone.bin", "application/octet-stream", "", "", false, true}};
    mails.push_back(attached);
    OlmMessage source = Mail("Source");
    source.source = "Received: from x\r\nSubject: Source\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nraw\r\n";
    mails.push_back(source);
    return mails;
}

// Each item of a contacts or calendar document as a document of its own.
void AddSplitItems(Corpus& corpus, const std::string& prefix, const std::string& document) {
    pugi::xml_document doc;
    // A document that does not parse adds no seeds.
    if (!doc.load_buffer(document.data(), document.size(), pugi::parse_full, pugi::encoding_utf8)) return;
    pugi::xml_node list = doc.first_child();
    int n = 0;
    for (pugi::xml_node item : list.children()) {
        // Full parsing also keeps comments and processing instructions as nodes, and these are not
        // items.
        if (item.type() != pugi::node_element) continue;
        std::ostringstream out;
        // The wrapper is rebuilt around the single item with the list's own name and a count of
        // one, written as 1E0.
        out << "<" << list.name() << " xml:space=\"preserve\" elementCount=\"1E0\">";
        // Raw format adds no indentation or line breaks to the item's text.
        item.print(out, "", pugi::format_raw);
        out << "</" << list.name() << ">";
        corpus.Add(prefix + "-" + std::to_string(n++), out.str());
        // Items that Add drops for their size count too, so one document gives at most 60 seeds
        // and possibly fewer.
        if (n >= 60) break;
    }
}

void ItemDocuments(Corpus& corpus) {
    int n = 0;
    for (const OlmMessage& m : SampleMails()) {
        // One entry path per attachment, in the same order: the first gets x_0000, the second
        // x_0001.
        std::vector<std::string> urls;
        for (size_t i = 0; i < m.attachments.size(); ++i)
            urls.push_back("Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/x_000" + std::to_string(i));
        corpus.Add("built-mail-" + std::to_string(n++), OlmBuilder::MessageXml(m, urls));
    }
    // Mails whose HTML bodies cost gumbo far more than their size.
    for (const auto& [name, html] : CostlyHtml()) {
        OlmMessage costly = Mail(name);
        costly.htmlBody = html;
        corpus.Add("built-mail-" + name, OlmBuilder::MessageXml(costly, {}));
    }
    corpus.Add("built-contacts", olmxml::ContactsDocument(SampleContacts()));
    corpus.Add("built-calendar", olmxml::CalendarDocument(SampleAppointments()));
    for (const char* name : {"SampleOLM.olm", "Corrupted.olm"}) {
        const fs::path path = SamplePath(name);
        // An empty path means the sample is not there, and the built seeds have to do.
        if (path.empty()) continue;
        const std::string stem = fs::path(name).stem().string();
        int mails = 0;
        for (const auto& [entry, content] : ReadArchiveDocuments(path, ".xml")) {
            // Contacts and calendars are split whatever their size, since single items may still
            // fit. A mail cannot be split, so its size is tested before it is counted, and large
            // mails do not use up the 40.
            if (entry.find("/Contacts.xml") != std::string::npos || entry.find("/Calendar.xml") != std::string::npos) {
                AddSplitItems(corpus, stem + "-" + fs::path(entry).parent_path().filename().string(), content);
            } else if (entry.find("message_") != std::string::npos && mails < 40 && content.size() <= kMaxSeed) {
                corpus.Add(stem + "-mail-" + std::to_string(mails++), content);
            }
        }
    }
}

// Builds an archive in memory: either all sample mails, or one mail with one contact and all
// sample events but the first. Fewer mails make room for the items under the seed limit. The
// output depends on nothing but the two flags, so calls that differ in the central directory alone
// hold the same entries in the same order.
std::string SmallArchive(bool centralDirectory, bool withItems) {
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddDocument("Categories.xml", OlmCategoriesXml());
    const std::vector<OlmMessage> mails = SampleMails();
    for (size_t i = 0; i < (withItems ? 1 : mails.size()); ++i)
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", mails[i]);
    if (withItems) {
        std::vector<OlmContactItem> contacts = SampleContacts();
        // Keeps the first contact. The erase below needs at least one sample event.
        contacts.resize(1);
        AddContactsDocument(b, kOlmLocalContacts, contacts);
        std::vector<OlmAppointmentItem> events = SampleAppointments();
        events.erase(events.begin());
        AddCalendarDocument(b, kOlmLocalCalendar, events);
    }
    b.Finish({.centralDirectory = centralDirectory});
    // The text is moved out of the stream, so this must stay after Finish and the stream is not
    // used again.
    return std::move(out).str();
}

void ArchiveStore(Corpus& corpus) {
    corpus.Add("mail", SmallArchive(true, false));
    corpus.Add("items", SmallArchive(true, true));
    corpus.Add("items-no-central-directory", SmallArchive(false, true));
    // One changed byte in the central-directory copy of an attachment's name.
    std::string named = SmallArchive(true, false);
    // This has to match the entry name the builder gives the first attachment of the "Attached"
    // mail: its message id, then _0000.
    const std::string url =
        std::string(kOlmLocalMessages) + "/Inbox/" + std::string(kOlmAttachmentsFolder) + "/Attached@example.com_0000";
    // The last character of the name changes in the central directory while the local header keeps
    // it.
    ChangeNameByte(named, url, ZipNameCopy::CentralDirectory, url.size() - 1);
    corpus.Add("attachment-names-differ", named);
    // Sizes nothing vouches for, without a central directory: spans that nest to
    // the end of the file, and a size that comes round to its own header.
    const std::string bare = SmallArchive(false, true);
    // The positions are measured once in the untouched archive and then used on copies of it, so
    // the edits must not move any bytes.
    const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(bare);
    std::string nested = bare;
    NestSpansToTheEnd(nested, records, records.size());
    corpus.Add("nested-spans", nested);
    std::string wrapped = bare;
    NestSpansToTheEnd(wrapped, records, 1);
    // Index 1 needs two entries, and there are at least Categories.xml and one message.
    WrapSizeToItsHeader(wrapped, records[1]);
    corpus.Add("size-wraps", wrapped);
    // A message whose sizes say empty in both copies while its CRC-32 does not,
    // its data in place; and one byte of its local header signature changed.
    const std::string whole = SmallArchive(true, true);
    std::string zeroed = whole;
    // The untouched copy is walked, so each record keeps its true sizes while the other copy is
    // changed.
    for (const LocalHeaderRecord& r : WalkLocalHeaders(whole)) {
        if (r.name.find("message_") == std::string::npos) continue;
        SetLocalSizesOf(zeroed, r, 0, 0);
        SetRecordCompressedSize(zeroed, r.name, 0);
        SetRecordUncompressedSize(zeroed, r.name, 0);
        std::string signature = bare;
        // Counts back from the data to the start of the local header: 30 fixed bytes, the name,
        // and 20 bytes of extra field. With data at 1100 and a name of 50 bytes the header starts
        // at 1000, and byte 1002 is changed. The position comes from the archive with a central
        // directory but is used on the one without, which holds only while both have the same
        // local entries.
        signature[r.dataOffset - 30 - r.name.size() - 20 + 2] ^= 0x01;
        corpus.Add("damaged-signature", signature);
        break;
    }
    corpus.Add("message-sizes-zero", zeroed);
    // The same message with its sizes 0 in both copies and its CRC-32 0 in its
    // record only: the copies disagree about whether it is empty.
    for (const LocalHeaderRecord& r : WalkLocalHeaders(whole)) {
        if (r.name.find("message_") == std::string::npos) continue;
        // Starts from the copy whose sizes are already 0, so this step has just the CRC-32 left to
        // change.
        std::string disagreeing = zeroed;
        // Four zero bytes replace the CRC-32 in the central directory. The local header keeps the
        // real one.
        PutLe(disagreeing, FindCentralRecord(disagreeing, r.name) + kRecordCrcAt, 0, 4);
        corpus.Add("message-copies-disagree", disagreeing);
        break;
    }
    // The signatures of an attachment and of its message damaged, without a
    // central directory.
    std::string signatures = bare;
    for (const LocalHeaderRecord& r : WalkLocalHeaders(bare)) {
        if (r.name.find(kOlmAttachmentsFolder) == std::string::npos && r.name.find("message_") == std::string::npos)
            continue;
        // The same way back to the header start, here to the second signature byte: K (0x4B)
        // becomes 0x49.
        signatures[r.dataOffset - 30 - r.name.size() - 20 + 1] ^= 0x02;
    }
    corpus.Add("attachment-and-message-signatures", signatures);
    // One field of a message's record damaged, its entry whole: the method the
    // reader does not know, and the content size one byte short.
    for (const LocalHeaderRecord& r : WalkLocalHeaders(whole)) {
        if (r.name.find("message_") == std::string::npos) continue;
        std::string method = whole;
        SetRecordField(method, r.name, RecordField::Method, 12);
        corpus.Add("record-method-12", method);
        std::string shorter = whole;
        // The true size less one, for example 499 for 500. The message must not be empty, or the
        // subtraction would wrap around.
        SetRecordField(shorter, r.name, RecordField::ContentSize, r.uncompressedSize - 1);
        corpus.Add("record-content-size-short", shorter);
        break;
    }
}

void MailFiles(Corpus& corpus) {
    // Two messages with different line ends, LF in the first and CRLF in the second. The body line
    // ">From here" is a quoted one and must not start a message.
    corpus.Add("mbox",
               "From ann@example.com Tue Jun 21 23:48:10 2011\nFrom: Ann <ann@example.com>\nSubject: one\n"
               "Date: Tue, 21 Jun 2011 23:48:10 +0000\n\nbody\n>From here\n\n"
               "From ben@example.com Tue Jun 21 23:48:12 2011\r\nSubject: two\r\n\r\nsecond\r\n");
    // An alternative part (boundary b2) nested in a mixed one (b1), followed by a base64
    // attachment and an embedded message, so one seed reaches text, HTML, attachments and nesting.
    corpus.Add("multipart",
               "From: a@x\r\nTo: b@y, \"C\" <c@z>\r\nSubject: =?utf-8?q?caf=C3=A9?=\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
               "Content-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
               "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "caf=E9\r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>caf&eacute;</p>\r\n--b2--\r\n--b1\r\n"
               "Content-Type: application/octet-stream; name=a.bin\r\nContent-Disposition: attachment\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n"
               "Subject: inner\r\n\r\ninner body\r\n--b1--\r\n");
    corpus.Add("uuencode",
               "Subject: uu\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
               "begin 644 a\r\n#86)C\r\n`\r\nend\r\n");
    for (const char* name : {"emlWithHeaders.eml", "Attachments.eml", "PreserveOriginalBoundaries.eml"}) {
        const fs::path path = SamplePath(name);
        // Cut before Add, which would drop a longer file altogether: 20,000 bytes become the first
        // 16,384, possibly ending in the middle of a part.
        if (!path.empty()) corpus.Add(name, ReadWhole(path).substr(0, kMaxSeed));
    }
    const fs::path mbox = SamplePath("ExampleMbox.mbox");
    if (!mbox.empty()) corpus.Add("ExampleMbox", ReadWhole(mbox).substr(0, kMaxSeed));
}

void ContentLines(Corpus& corpus) {
    // SUMMARY is folded over two lines and reads "Meeting" when joined. The quoted CN holds a
    // semicolon that does not end the parameter.
    corpus.Add("event",
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\n"
               "BEGIN:VEVENT\r\nUID:1@x\r\nDTSTART;TZID=Europe/Berlin:20160101T100000\r\nDTEND;VALUE=DATE:20160102\r\n"
               "SUMMARY:Meet\r\n ing\r\nORGANIZER;CN=\"Ann; Lee\":mailto:ann@x\r\n"
               "ATTENDEE;CUTYPE=GROUP;RSVP=TRUE;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:b@y\r\n"
               "RRULE:FREQ=WEEKLY;COUNT=3\r\nDESCRIPTION:a\\nb\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
               "END:VEVENT\r\nBEGIN:VTODO\r\nSUMMARY:task\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    // Older vCard forms: TEL has bare parameters without TYPE=, NOTE goes on after a soft line
    // break (the = at the line end), and the photo data ends at an empty line.
    corpus.Add("vcard21",
               "BEGIN:VCARD\nVERSION:2.1\nN:Lee;Ann\nFN:Ann Lee\nTEL;WORK;VOICE:123\n"
               "NOTE;ENCODING=QUOTED-PRINTABLE:a=\n=C3=A9\nPHOTO;ENCODING=BASE64;TYPE=JPEG:\n /9j/4AAQ\n\nEND:VCARD\n");
    corpus.Add("vcard30",
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ben\r\nEMAIL;TYPE=INTERNET,HOME:b@y\r\nADR;TYPE=WORK:;;St 1;City;;1;DE\r\n"
               "ORG:Org;Dept\r\nTITLE:Boss\r\nUID:u1\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0K\r\nEND:VCARD\r\n");
    for (const char* name : {"Contact.vcf", "gmail-contact.vcf", "US-Holidays.ics", "app.ics"}) {
        const fs::path path = SamplePath(name);
        if (!path.empty()) corpus.Add(name, ReadWhole(path).substr(0, kMaxSeed));
    }
}

void Html(Corpus& corpus) {
    corpus.Add("page",
               "<html><head><style>p{}</style><script>x()</script></head><body><h1>T</h1><p>a <b>b</b> c</p>"
               "<ul><li>one<li>two</ul><table><tr><td>1<td>2</table>x<br>y&amp;&#233;&nbsp;</body></html>");
    // None of the 400 div and span pairs is closed, so the text lies 800 elements deep in a seed
    // of just 4404 bytes.
    std::string deep;
    for (int i = 0; i < 400; ++i) deep += "<div><span>";
    deep += "text";
    corpus.Add("nested", deep);
    // Text in the enriched format, where << stands for a literal < sign.
    corpus.Add("enriched", "<bold>b</bold><param>x</param><<\n\n<nofill>a\nb</nofill><excerpt>q</excerpt>");
    // The same shapes as in ItemDocuments, here as bare HTML without a mail document around them.
    for (const auto& [name, html] : CostlyHtml()) corpus.Add(name, html);
    // The documents of the HTML5 tree-construction tests, where they are.
    const fs::path corpora = fs::path(MENVARA_SAMPLES_DIR) / ".." / "corpora" / "html5-tree-construction";
    std::error_code error;
    // With the error code a missing directory gives false instead of an exception, so these tests
    // stay optional.
    if (!fs::is_directory(corpora, error)) return;
    for (const auto& entry : fs::directory_iterator(corpora, error)) {
        if (entry.path().extension() != ".dat") continue;
        std::istringstream cases(ReadWhole(entry.path()));
        std::string line, document;
        bool inData = false;
        // Counted per file, so the seeds are named after the file's stem with -1, -2 and so on.
        size_t number = 0;
        // A small state machine: "#data" starts a document, and the next line beginning with #
        // ends and stores it. Other sections are skipped until the next "#data". A document with
        // no # line after it is not stored.
        while (std::getline(cases, line)) {
            if (line == "#data") {
                inData = true;
                document.clear();
            } else if (inData && !line.empty() && line[0] == '#') {
                inData = false;
                // For "#data", "<p>a", "#errors" the text gathered is "<p>a" plus a line end,
                // which is removed again. The test covers a case with no data lines, where there
                // is nothing to remove.
                if (!document.empty()) document.pop_back();  // the line end before "#errors"
                corpus.Add(entry.path().stem().string() + "-" + std::to_string(++number), document);
            } else if (inData) {
                // getline drops the line end, so it is put back to keep documents of several lines
                // intact.
                document += line + "\n";
            }
        }
    }
}

}  // namespace

// Exit code 2 means wrong usage and 1 a failure while writing. After a failure the seeds written
// so far stay in place, and the remaining corpora are not made.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        // The constructor creates the target's directory together with missing parents, so DIR
        // need not exist.
        Corpus items(dir / "item_document");
        ItemDocuments(items);
        Corpus store(dir / "archive_store");
        ArchiveStore(store);
        Corpus mail(dir / "mail_file");
        MailFiles(mail);
        Corpus lines(dir / "content_lines");
        ContentLines(lines);
        Corpus html(dir / "html_text");
        Html(html);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
