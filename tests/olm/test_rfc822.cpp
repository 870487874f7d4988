// Archive mail to RFC 822/MIME text: synthesised messages read back by GMime and by
// Python's email package, a few byte-exact cases, the copy of stored sources, and
// every mail document of the sample archives.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DVContainerData.h"
#include "common/DVStringData.h"
#include "common/StringUtilities.h"
#include "engine/GMimeStreamDVData.h"
#include "engine/ILogger.h"
#include "engine/MailEncodings.h"
#include "engine/MimeHelpers.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"
#include "olm/OLMMessageToRFCConverter.h"
#include "tests/support/DamagedAttachmentArchive.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

using namespace menvara::test;

namespace {

// Folder that every synthesised message is stored under. BuildArchive uses it again as the start
// of the attachment entry names, and the log test expects it in front of the names it checks, so a
// change here reaches all three places.
const std::string kFolder = std::string(kOlmLocalMessages) + "/Inbox";

// ---------------------------------------------------------------------------
// Fixtures: archives written by the builder and read back as the reader does
// ---------------------------------------------------------------------------

// A temp folder removed with the last copy of the answer.
std::shared_ptr<void> TempFolder(std::filesystem::path& dir, const std::string& prefix) {
    // The returned pointer holds no object; its deleter is what matters. A shared_ptr with a
    // custom deleter runs it even for a null pointer, so the folder goes when the last copy goes.
    // The deleter keeps its own copy of the path, because `dir` belongs to the caller and may be
    // gone by then.
    dir = MakeTempDir(prefix);
    return std::shared_ptr<void>(nullptr, [dir](void*) {
        // The overload with an error code is used so that a folder that cannot be removed is
        // ignored. An exception leaving a deleter would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

// An archive opened through OLMFileProxy with its mail documents loaded.
struct Archive {
    std::shared_ptr<void> folder;  // first member: removed after the archive is closed
    std::filesystem::path path;
    // Members are destroyed in reverse order of declaration, so the proxy and its open file go
    // before `folder` deletes the directory. Moving `folder` further down would turn that order
    // round.
    std::unique_ptr<OLMFileProxy> proxy;
    // Runs parallel to `messages`: documentNames[k] is the entry that messages[k] was read from.
    // LoadArchive appends to both in the same step.
    std::vector<std::string> documentNames;
    std::vector<std::shared_ptr<OLMEmailMessage>> messages;
};

// Opens the archive and loads every message_NNNNN.xml document with the positions
// of all entries. Mail documents whose text is given in `replace` are loaded with
// that text instead (for records the builder cannot write).
void LoadArchive(Archive& archive, const std::map<std::string, std::string>& replace = {}) {
    // The archive is filled through a parameter because the ASSERT macros need a function that
    // returns void. A failed ASSERT leaves this function but not the test that called it, which is
    // why several callers check the number of messages afterwards.
    archive.proxy = std::make_unique<OLMFileProxy>(archive.path.string());
    ASSERT_TRUE(archive.proxy->Open()) << archive.proxy->GetOpenError();
    // Two passes are needed. Each message is constructed with the positions of its archive's
    // entries, and an attachment entry may come after the mail document that names it, so the
    // whole directory is collected before the first message is built.
    OLMAttachmentPositions positions;
    std::vector<ZipEntryInfo> documents;
    archive.proxy->Rewind();
    // The name must start at a path separator or at the beginning, and any number of digits will
    // do: "Inbox/message_00012.xml" matches, "Inbox/oldmessage_1.xml" does not.
    static const std::regex kMailDocument(R"((^|/)message_\d+\.xml$)");
    for (ZipEntryInfo info; archive.proxy->NextEntry(info);) {
        positions[info.name] = info.position;
        if (std::regex_search(info.name, kMailDocument)) documents.push_back(info);
    }
    for (const ZipEntryInfo& info : documents) {
        ByteVector bytes;
        ASSERT_TRUE(archive.proxy->ReadEntry(info.position, bytes)) << info.name;
        std::string text(bytes.begin(), bytes.end());
        // The lookup goes by the full entry name, as OlmBuilder::AddMessage returned it. The entry
        // in the archive is still read first, so it must be readable even when its text is then
        // replaced.
        if (auto r = replace.find(info.name); r != replace.end()) text = r->second;
        archive.documentNames.push_back(info.name);
        archive.messages.push_back(std::make_shared<OLMEmailMessage>(text.data(), text.size(), positions));
    }
}

// Writes the messages to a temporary archive and loads it again. `edit` maps the index of a
// message to a function that gets its XML and returns the XML to load. The archive on disk keeps
// what the builder wrote; the edited text takes its place while loading, so attachment entries and
// their positions stay real.
Archive BuildArchive(const std::vector<OlmMessage>& messages,
                     const std::map<size_t, std::function<std::string(std::string)>>& edit = {}) {
    Archive archive;
    std::filesystem::path dir;
    archive.folder = TempFolder(dir, "menvara-rfc822");
    archive.path = dir / "mail.olm";
    std::map<std::string, std::string> replace;
    {
        // The enclosing block ends the life of the builder and the stream before LoadArchive opens
        // the same path. Without it the tail of the archive could still sit in the stream's
        // buffer.
        std::ofstream out(archive.path, std::ios::binary);
        OlmBuilder builder(out);
        for (size_t k = 0; k < messages.size(); ++k) {
            const std::string name = builder.AddMessage(kFolder, messages[k]);
            if (auto e = edit.find(k); e != edit.end()) {
                // The builder names attachment entries after the message id.
                std::vector<std::string> urls;
                // One URL is made for each attachment record, also for records whose entry is left
                // out, so that the index a in the name stays the position in the list.
                for (size_t a = 0; a < messages[k].attachments.size(); ++a) {
                    char suffix[32];
                    std::snprintf(suffix, sizeof suffix, "_%04zu", a);
                    urls.push_back(kFolder + "/" + std::string(kOlmAttachmentsFolder) + "/" + messages[k].messageId +
                                   suffix);
                }
                // The builder does not hand out the XML it wrote, so the same text is produced a
                // second time from the message and the rebuilt URLs, and the edit is applied to
                // that.
                replace[name] = e->second(OlmBuilder::MessageXml(messages[k], urls));
            }
        }
        builder.Finish();
    }
    LoadArchive(archive, replace);
    return archive;
}

// Runs one message through a converter made for this call alone, so the message number is seed + 1
// each time: the default seed 7 gives boundaries that end in 8. A result other than 0 fails the
// test but still returns the text written so far. Tests that need the converter's state or a
// second message construct their own.
std::string Convert(const OLMEmailMessage* message, OLMFileProxy* archive, bool mbox, int32_t seed = 7,
                    DrovaneMIMEEngineCommon::ILoggerPtr logger = nullptr, bool fromLine = false) {
    // The constructor takes the From-line flag before the mbox flag, the opposite of the order in
    // this function's parameters. Both are bool, so the compiler would not notice a swap.
    OLMMessageToRFCConverter converter(fromLine, mbox, seed);
    if (logger) converter.SetLogger(logger);
    std::ostringstream out;
    EXPECT_EQ(converter.Convert(out, message, archive), 0);
    return out.str();
}

// Keeps what the converter logs so that tests can count and compare the lines. The other overrides
// return empty values just to complete the interface.
class RecordingLogger : public DrovaneMIMEEngineCommon::ILogger {
public:
    void Log(const std::wstring& text, bool, bool toFile) override {
        // Text that is not meant for the log file is dropped, so tests that expect an empty or an
        // exact list are not disturbed by it.
        if (toFile) lines.push_back(text);
    }
    DVDataReadablePtr GetCompressedLog() override { return nullptr; }
    std::string GetPath() const override { return {}; }
    std::wstring GetTail(size_t) override { return {}; }
    std::vector<std::wstring> lines;
};

// The length 16 is given because the literal contains NUL bytes, where a plain C string would end:
// 8 bytes of signature, 4 of length and 4 of "IHDR". The rest is filler, as the tests compare
// bytes and do not open the picture.
std::string Png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\x7f'); }
// The 13 bytes of the start are counted for the same reason as in Png(): the literal has NUL bytes
// inside.
std::string Gif() { return std::string("GIF89a\x01\0\x01\0\x80\0\0", 13) + std::string(57 * 3, '\xff'); }
// Reproducible data with awkward bytes in it. The step 131 is odd, so 256 bytes in a row hold each
// value once. The sequence starts 7, 138, 13 (2 * 131 + 7 = 269, less 256), so a bare carriage
// return already stands third. Two results of different length share their beginning and differ in
// where they end.
std::string Binary(size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += static_cast<char>((k * 131 + 7) & 0xff);
    return s;
}
// A complete small message with CR LF line ends, used as attachment content. GMimeLeaves reports
// an attached message by its subject, so the cases that attach this text expect "Inner message"
// and not the whole text.
const std::string kInner =
    "From: inner@example.com\r\nTo: x@example.com\r\nSubject: Inner message\r\n"
    "Date: Mon, 20 Jun 2011 10:00:00 +0000\r\nMessage-ID: <inner@example.com>\r\n\r\nInner body\r\n";

// ---------------------------------------------------------------------------
// What the readers found
// ---------------------------------------------------------------------------

struct Leaf {
    // For an attached message `data` depends on the reader: GMimeLeaves stores the inner subject,
    // while the Python reader delivers the text of the message. `contentId` includes its angle
    // brackets, and fields that a part does not have stay empty.
    std::string type, disposition, filename, contentId, data;
};

struct Reading {
    std::vector<std::string> defects;
    // Content types as a nested list, for example "multipart/mixed(text/plain,text/csv)". Both
    // readers use this notation, so one expected string serves for both.
    std::string structure;
    // ReadWithGMime puts in the subject alone and leaves `date` empty; checks of other headers
    // have to go to the Python reading.
    std::multimap<std::string, std::string> headers;
    std::string date;
    std::vector<Leaf> leaves;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

// Empty fields are kept, so n separators give n + 1 parts: "a||b" becomes "a", "" and "b", and an
// empty text gives one empty part. The leaf lines of the Python reader rely on this, because a
// part without disposition or content ID leaves its field empty.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Part contents travel in base64 within the reader's line-based output. That alphabet has neither
// line ends nor "|", so any bytes fit into one field of one line.
std::string DecodeBase64Text(const std::string& text) {
    std::vector<unsigned char> bytes;
    DecodeBase64(text, bytes);
    return {bytes.begin(), bytes.end()};
}

// Runs the Python reader over files (mode "eml") or one mbox file (mode "mbox").
std::vector<Reading> ReadWithPython(const std::string& mode, const std::vector<std::filesystem::path>& files) {
    // The interpreter and the source directory are macros set by the build. The mode goes first,
    // then the files.
    std::string command = std::string(MENVARA_PYTHON) + " " + MENVARA_SOURCE_DIR "/tests/olm/rfc822_check.py " + mode;
    // The quotes keep a path with spaces together as one argument of the shell command.
    for (const auto& f : files) command += " '" + f.string() + "'";
    // Error output is merged into the same pipe, so a Python traceback turns up in the failure
    // message below.
    command += " 2>&1";
    std::vector<Reading> readings;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return readings;
    }
    std::string output;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // The exit status must be 0. On failure the start of the output is shown, cut to 4000
    // characters because the base64 of the attachments can make it very long.
    EXPECT_EQ(::pclose(pipe), 0) << output.substr(0, 4000);
    for (const std::string& line : Split(output, '\n')) {
        // Returns the rest of the line after the given key, or nullptr if the line starts
        // differently. An empty rest is still a valid answer, so the tests below are on the
        // pointer and not on the text.
        auto value = [&](const char* key) -> const char* {
            const size_t n = std::strlen(key);
            return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
        };
        // A line "== " opens the next reading, and the lines after it are added to the last one
        // opened. Anything printed before the first of them is skipped, since no reading exists
        // yet to take it.
        if (value("== ")) readings.emplace_back();
        else if (readings.empty()) continue;
        else if (const char* v = value("defect: ")) readings.back().defects.push_back(v);
        else if (const char* v = value("structure: ")) readings.back().structure = v;
        else if (const char* v = value("date: ")) readings.back().date = v;
        else if (const char* v = value("header: ")) {
            const std::string text = v;
            // The first ": " divides name and value, so a value may contain another one: "Subject:
            // Re: x" gives the name "Subject" and the value "Re: x".
            const size_t colon = text.find(": ");
            readings.back().headers.emplace(text.substr(0, colon), text.substr(colon + 2));
        } else if (const char* v = value("leaf: ")) {
            // Type, disposition, filename, content ID and base64 data, in the order of Leaf's
            // members. A line with another number of fields adds no leaf, which then shows up in
            // the tests as a wrong leaf count.
            auto f = Split(v, '|');
            if (f.size() == 5) readings.back().leaves.push_back({f[0], f[1], f[2], f[3], DecodeBase64Text(f[4])});
        }
    }
    return readings;
}

// Reads the stream to its end into a string. The sink stream writes through a DVStringData built
// on `text`, so `text` has to outlive the sink; both are locals here, and the sink is destroyed
// first.
std::string Take(GMimeStream* stream) {
    std::string text;
    auto sink = AdoptGObject(NewGMimeStreamDVData(std::make_shared<DVStringData>(text)));
    g_mime_stream_write_to_stream(stream, sink.get());
    return text;
}

// Callback for the parser options. `data` is the defect list that ReadWithGMime registered, and
// `item` can be null, in which case the message ends after the colon.
void GMimeWarning(gint64, GMimeParserWarning code, const gchar* item, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back("GMime warning " + std::to_string(code) + ": " +
                                                            (item ? item : ""));
}

// Builds the notation of Reading::structure by recursion over the multiparts. An attached message
// is not a multipart, so it is named as "message/rfc822" and its inside is not entered.
std::string GMimeTree(GMimeObject* object) {
    // The type comes back as a newly allocated string that the caller has to free, so it is copied
    // and released at once. The child objects used further down are borrowed from their parent and
    // must not be released.
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string text = type;
    g_free(type);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        text += "(";
        for (int k = 0; k < g_mime_multipart_get_count(multipart); ++k)
            text += (k ? "," : "") + GMimeTree(g_mime_multipart_get_part(multipart, k));
        text += ")";
    }
    return text;
}

// Collects the parts without children, depth first and in the same order in which GMimeTree names
// them. The first leaves are therefore the message bodies, and the attachments follow.
void GMimeLeaves(GMimeObject* object, std::vector<Leaf>& leaves) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int k = 0; k < g_mime_multipart_get_count(multipart); ++k)
            GMimeLeaves(g_mime_multipart_get_part(multipart, k), leaves);
        return;
    }
    Leaf leaf;
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    leaf.type = type;
    g_free(type);
    const char* disposition = g_mime_object_get_disposition(object);
    leaf.disposition = disposition ? disposition : "";
    // GMime returns the ID without angle brackets. They are put back so that the value compares
    // equal to the expected one and to Python's.
    if (const char* id = g_mime_object_get_content_id(object)) leaf.contentId = "<" + std::string(id) + ">";
    // An ordinary part gives its filename and its content after the transfer encoding is undone,
    // so the data can be compared with the bytes that went into the archive.
    if (GMIME_IS_PART(object)) {
        if (const char* name = g_mime_part_get_filename(GMIME_PART(object))) leaf.filename = name;
        auto stream = AdoptGObject(GetDecodedPartStream(GMIME_PART(object)));
        if (stream) leaf.data = Take(stream.get());
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        // An attached message is not a GMimePart, so the part's filename call does not apply; the
        // name is read straight from the Content-Disposition parameter.
        if (const char* name = g_mime_object_get_content_disposition_parameter(object, "filename")) leaf.filename = name;
        // The inner message is borrowed. Its subject is enough to show that GMime recognised the
        // content as a message; the exact bytes are compared in other tests.
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner && g_mime_message_get_subject(inner)) leaf.data = g_mime_message_get_subject(inner);
    }
    leaves.push_back(std::move(leaf));
}

// Parses the text with GMime, collecting its warnings as defects.
Reading ReadWithGMime(const std::string& text) {
    // Runs on each call, so it must tolerate being repeated; this saves the tests a common set-up
    // step.
    InitializeGMime();
    Reading reading;
    // The default options are shared by the whole process. A copy is changed instead, because the
    // callback points into this function's local `reading`, which later parses must not write to.
    GMimeParserOptions* options = g_mime_parser_options_clone(g_mime_parser_options_get_default());
    g_mime_parser_options_set_warning_callback(options, GMimeWarning, &reading.defects);
    // The parser gets its own copy of the text, held by a shared pointer, and so does not depend
    // on how long the caller's string lives.
    auto source = std::make_shared<DVVectorData>(std::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
    auto stream = AdoptGObject(NewGMimeStreamDVData(source));
    auto parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
    auto message = AdoptGObject(g_mime_parser_construct_message(parser.get(), options));
    g_mime_parser_options_free(options);
    // Text that cannot be parsed at all is reported as a defect with an empty structure. Callers
    // that check either of the two fail with a readable message instead of reading through a null
    // pointer.
    if (!message) {
        reading.defects.push_back("GMime: no message");
        return reading;
    }
    // Borrowed from the message, like the subject below, so the tree and the leaves are copied
    // into `reading` while `message` is still alive.
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    if (body) {
        reading.structure = GMimeTree(body);
        GMimeLeaves(body, reading.leaves);
    }
    if (const char* subject = g_mime_message_get_subject(message.get())) reading.headers.emplace("Subject", subject);
    return reading;
}

// ---------------------------------------------------------------------------
// Synthesised messages read back by both readers
// ---------------------------------------------------------------------------

struct Expected {
    // Also becomes the name of the .eml file in the temporary folder, so it has to be different in
    // each case and usable as a file name.
    const char* name;
    OlmMessage message;
    // In the notation of Reading::structure, and checked against both readers.
    std::string structure;
    std::map<std::string, std::string> headers;  // decoded, as Python gives them
    // Leaves other than the bodies, in order: type, disposition, filename, content id, data.
    std::vector<Leaf> attachments;
};

// A plain message with a sender, two To addresses, Cc and Reply-To; the cases add what they need.
OlmMessage Base(const std::string& subject) {
    OlmMessage m;
    m.subject = subject;
    // The ID is derived from the subject, so cases with different subjects get IDs of their own.
    // This matters because all cases share one archive and the builder names attachment entries
    // after the message ID.
    m.messageId = "id-" + std::to_string(std::hash<std::string>{}(subject) % 100000) + "@example.com";
    m.from = {"Ann Sender", "ann@example.com"};
    m.to = {{"Bob", "bob@example.com"}, {"Carol Two", "carol@example.com"}};
    m.cc = {{"Dan", "dan@example.org"}};
    m.replyTo = {{"Replies", "replies@example.com"}};
    // The last line starts with "From ", which an mbox reader could take for the start of a new
    // message. Every case that keeps this plain body therefore also tests that such a line
    // survives in mbox mode.
    m.body = "Hello Bob,\nthe numbers are in.\nFrom the desk of Ann\n";
    return m;
}

// The position in this list ties everything together: case k is message k of the archive, output k
// and Python reading k.
std::vector<Expected> Cases() {
    std::vector<Expected> cases;
    {
        Expected e{"PlainOnly", Base("Quarterly numbers"), "text/plain", {}, {}};
        // Values as Python gives them after decoding. The converter writes the names in quotes, as
        // the byte-exact tests show, and Python leaves out quotes that the name does not need.
        e.headers = {{"From", "Ann Sender <ann@example.com>"},
                     {"To", "Bob <bob@example.com>, Carol Two <carol@example.com>"},
                     {"Cc", "Dan <dan@example.org>"},
                     {"Reply-To", "Replies <replies@example.com>"},
                     {"Subject", "Quarterly numbers"}};
        cases.push_back(e);
    }
    {
        // The string literal is split before the "e" because a hex escape takes in all hex digits
        // that follow: "\x9fe" would be read as one escape that is too large for a char.
        Expected e{"PlainAndHtml", Base("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac"),
                   "multipart/alternative(text/plain,text/html)", {}, {}};
        e.message.htmlBody = "<html><body><p>Hello <b>Bob</b></p><p>caf\xc3\xa9</p></body></html>";
        e.message.from = {"J\xc3\xb6rg \"the\" M\xc3\xbcller", "joerg@example.de"};
        // The comma must end up inside a quoted name. Unquoted it would separate addresses, and a
        // reader would find two recipients, "O'Neil" and "Pat".
        e.message.to = {{"O'Neil, Pat", "pat@example.com"}};
        e.headers = {{"Subject", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac"},
                     {"From", "\"J\xc3\xb6rg \\\"the\\\" M\xc3\xbcller\" <joerg@example.de>"},
                     {"To", "\"O'Neil, Pat\" <pat@example.com>"}};
        cases.push_back(e);
    }
    {
        Expected e{"MixedWithInlineFilesAndMessage", Base("Pictures"),
                   "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/gif,"
                   "image/png),application/pdf,message/rfc822,application/octet-stream)",
                   {}, {}};
        e.message.htmlBody = "<p><img src=\"cid:a@x\"><img src=\"cid:b@x\"></p>";
        // Inline and ordinary files are mixed on purpose, so the converter has to sort them into
        // two levels. The last record has no content type and a name with an umlaut and quotes.
        e.message.attachments = {
            {"a.png", "image/png", "a@x", Png()},
            {"report.pdf", "application/pdf", "", Binary(57 * 40)},
            {"b.gif", "image/gif", "b@x", Gif()},
            {"fwd.eml", "message/rfc822", "", kInner},
            {"Pr\xc3\xbc" "fung \"1\".bin", "", "", Binary(1000)},
        };
        // The inline pictures come before all other files because the related level is the first
        // child of the mixed one. Among themselves they stand in reverse: b.gif before a.png,
        // although the archive lists a.png first. The ordinary files keep their order, and the one
        // without a type is read back as application/octet-stream.
        e.attachments = {
            {"image/gif", "inline", "b.gif", "<b@x>", Gif()},
            {"image/png", "inline", "a.png", "<a@x>", Png()},
            {"application/pdf", "attachment", "report.pdf", "", Binary(57 * 40)},
            {"message/rfc822", "attachment", "fwd.eml", "", "Inner message"},
            {"application/octet-stream", "attachment", "Pr\xc3\xbc" "fung \"1\".bin", "", Binary(1000)},
        };
        cases.push_back(e);
    }
    {
        // Nothing is left for a mixed level when each file belongs to the HTML body, so the
        // related level is the outermost one.
        Expected e{"EveryAttachmentInline", Base("Inline only"),
                   "multipart/related(multipart/alternative(text/plain,text/html),image/png)", {}, {}};
        e.message.htmlBody = "<img src=\"cid:a@x\">";
        e.message.attachments = {{"a.png", "image/png", "a@x", Png()}};
        e.attachments = {{"image/png", "inline", "a.png", "<a@x>", Png()}};
        cases.push_back(e);
    }
    {
        // Mends: a record without size is written from its entry; a record whose
        // entry is missing is left out; a plain message with attachments is mixed.
        Expected e{"PlainWithFilesOneMissing", Base("Files"),
                   "multipart/mixed(text/plain,application/zip,text/csv)", {}, {}};
        OlmAttachment noSize{"data.zip", "application/zip", "", Binary(200)};
        noSize.omitSize = true;
        OlmAttachment missing{"gone.txt", "text/plain", "", "lost"};
        missing.omitEntry = true;
        e.message.attachments = {noSize, missing, {"table.csv", "text/csv", "", "a,b\r\n1,2\r\n"}};
        e.attachments = {{"application/zip", "attachment", "data.zip", "", Binary(200)},
                         {"text/csv", "attachment", "table.csv", "", "a,b\r\n1,2\r\n"}};
        cases.push_back(e);
    }
    {
        // Archives give content IDs to ordinary files: only the file the HTML body
        // refers to ("CID:" with a percent-encoded "@" here) is inline; the others
        // are attachments, in the mixed part with their content ID.
        Expected e{"ContentIdsTheHtmlDoesNotReferTo", Base("Report attached"),
                   "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),"
                   "application/msword,text/vcard)",
                   {}, {}};
        // The second "cid:" is followed directly by a tag and so names no content ID. It must not
        // turn any of the other files into inline ones.
        e.message.htmlBody = "<p>Logo: <img src=\"CID:logo%40x\"></p><p>see cid:</p>";
        e.message.attachments = {
            {"report.doc", "application/msword", "doc@x", Binary(700)},
            {"logo.png", "image/png", "logo@x", Png()},
            {"card.vcf", "text/vcard", "vcf@x", "BEGIN:VCARD\r\nEND:VCARD\r\n"},
        };
        // logo.png moves ahead of report.doc, the first record in the archive, since inline files
        // are written within the related level before the rest.
        e.attachments = {
            {"image/png", "inline", "logo.png", "<logo@x>", Png()},
            {"application/msword", "attachment", "report.doc", "<doc@x>", Binary(700)},
            {"text/vcard", "attachment", "card.vcf", "<vcf@x>", "BEGIN:VCARD\r\nEND:VCARD\r\n"},
        };
        cases.push_back(e);
    }
    {
        // A plain message refers to nothing: a file with a content ID is an attachment.
        Expected e{"PlainWithContentIdFile", Base("Picture"), "multipart/mixed(text/plain,image/bmp)", {}, {}};
        e.message.attachments = {{"scan.bmp", "image/bmp", "scan@x", Binary(300)}};
        e.attachments = {{"image/bmp", "attachment", "scan.bmp", "<scan@x>", Binary(300)}};
        cases.push_back(e);
    }
    {
        // Inline records whose entries are missing: the related level opened for
        // them is still closed.
        Expected e{"InlineEntriesMissing", Base("Missing inline"),
                   "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html)),text/plain)", {},
                   {}};
        e.message.htmlBody = "<img src=\"cid:a@x\">";
        OlmAttachment missing{"a.png", "image/png", "a@x", Png()};
        missing.omitEntry = true;
        e.message.attachments = {missing, {"notes.txt", "text/plain", "", "notes\r\n"}};
        e.attachments = {{"text/plain", "attachment", "notes.txt", "", "notes\r\n"}};
        cases.push_back(e);
    }
    return cases;
}

// The parameter is the output mode: true for mbox with LF line ends, false for a single message
// with CR LF.
class Rfc822Readback : public ::testing::TestWithParam<bool> {};

// Converts all cases from one archive and reads each result twice, with GMime from memory and with
// Python from files. Structure, bodies and attachments are compared for both readers; most headers
// and the date are checked with Python, since the GMime reading carries the subject alone.
TEST_P(Rfc822Readback, BothReadersFindTheStructureHeadersAndBytes) {
    const bool mbox = GetParam();
    const std::vector<Expected> cases = Cases();
    std::vector<OlmMessage> messages;
    for (const auto& c : cases) messages.push_back(c.message);
    Archive archive = BuildArchive(messages);
    // The loops below index both lists with the same k, so a document that was not loaded must
    // stop the test here.
    ASSERT_EQ(archive.messages.size(), cases.size());

    const std::filesystem::path dir = archive.path.parent_path();
    std::vector<std::filesystem::path> files;
    std::string mboxText;
    std::vector<std::string> texts;
    for (size_t k = 0; k < cases.size(); ++k) {
        // Each case gets its own seed, and with it its own message number, so the boundaries of
        // neighbouring messages in the mbox file differ. In mbox mode the converter writes the
        // From line itself.
        const std::string text = Convert(archive.messages[k].get(), archive.proxy.get(), mbox, 1000 + int(k), nullptr,
                                         /*fromLine=*/mbox);
        texts.push_back(text);
        if (mbox) {
            mboxText += text + "\n";
        } else {
            files.push_back(dir / (std::string(cases[k].name) + ".eml"));
            // The stream is a temporary that is closed at the end of the statement, so the file is
            // complete on disk before Python opens it.
            std::ofstream(files.back(), std::ios::binary) << text;
        }
    }
    if (mbox) {
        files = {dir / "mail.mbox"};
        std::ofstream(files[0], std::ios::binary) << mboxText;
    }
    // In mbox mode a single file holds all cases, and Python has to divide it into the right
    // number of messages. A body line taken for a message start would already fail the count
    // below.
    const std::vector<Reading> python = ReadWithPython(mbox ? "mbox" : "eml", files);
    ASSERT_EQ(python.size(), cases.size());

    for (size_t k = 0; k < cases.size(); ++k) {
        const Expected& c = cases[k];
        SCOPED_TRACE(c.name);
        const OLMEmailMessage& item = *archive.messages[k];
        // The expected bodies are asked from the loaded message and not taken from the case,
        // because a message with HTML gets its plain text from the HTML and not from the body set
        // in Base().
        std::string plain, html;
        item.GetBody(plain);
        item.GetHTMLBody(html);
        // The readers decode the bodies with CR LF line ends; the line ends that
        // close a part are not compared.
        auto crlf = [](std::string s) {
            // For a text of nothing but line ends, or an empty one, the search returns npos, and
            // npos + 1 is 0, so the whole text is erased. Otherwise "a\nb\n" ends up as "a\r\nb".
            s.erase(s.find_last_not_of("\r\n") + 1);
            return std::regex_replace(s, std::regex("\r?\n"), "\r\n");
        };

        // The GMime parser is given a message and not an mbox file, so the From line is cut off
        // first.
        const Reading gmime = ReadWithGMime(mbox ? texts[k].substr(texts[k].find('\n') + 1) : texts[k]);
        for (const Reading* r : {&python[k], &gmime}) {
            const char* reader = r == &gmime ? "GMime" : "Python";
            SCOPED_TRACE(reader);
            EXPECT_TRUE(r->defects.empty()) << ::testing::PrintToString(r->defects) << "\n" << texts[k];
            EXPECT_EQ(r->structure, c.structure);
            // The bodies come first, then the attachments in their order.
            std::vector<Leaf> leaves = r->leaves;
            // A precondition for the index 0 below. A message with HTML has two bodies, any other
            // has one.
            ASSERT_GE(leaves.size(), html.empty() ? 1u : 2u);
            EXPECT_EQ(leaves[0].type, "text/plain");
            EXPECT_EQ(crlf(leaves[0].data), crlf(plain));
            // Two CRs in a row would mean that a line end that was already CR LF had been
            // converted a second time. The comparison through crlf() is backed up by this check on
            // the raw data.
            EXPECT_EQ(leaves[0].data.find("\r\r"), std::string::npos);
            leaves.erase(leaves.begin());
            if (!html.empty()) {
                EXPECT_EQ(leaves[0].type, "text/html");
                EXPECT_EQ(crlf(leaves[0].data), crlf(html));
                leaves.erase(leaves.begin());
            }
            ASSERT_EQ(leaves.size(), c.attachments.size());
            for (size_t a = 0; a < leaves.size(); ++a) {
                SCOPED_TRACE(a);
                const Leaf& want = c.attachments[a];
                EXPECT_EQ(leaves[a].type, want.type);
                EXPECT_EQ(leaves[a].disposition, want.disposition);
                EXPECT_EQ(leaves[a].filename, want.filename);
                EXPECT_EQ(leaves[a].contentId, want.contentId);
                // GMime gives the subject of an attached message and Python its text. Looking for
                // the subject inside the data works for both.
                if (want.type == "message/rfc822") EXPECT_NE(leaves[a].data.find(want.data), std::string::npos);
                else EXPECT_TRUE(leaves[a].data == want.data) << "bytes differ";
            }
        }
        const Reading& p = python[k];
        for (const auto& [name, value] : c.headers) EXPECT_EQ(p.Header(name), value) << name;
        // None of the cases sets a date, so all of them have the builder's default, here given in
        // UTC.
        EXPECT_EQ(p.date, "2011-06-21T23:48:10+00:00");
        EXPECT_EQ(p.Header("MIME-Version"), "1.0 (Converted by Drovane MIME Engine Ver 2.0)");
        EXPECT_EQ(p.Header("Message-ID"), "<" + c.message.messageId + ">");
        EXPECT_EQ(gmime.Header("Subject"), c.message.subject);
    }
}

// false becomes "Eml" and true "Mbox" in the test names, in place of the default numbering.
INSTANTIATE_TEST_SUITE_P(Modes, Rfc822Readback, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Mbox" : "Eml"; });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Byte-exact output
// ---------------------------------------------------------------------------

OlmMessage Small(const std::string& subject) {
    // Everything here is fixed, so that the complete output can be written out by hand. The
    // message ID is the same in each message made this way; as attachment entries are named after
    // it, two of them with attachments in one archive would need IDs of their own.
    OlmMessage m;
    m.subject = subject;
    m.messageId = "small@example.com";
    m.from = {"Ann", "ann@example.com"};
    m.to = {{"Bob", "bob@example.com"}};
    m.body = "Line one\nLine two\n";
    return m;
}

// Lets the expected text be written with LF. The argument must not contain CR LF already, or the
// result would have CR CR LF.
std::string WithCRLF(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

// The header block up to the place where the subject goes; kHeadersTail is the rest. Small() sets
// no separate sender, and the Sender line repeats the From address.
const char kHeadersOf[] =
    "Received: (Synthesized by Drovane MIME Converter Same as Date. Ignore in case of forensic analysis.); "
    "Tue Jun 21 23:48:10 2011\n"
    "From: \"Ann\" <ann@example.com>\n"
    "Sender: \"Ann\" <ann@example.com>\n"
    "To: \"Bob\" <bob@example.com>\n"
    "Date: Tue, 21 Jun 2011 23:48:10 +0000\n";
// There is no space after "Message-ID:", and the comparison is byte for byte, so this must stay as
// it is.
const char kHeadersTail[] =
    "Message-ID:<small@example.com>\n"
    "Importance: Normal\n"
    "MIME-Version: 1.0 (Converted by Drovane MIME Engine Ver 2.0)\n";

// Pins the complete output for the three basic shapes. Any change to header order, indentation or
// blank lines shows up here, even where mail readers would accept it. Seed 41 makes the message
// number 42, which appears in all boundaries.
TEST(Rfc822Golden, PlainAlternativeAndMixedMessages) {
    // The body's two LFs are written as "=0D=0A". The "=" at the very end is a soft line break: it
    // cancels the real line end after it, so a reader does not count one more line.
    OlmMessage plain = Small("Plain");
    OlmMessage alt = Small("Alt");
    alt.htmlBody = "<p>Hi</p>";
    // Gives all three nested levels with the smallest content: i.png is referred to by the HTML
    // and goes to the related level, a.txt to the mixed one. "PNGDATA" becomes "UE5HREFUQQ==" and
    // "hello\n" becomes "aGVsbG8K". The plain part is "Hi " with its space, the text that remains
    // of the HTML.
    OlmMessage mixed = Small("Mixed");
    mixed.htmlBody = "<p>Hi <img src=\"cid:i@x\"></p>";
    mixed.attachments = {{"i.png", "image/png", "i@x", "PNGDATA"}, {"a.txt", "text/plain", "", "hello\n"}};
    Archive archive = BuildArchive({plain, alt, mixed});
    const std::string head = kHeadersOf;

    // A single text part: its header follows the MIME-Version line directly.
    EXPECT_EQ(Convert(archive.messages[0].get(), archive.proxy.get(), false, 41),
              WithCRLF(head + "Subject: Plain\n" + kHeadersTail +
                       "Content-Type: text/plain;charset=\"utf-8\"\n"
                       "Content-Transfer-Encoding: quoted-printable\n"
                       "\n"
                       "Line one=0D=0ALine two=0D=0A=\n"));

    // MBOX mode with its own From line: LF line ends throughout.
    EXPECT_EQ(Convert(archive.messages[1].get(), archive.proxy.get(), true, 41, nullptr, true),
              "From - Tue Jun 21 23:48:12 2011\n" + head + "Subject: Alt\n" + kHeadersTail +
                  "Content-Type: multipart/alternative;\n"
                  "    boundary=\"----=_NEXTPART_ALTERNATE_42\"\n"
                  "\n"
                  "This is a multi-part message in MIME 1.0 format\n"
                  "\n"
                  "\n"
                  "------=_NEXTPART_ALTERNATE_42\n"
                  "Content-Type: text/plain;charset=\"utf-8\"\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "Hi=0D=0A\n"
                  "------=_NEXTPART_ALTERNATE_42\n"
                  "Content-Type: text/html;charset=\"utf-8\"\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "<p>Hi</p>\n"
                  "\n"
                  "------=_NEXTPART_ALTERNATE_42--\n"
                  "\n"
                  "\n");

    // The three boundaries share the number 42 and differ in the word before it, so none of them
    // is the start of another. The note for readers without MIME stands once, at the outermost
    // level.
    EXPECT_EQ(Convert(archive.messages[2].get(), archive.proxy.get(), false, 41),
              WithCRLF(head + "Subject: Mixed\n" + kHeadersTail +
                       "Content-Type: multipart/mixed;\n"
                       "  boundary=\"----=_NEXTPART_MIXED_42\"\n"
                       "\n"
                       "This is a multi-part message in MIME 1.0 format\n"
                       "\n"
                       "------=_NEXTPART_MIXED_42\n"
                       "Content-Type: multipart/related;\n"
                       "   boundary=\"----=_NEXTPART_RELATED_42\"\n"
                       "\n"
                       "------=_NEXTPART_RELATED_42\n"
                       "Content-Type: multipart/alternative;\n"
                       "    boundary=\"----=_NEXTPART_ALTERNATE_42\"\n"
                       "\n"
                       "------=_NEXTPART_ALTERNATE_42\n"
                       "Content-Type: text/plain;charset=\"utf-8\"\n"
                       "Content-Transfer-Encoding: quoted-printable\n"
                       "\n"
                       "Hi =0D=0A\n"
                       "------=_NEXTPART_ALTERNATE_42\n"
                       "Content-Type: text/html;charset=\"utf-8\"\n"
                       "Content-Transfer-Encoding: quoted-printable\n"
                       "\n"
                       "<p>Hi <img src=3D\"cid:i@x\"></p>\n"
                       "\n"
                       "------=_NEXTPART_ALTERNATE_42--\n"
                       "\n"
                       "\n"
                       "------=_NEXTPART_RELATED_42\n"
                       "Content-Type: image/png; name=\"i.png\"\n"
                       "Content-Transfer-Encoding: base64\n"
                       "Content-ID: <i@x>\n"
                       "Content-Disposition: inline; filename=\"i.png\"\n"
                       "\n"
                       "UE5HREFUQQ==\n"
                       "\n"
                       "\n"
                       "------=_NEXTPART_RELATED_42--\n"
                       "\n"
                       "\n"
                       "------=_NEXTPART_MIXED_42\n"
                       "Content-Type: text/plain; name=\"a.txt\"\n"
                       "Content-Transfer-Encoding: base64\n"
                       "Content-Disposition: attachment; filename=\"a.txt\"\n"
                       "\n"
                       "aGVsbG8K\n"
                       "\n"
                       "\n"
                       "------=_NEXTPART_MIXED_42--\n"
                       "\n"
                       "\n"));
}

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

// The header block of a message (up to the first empty line), one entry per line.
std::vector<std::string> HeaderLines(const std::string& text, const std::string& eol) {
    // An empty line makes `end` equal to `start` and stops the loop, so no entry is ever empty and
    // callers may look at the first character. A folded header gives one entry for each of its
    // lines.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(eol, start)) != std::string::npos && end != start; start = end + eol.size())
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Puts line breaks into the subject, names, an address, a file name and a content type, and checks
// that the set of header names in the output stays the same. The breaks must be carried inside an
// encoded value, not written as they are.
TEST(Rfc822Headers, LineBreaksInValuesNeverStartAHeader) {
    // The words in capitals are placeholders that the edit function finds in the XML and replaces.
    // They have to be distinct and must not occur anywhere else in the document.
    OlmMessage m = Small("SUBJECT");
    m.from = {"FROMNAME", "ann@example.com"};
    m.to = {{"TONAME", "bob@example.com"}, {"Plain", "TOADDR"}};
    m.attachments = {{"FILENAME", "CTYPE", "", "data"}};
    // Values with CR and LF reach the reader as character references.
    const std::string evil = "x&#13;&#10;Bcc: victim@example.com&#10;X-Injected: 1";
    Archive archive = BuildArchive({m}, {{0, [&](std::string xml) {
                                              // Each key is replaced until it no longer occurs.
                                              // This ends because the replacement contains none of
                                              // the keys.
                                              for (const char* key : {"SUBJECT", "FROMNAME", "TONAME", "TOADDR",
                                                                      "FILENAME", "CTYPE"})
                                                  for (size_t at; (at = xml.find(key)) != std::string::npos;)
                                                      xml.replace(at, std::strlen(key), evil);
                                              return xml;
                                          }}});
    ASSERT_EQ(archive.messages.size(), 1u);
    for (bool mbox : {false, true}) {
        SCOPED_TRACE(mbox ? "mbox" : "eml");
        const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), mbox);
        const std::string eol = mbox ? "\n" : "\r\n";
        std::set<std::string> names;
        for (const std::string& line : HeaderLines(text, eol)) {
            // Lines that begin with a space or tab continue the header before them and have no
            // name of their own.
            if (line[0] == ' ' || line[0] == '\t') continue;
            names.insert(line.substr(0, line.find(':')));
        }
        // The set must match exactly, so both an added and a lost header fail. Content-Type is the
        // last one because the message is a multipart, and the transfer encodings stand in the
        // parts.
        EXPECT_EQ(names, (std::set<std::string>{"Received", "From", "Sender", "To", "Date", "Subject", "Message-ID",
                                                "Importance", "MIME-Version", "Content-Type"}));
        // Searches the whole text and not just the first header block, since the file name and the
        // content type are written into the header of a part.
        EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
        EXPECT_EQ(text.find("\nX-Injected"), std::string::npos);

        const Reading gmime = ReadWithGMime(text);
        // A content type with line breaks in it cannot be used, and the part is read back as
        // application/octet-stream.
        EXPECT_EQ(gmime.structure, "multipart/mixed(text/plain,application/octet-stream)");
        ASSERT_EQ(gmime.leaves.size(), 2u);
        EXPECT_EQ(gmime.leaves[1].data, "data");
        // The value is kept in full: the reader gets the same CR and LF back after decoding. They
        // are neither dropped nor replaced by spaces.
        EXPECT_EQ(gmime.leaves[1].filename, "x\r\nBcc: victim@example.com\nX-Injected: 1");
        EXPECT_EQ(gmime.Header("Subject"), "x\r\nBcc: victim@example.com\nX-Injected: 1");
    }
}

TEST(Rfc822Headers, DatesAreEnglishUnderAnyLocale) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default locale applies to the whole process, so the old one is saved here and restored
    // directly after the conversion, before the checks. Tests that run later must not see the
    // German one.
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    Archive archive = BuildArchive({Small("Datum")});
    const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), true, 5, nullptr, true);
    icu::Locale::setDefault(previous, status);
    // With German names the weekday would start with "Di" instead of "Tue". All three places that
    // write a date are checked: the From line, the Date header and the Received line.
    EXPECT_EQ(text.rfind("From - Tue Jun 21 23:48:12 2011\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nDate: Tue, 21 Jun 2011 23:48:10 +0000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("analysis.); Tue Jun 21 23:48:10 2011\n"), std::string::npos) << text;
}

struct IdCase {
    const char* stored;  // nullptr: no id element
    std::string written;
};

TEST(Rfc822Headers, MessageIdsAreBracketedOrSynthesised) {
    // Seed 99: the message number is 100; the id text is the seeded UUID.
    const std::string uuid = NewUuidStringSeeded(99);
    // A stored ID gets the brackets it lacks, on one side or both, and is otherwise left alone. An
    // empty element counts the same as none at all: both get the UUID for the seed, followed by
    // "@" and the message number 100.
    const IdCase cases[] = {
        {"abc@example.com", "<abc@example.com>"},
        {"<abc@example.com>", "<abc@example.com>"},
        {"<abc@example.com", "<abc@example.com>"},
        // The archive's id as it stands, whatever its form.
        {"12345678.abc@example.com", "<12345678.abc@example.com>"},
        {"<436B7B0D.8080601@wanadoo.fr>", "<436B7B0D.8080601@wanadoo.fr>"},
        {"1234%678.abc@example.com", "<1234%678.abc@example.com>"},
        {"1234567.abc@example.com", "<1234567.abc@example.com>"},
        {"", "<" + uuid + "@100>"},
        {nullptr, "<" + uuid + "@100>"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        std::string xml = "<emails><email><OPFMessageCopySubject>s</OPFMessageCopySubject>";
        // The IDs contain "<" and ">", which have to be escaped to survive as XML text.
        if (c.stored) xml += "<OPFMessageCopyMessageID>" + olmxml::Escape(c.stored) + "</OPFMessageCopyMessageID>";
        xml += "</email></emails>";
        // The message is built straight from XML with no entry positions, so no archive is needed
        // and the conversion gets a null one.
        OLMEmailMessage message(xml.data(), xml.size(), {});
        const std::string text = Convert(&message, nullptr, false, 99);
        EXPECT_NE(text.find("\r\nMessage-ID:" + c.written + "\r\n"), std::string::npos) << text;
    }
}

// Covers how the seed turns into message numbers, and the result for a null message.
TEST(Rfc822Converter, SeedsNumbersAndNullItems) {
    Archive archive = BuildArchive({Small("Seeds")});
    const OLMEmailMessage* item = archive.messages[0].get();
    // The same seed gives the same text; each further message of one converter
    // gets the next number.
    EXPECT_EQ(Convert(item, archive.proxy.get(), false, 12345), Convert(item, archive.proxy.get(), false, 12345));
    // One converter for two messages, unlike the helper above, which starts again from the seed on
    // each call. The counter is raised before a message is written: 12345 gives 12346 for the
    // first message and 12347 for the second.
    OLMMessageToRFCConverter converter(false, false, 12345);
    std::ostringstream first, second;
    converter.Convert(first, item, archive.proxy.get());
    EXPECT_EQ(converter.MessageNumber(), 12346);
    converter.Convert(second, item, archive.proxy.get());
    EXPECT_EQ(converter.MessageNumber(), 12347);

    // A negative number: unsigned in boundaries, signed in synthesised ids.
    std::string xml =
        "<emails><email><OPFMessageGetHasHTML>1</OPFMessageGetHasHTML>"
        "<OPFMessageCopyHTMLBody>&lt;p&gt;x&lt;/p&gt;</OPFMessageCopyHTMLBody></email></emails>";
    OLMEmailMessage noId(xml.data(), xml.size(), {});
    // Seed -5 gives number -4. As an unsigned 32-bit value that is 4294967296 - 4 = 4294967292 in
    // the boundary, while the ID is written with "-4".
    const std::string negative = Convert(&noId, nullptr, false, -5);
    EXPECT_NE(negative.find("_ALTERNATE_4294967292\""), std::string::npos) << negative;
    EXPECT_NE(negative.find("@-4>"), std::string::npos) << negative;

    // Seed 0: numbers from the clock.
    OLMMessageToRFCConverter clock(false, false, 0);
    std::ostringstream out;
    clock.Convert(out, item, archive.proxy.get());
    // The number is a signed 32-bit value, so both sides are cut to unsigned 32 bits before
    // comparing. The 60 seconds allow for a slow run.
    EXPECT_NEAR(static_cast<double>(static_cast<uint32_t>(clock.MessageNumber())),
                static_cast<double>(static_cast<uint32_t>(std::time(nullptr))), 60.0);

    // A null message returns 2 and leaves the stream untouched, so a caller can tell it from a
    // message that was converted.
    std::ostringstream none;
    EXPECT_EQ(converter.Convert(none, nullptr, archive.proxy.get()), 2);
    EXPECT_TRUE(none.str().empty());
}

// The flag claims HTML, written as "1E0", but there is no HTML body element. The converter has to
// go by the text it finds, otherwise it would announce an alternative part and have nothing to put
// in it.
TEST(Rfc822Converter, HtmlFlagWithoutHtmlTextGivesAPlainMessage) {
    const std::string xml =
        "<emails><email><OPFMessageCopyBody>Only plain</OPFMessageCopyBody>"
        "<OPFMessageGetHasHTML>1E0</OPFMessageGetHasHTML></email></emails>";
    OLMEmailMessage message(xml.data(), xml.size(), {});
    OLMMessageToRFCConverter converter(false, false, 3);
    std::ostringstream out;
    ASSERT_EQ(converter.Convert(out, &message, nullptr), 0);
    EXPECT_EQ(converter.CurrentStructure(), OLMMessageToRFCConverter::kPlainOnly);
    const Reading gmime = ReadWithGMime(out.str());
    EXPECT_EQ(gmime.structure, "text/plain");
    ASSERT_EQ(gmime.leaves.size(), 1u);
    // Compares the beginning alone, because a text without a line end gains one when it is
    // written.
    EXPECT_EQ(gmime.leaves[0].data.rfind("Only plain", 0), 0u);
}

// ---------------------------------------------------------------------------
// Stored sources
// ---------------------------------------------------------------------------

TEST(Rfc822Converter, StoredSourceIsCopiedAlone) {
    // The cases: LF and CR LF both come out as CR LF without doubling (the CR is a character
    // reference because XML parsers turn a literal one into LF). In mbox mode "From " and ">From "
    // each gain a ">", "Fromage" does not, and the final line end is dropped. A source element
    // that is present but empty gives an empty message, not a synthesised one.
    struct Case {
        const char* name;
        std::string stored;  // as XML text
        bool mbox;
        std::string written;
    } cases[] = {
        {"EmlLineEnds", "Subject: x\n\nbody\n&#13;\nlast", false, "Subject: x\r\n\r\nbody\r\n\r\nlast"},
        {"MboxQuoting", "Subject: x\n\nFrom here\n&gt;From there\nFromage\n", true,
         "Subject: x\n\n>From here\n>>From there\nFromage"},
        {"EmptySource", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = "<emails><email><OPFMessageCopySource>" + c.stored +
                                "</OPFMessageCopySource><OPFMessageCopySubject>s</OPFMessageCopySubject>"
                                "</email></emails>";
        OLMEmailMessage message(xml.data(), xml.size(), {});
        // The From line is asked for, yet none is expected: a stored source is written without
        // one, and the subject element beside it is ignored. A caller that builds an mbox has to
        // add the line itself for such messages.
        EXPECT_EQ(Convert(&message, nullptr, c.mbox, 3, nullptr, true), c.written);
    }
}

// ---------------------------------------------------------------------------
// Attachments
// ---------------------------------------------------------------------------

TEST(Rfc822Attachments, MissingEntriesAreLoggedAndLeftOut) {
    OlmMessage m = Small("Missing");
    // Index 0 is an ordinary file and index 1 an inline one, both with a record but no entry.
    // Together with kept.txt they show that a gap on either level does not stop what comes after
    // it.
    OlmAttachment gone{"gone.pdf", "application/pdf", "", "x"};
    gone.omitEntry = true;
    OlmAttachment goneInline{"pic.png", "image/png", "p@x", "y"};
    goneInline.omitEntry = true;
    m.htmlBody = "<img src=\"cid:p@x\">";
    m.attachments = {gone, goneInline, {"kept.txt", "text/plain", "", "kept"}};
    Archive archive = BuildArchive({m});
    auto logger = std::make_shared<RecordingLogger>();
    const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), false, 8, logger);
    // The inline file is reported first although it is second in the record list, because the
    // related level is written before the ordinary attachments. Each line gives the entry name
    // and, in brackets, the file name.
    ASSERT_EQ(logger->lines.size(), 2u);
    const std::wstring prefix = L"ERROR : Attachment entry not found: " +
                                DrovaneStringUtilities::UTF8ToWString(kFolder) + L"/com.microsoft.__Attachments/";
    EXPECT_EQ(logger->lines[0], prefix + L"small@example.com_0001 (\"pic.png\")");
    EXPECT_EQ(logger->lines[1], prefix + L"small@example.com_0000 (\"gone.pdf\")");

    const Reading gmime = ReadWithGMime(text);
    EXPECT_TRUE(gmime.defects.empty()) << ::testing::PrintToString(gmime.defects);
    EXPECT_EQ(gmime.structure,
              "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html)),text/plain)");
    EXPECT_EQ(gmime.leaves.back().data, "kept");
    // Without an archive every attachment counts as missing.
    auto noArchive = std::make_shared<RecordingLogger>();
    // With a null archive kept.txt cannot be read either, which makes three lines instead of two.
    // The conversion itself still returns 0, as the helper checks.
    Convert(archive.messages[0].get(), nullptr, false, 8, noArchive);
    EXPECT_EQ(noArchive->lines.size(), 3u);
}

// Readers without RFC 2231 take the name from the Content-Type; plain names are
// quoted right after the "=".
TEST(Rfc822Attachments, NamesStandOnTheContentTypeAndTheDisposition) {
    OlmMessage m = Small("Names");
    m.attachments = {{"plan v2.pdf", "application/pdf", "", "pdf"},
                     {"Pr\xC3\xBC" "fung.txt", "text/plain", "", "txt"},
                     {"message 1.eml", "message/rfc822", "", kInner}};
    Archive archive = BuildArchive({m});
    const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), false);
    // The name with an umlaut is written in two ways: as an encoded word on the Content-Type and
    // in the RFC 2231 form "filename*=" on the disposition. The attached message has the encoding
    // 7bit, since MIME does not allow base64 for message/rfc822.
    for (const char* lines : {
             "Content-Type: application/pdf; name=\"plan v2.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"plan v2.pdf\"\r\n",
             "Content-Type: text/plain; name=\"=?utf-8?B?UHLDvGZ1bmcudHh0?=\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename*=utf-8''Pr%C3%BCfung.txt\r\n",
             "Content-Type: message/rfc822; name=\"message 1.eml\"\r\nContent-Transfer-Encoding: 7bit\r\n"
             "Content-Disposition: attachment; filename=\"message 1.eml\"\r\n\r\n"})
        EXPECT_NE(text.find(lines), std::string::npos) << lines << "\n" << text;
}

// A body line that an mboxrd writer would quote starts with an escape instead,
// so readers of every mbox convention show it unchanged.
TEST(Rfc822Converter, FromLinesOfQuotedPrintableBodiesNeedNoQuoting) {
    // The 47 filler characters are counted. "=46rom the desk of Ann" takes 22 characters and
    // "=0D=0A" another 6, which makes 28; with 47 more it is 75, and the "=" of the soft break
    // fills the line to 76. ">From here" therefore starts the next line and needs its ">" written
    // as "=3E". Other text before it would move the break and the test would miss its case.
    OlmMessage m = Small("From lines");
    // The soft break of the first encoded line falls right before ">From".
    m.body = "From the desk of Ann\n" + std::string(47, 'x') + ">From here\n";
    Archive archive = BuildArchive({m});
    const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), true, 7, nullptr, true);
    EXPECT_NE(text.find("\n=46rom the desk of Ann=0D=0A"), std::string::npos) << text;
    // In mbox mode the output stops at the "=" without a line end. Whoever writes the mbox file
    // supplies it, as the code below does with "\n".
    EXPECT_TRUE(text.ends_with("=\n=3EFrom here=0D=0A=")) << text;
    EXPECT_EQ(text.find("\n>From"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n>>From"), std::string::npos) << text;
    const std::filesystem::path file = archive.path.parent_path() / "from-lines.mbox";
    std::ofstream(file, std::ios::binary) << text << "\n";
    const auto python = ReadWithPython("mbox", {file});
    ASSERT_EQ(python.size(), 1u);
    ASSERT_EQ(python[0].leaves.size(), 1u);
    const std::string body = "From the desk of Ann\r\n" + std::string(47, 'x') + ">From here\r\n";
    EXPECT_EQ(python[0].leaves[0].data.substr(0, body.size()), body);
    // Whatever follows the body may consist of line ends alone. If there is nothing after it, the
    // search returns npos as well.
    EXPECT_EQ(python[0].leaves[0].data.find_first_not_of("\r\n", body.size()), std::string::npos);
}

// HTML bodies whose tree would cost the HTML parser far more than their size
// (formatting elements left open across paragraphs, a tag with many
// attributes): the message is written whole, its HTML part the body byte for
// byte and its text part every word of the body in order, as Python reads it.
TEST(Rfc822Converter, CostlyHtmlBodiesAreWrittenWhole) {
    std::string open, attributes = "<p";
    // Gives "<b id=0><p>w0<b id=1><p>w1" and so on, with no tag closed. The numbered words let the
    // test see later whether text was lost or moved.
    for (int i = 0; i < 3000; ++i) open += "<b id=" + std::to_string(i) + "><p>w" + std::to_string(i);
    // One tag with 20000 attributes and a text of just two words, so the cost lies in the tag and
    // not in the text.
    for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i);
    attributes += ">w0 w1</p>";
    std::vector<OlmMessage> messages;
    for (const std::string* html : {&open, &attributes}) {
        OlmMessage m = Small("Costly " + std::to_string(messages.size()));
        m.messageId = "costly" + std::to_string(messages.size()) + "@example.com";
        m.htmlBody = *html;
        messages.push_back(m);
    }
    Archive archive = BuildArchive(messages);
    ASSERT_EQ(archive.messages.size(), messages.size());
    std::vector<std::filesystem::path> files;
    for (size_t k = 0; k < messages.size(); ++k) {
        files.push_back(archive.path.parent_path() / ("costly" + std::to_string(k) + ".eml"));
        std::ofstream(files.back(), std::ios::binary) << Convert(archive.messages[k].get(), archive.proxy.get(), false);
    }
    const auto python = ReadWithPython("eml", files);
    ASSERT_EQ(python.size(), messages.size());
    for (size_t k = 0; k < messages.size(); ++k) {
        SCOPED_TRACE(messages[k].subject);
        EXPECT_TRUE(python[k].defects.empty()) << ::testing::PrintToString(python[k].defects);
        // The messages have no attachments, so the text and HTML parts are all there is.
        ASSERT_EQ(python[k].leaves.size(), 2u);
        EXPECT_EQ(python[k].leaves[0].type, "text/plain");
        EXPECT_EQ(python[k].leaves[1].type, "text/html");
        // The line end that closes the part is the boundary's.
        const std::string& html = python[k].leaves[1].data;
        // The part must begin with the whole body, and what is left over may be line ends alone.
        // The result is reported by sizes because printing both texts would flood the log.
        EXPECT_TRUE(html.compare(0, messages[k].htmlBody.size(), messages[k].htmlBody) == 0 &&
                    html.find_first_not_of("\r\n", messages[k].htmlBody.size()) == std::string::npos)
            << "the HTML part (" << html.size() << " bytes) is not the body (" << messages[k].htmlBody.size()
            << " bytes)";
        const std::string& text = python[k].leaves[0].data;
        // The first body has the words w0 to w2999, the second w0 and w1.
        const int words = k == 0 ? 3000 : 2;
        size_t from = 0;
        for (int i = 0; i < words; ++i) {
            // "w<i>" as a whole word, after the one before it.
            const std::string word = "w" + std::to_string(i);
            // Looks for the word from where the last one ended, which enforces the order. A hit
            // followed by a digit belongs to a longer number and is passed over: "w1" is also
            // found in "w10", where the next character is "0". If no whole word is left, `from`
            // becomes npos and the check below fails.
            for (from = text.find(word, from); from != std::string::npos; from = text.find(word, from + 1)) {
                const size_t end = from + word.size();
                if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) break;
            }
            ASSERT_NE(from, std::string::npos) << word << " is missing or out of order";
            from += word.size();
        }
    }
}

// An attached message is the archive's bytes, not one byte more: the line end
// before the next boundary is the boundary's own.
TEST(Rfc822Attachments, AttachedMessagesAreTheArchiveBytesExactly) {
    // The three attached messages differ in their line ends: CR LF, LF alone, and no line end at
    // the last line. The delivery report is there because its type is copied without encoding too.
    const std::string lfInner = "From: lf@example.com\nSubject: LF lines\n\nBody\n";
    const std::string openInner = "From: open@example.com\r\nSubject: Open\r\n\r\nNo line end";
    const std::string report = "Reporting-MTA: dns; mx.example.com\r\n\r\nFinal-Recipient: rfc822; a@example.com\r\n";
    OlmMessage m = Small("Attached");
    m.attachments = {{"crlf.eml", "message/rfc822", "", kInner},
                     {"lf.eml", "message/rfc822", "", lfInner},
                     {"open.eml", "message/rfc822", "", openInner},
                     {"report.txt", "message/delivery-status", "", report}};
    Archive archive = BuildArchive({m});
    const std::string eml = Convert(archive.messages[0].get(), archive.proxy.get(), false);
    const std::string mbox = Convert(archive.messages[0].get(), archive.proxy.get(), true);
    // In mbox mode the content gets LF line ends like the rest of the file; in eml mode it stays
    // as stored, so the LF message keeps its LFs inside a CR LF file.
    const std::string lfReport = std::regex_replace(report, std::regex("\r\n"), "\n");
    const struct {
        const char* name;
        std::string eml, mbox;  // the part's content in each mode
    } parts[] = {{"crlf.eml", kInner, std::regex_replace(kInner, std::regex("\r\n"), "\n")},
                 {"lf.eml", lfInner, lfInner},
                 {"open.eml", openInner, std::regex_replace(openInner, std::regex("\r\n"), "\n")},
                 {"report.txt", report, lfReport}};
    for (const auto& part : parts) {
        const std::string head = std::string("filename=\"") + part.name + "\"";
        // Ties both ends down: the content starts right after the blank line of the part header,
        // and exactly one line end stands between its last byte and the boundary. An extra one
        // would become part of the attached message for the reader.
        EXPECT_NE(eml.find(head + "\r\n\r\n" + part.eml + "\r\n------=_NEXTPART_MIXED_"), std::string::npos)
            << part.name << "\n" << eml;
        EXPECT_NE(mbox.find(head + "\n\n" + part.mbox + "\n------=_NEXTPART_MIXED_"), std::string::npos)
            << part.name << "\n" << mbox;
    }

    // Python's email package reads the attached message back as it was stored.
    const std::filesystem::path emlFile = archive.path.parent_path() / "attached.eml";
    const std::filesystem::path mboxFile = archive.path.parent_path() / "attached.mbox";
    std::ofstream(emlFile, std::ios::binary) << eml;
    // Convert was called without its From line, so one is put in front here; the mbox reader finds
    // messages by it.
    std::ofstream(mboxFile, std::ios::binary) << "From - Tue Jun 21 23:48:12 2011\n" << mbox << "\n\n";
    for (const auto& [mode, file] : {std::pair{"eml", emlFile}, std::pair{"mbox", mboxFile}}) {
        const auto readings = ReadWithPython(mode, {file});
        ASSERT_EQ(readings.size(), 1u) << mode;
        EXPECT_EQ(readings[0].defects, std::vector<std::string>{}) << mode;
        const auto& leaves = readings[0].leaves;
        // Searched by file name because the body text comes first among the leaves. The text is
        // compared with the CR LF original in both modes, so the Python reader must return
        // attached messages with CR LF even from the mbox file.
        auto crlf = std::find_if(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.filename == "crlf.eml"; });
        ASSERT_NE(crlf, leaves.end()) << mode;
        EXPECT_EQ(crlf->data, kInner) << mode;
    }
}

// A quoted-printable text that ends in a line end reads back with that one line end,
// whatever the message's shape; a text without one gains one.
TEST(Rfc822Converter, TextThatEndsALineGainsNoSecondLineEnd) {
    const std::string text = "Line 1.\nLine 2.\nLine 3.\n";
    OlmMessage single = Small("Single");
    single.body = text;
    OlmMessage open = Small("Open");
    open.body = "No line end";
    OlmMessage mixed = Small("Mixed");
    mixed.body = text;
    mixed.attachments = {{"a.bin", "application/octet-stream", "", "data"}};
    OlmMessage alternative = Small("Alternative");
    alternative.htmlBody = "<p>Line 3.</p>\n";
    Archive archive = BuildArchive({single, open, mixed, alternative});
    // Names the message by its position in the archive and the type of the part to look at. For
    // the last message that is the HTML part, as its text part is derived and not the body given.
    const struct {
        size_t message;
        const char* type;
        // The CR LF in these values comes from line ends encoded as "=0D=0A". "No line end" has
        // none to encode; it gains the real line end after the part, which is read back as a plain
        // LF.
        std::string decoded;
    } cases[] = {{0, "text/plain", "Line 1.\r\nLine 2.\r\nLine 3.\r\n"},
                 {1, "text/plain", "No line end\n"},
                 {2, "text/plain", "Line 1.\r\nLine 2.\r\nLine 3.\r\n"},
                 {3, "text/html", "<p>Line 3.</p>\r\n"}};
    for (const bool mbox : {false, true}) {
        std::vector<std::filesystem::path> files;
        const std::filesystem::path mboxFile = archive.path.parent_path() / "texts.mbox";
        std::ofstream box;
        if (mbox) box.open(mboxFile, std::ios::binary);
        for (size_t k = 0; k < archive.messages.size(); ++k) {
            // A different seed for each message keeps the boundaries in the shared mbox file
            // apart.
            const std::string message = Convert(archive.messages[k].get(), archive.proxy.get(), mbox, 7 + k);
            if (mbox) {
                box << "From - Tue Jun 21 23:48:12 2011\n" << message << "\n\n";
            } else {
                files.push_back(archive.path.parent_path() / ("text" + std::to_string(k) + ".eml"));
                std::ofstream(files.back(), std::ios::binary) << message;
            }
        }
        if (mbox) {
            // Closed explicitly because `box` lives until the end of the loop body, and its last
            // bytes have to be on disk before Python reads the file.
            box.close();
            files = {mboxFile};
        }
        const auto readings = ReadWithPython(mbox ? "mbox" : "eml", files);
        ASSERT_EQ(readings.size(), archive.messages.size());
        for (const auto& c : cases) {
            const auto& leaves = readings[c.message].leaves;
            auto leaf = std::find_if(leaves.begin(), leaves.end(), [&](const Leaf& l) { return l.type == c.type; });
            ASSERT_NE(leaf, leaves.end()) << c.message;
            EXPECT_EQ(leaf->data, c.decoded) << "message " << c.message << (mbox ? " (mbox)" : " (eml)");
            EXPECT_EQ(readings[c.message].defects, std::vector<std::string>{}) << c.message;
        }
    }
}

TEST(Rfc822Attachments, RecordsWithoutPathAreSkippedButTheRelatedLevelIsClosed) {
    // An inline record and an ordinary record, both without archive path.
    const std::string xml =
        "<emails><email><OPFMessageCopyBody>b</OPFMessageCopyBody><OPFMessageGetHasHTML>1</OPFMessageGetHasHTML>"
        "<OPFMessageCopyHTMLBody>&lt;img src=\"cid:c@x\"&gt;</OPFMessageCopyHTMLBody><OPFMessageCopyAttachmentList>"
        "<messageAttachment OPFAttachmentContentID=\"c@x\" OPFAttachmentContentFileSize=\"5\"/>"
        "<messageAttachment OPFAttachmentName=\"n\" OPFAttachmentContentFileSize=\"5\"/>"
        "</OPFMessageCopyAttachmentList></email></emails>";
    // The records state a size but no entry path, which the builder cannot produce, so the XML is
    // written by hand and the list of positions is empty.
    OLMEmailMessage message(xml.data(), xml.size(), {});
    auto logger = std::make_shared<RecordingLogger>();
    const std::string text = Convert(&message, nullptr, false, 8, logger);
    // A record without a path is passed over silently. An error line is for records that name an
    // entry which cannot be found.
    EXPECT_TRUE(logger->lines.empty());
    const Reading gmime = ReadWithGMime(text);
    EXPECT_TRUE(gmime.defects.empty()) << ::testing::PrintToString(gmime.defects) << text;
    EXPECT_EQ(gmime.structure, "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html)))");
    // Seed 8 gives number 9. Both levels were opened because of the records, and each needs its
    // end boundary although no file was written into it.
    EXPECT_NE(text.find("\r\n------=_NEXTPART_RELATED_9--\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n------=_NEXTPART_MIXED_9--\r\n"), std::string::npos) << text;
}

TEST(Rfc822Attachments, ContentTypesThatBase64CannotCarry) {
    OlmMessage m = Small("Types");
    const std::string report =
        "Reporting-MTA: dns; mx.example.com\r\n\r\nFinal-Recipient: rfc822; a@example.com\r\n"
        "Action: failed\r\nStatus: 5.0.0\r\n";
    // The delivery report keeps its type and goes out unencoded. The two multipart types, in any
    // letter case, and the empty one become application/octet-stream, because a multipart label
    // would make readers look for boundaries in the data. The Binary sizes differ, so a mix-up
    // between the parts would be noticed.
    m.attachments = {{"status.txt", "message/delivery-status", "", report},
                     {"mac.bin", "multipart/appledouble", "", Binary(100)},
                     {"signed.bin", "Multipart/Signed", "", Binary(101)},
                     {"untyped.bin", "", "", Binary(102)},
                     {"zero.txt", "text/plain", "", "zero"}};
    // A record that states size 0 but whose entry holds bytes is written from its entry.
    Archive archive = BuildArchive({m}, {{0, [](std::string xml) {
                                              // The size of "zero" is 4 and is stored as "4E0".
                                              // The search includes the quotes, so it finds this
                                              // record and not one whose size merely contains
                                              // these characters. If the builder wrote the size in
                                              // another form, find would return npos and replace
                                              // would throw.
                                              const std::string size = "OPFAttachmentContentFileSize=\"4E0\"";
                                              return xml.replace(xml.find(size), size.size(),
                                                                 "OPFAttachmentContentFileSize=\"0E0\"");
                                          }}});
    // Makes sure that the edit took effect: the last record must count as empty, or the test would
    // not cover the case it is meant for.
    ASSERT_EQ(std::prev(archive.messages[0]->AttachmentsEnd())->GetKind(), OLMAttachmentKind::Empty);
    for (bool mbox : {false, true}) {
        SCOPED_TRACE(mbox ? "mbox" : "eml");
        const std::string text = Convert(archive.messages[0].get(), archive.proxy.get(), mbox);
        const Reading gmime = ReadWithGMime(text);
        EXPECT_TRUE(gmime.defects.empty()) << ::testing::PrintToString(gmime.defects);
        const std::string structure =
            "multipart/mixed(text/plain,message/delivery-status,application/octet-stream,"
            "application/octet-stream,application/octet-stream,text/plain)";
        EXPECT_EQ(gmime.structure, structure);
        ASSERT_EQ(gmime.leaves.size(), 6u);
        EXPECT_EQ(gmime.leaves[1].filename, "status.txt");
        // Compared in eml mode alone, because mbox mode turns the CR LF of the report into LF. The
        // comparison stops at the report's length, so a line end after it does not matter.
        if (!mbox) {
            EXPECT_EQ(gmime.leaves[1].data.substr(0, report.size()), report);
        }
        EXPECT_EQ(gmime.leaves[2].data, Binary(100));
        EXPECT_EQ(gmime.leaves[3].data, Binary(101));
        EXPECT_EQ(gmime.leaves[4].data, Binary(102));
        EXPECT_EQ(gmime.leaves[5].data, "zero");

        const std::filesystem::path file = archive.path.parent_path() / (mbox ? "types-mbox.eml" : "types.eml");
        std::ofstream(file, std::ios::binary) << text;
        // Both texts are read in "eml" mode, since neither has a From line; the mbox version is
        // the same kind of message with LF line ends.
        const auto python = ReadWithPython("eml", {file});
        ASSERT_EQ(python.size(), 1u);
        EXPECT_TRUE(python[0].defects.empty()) << ::testing::PrintToString(python[0].defects);
        EXPECT_EQ(python[0].structure, structure);
    }
}

TEST(Rfc822Attachments, DamagedEntryEndsItsPartAndTheMessageGoesOn) {
    Archive archive;
    std::filesystem::path dir;
    archive.folder = TempFolder(dir, "menvara-rfc822");
    archive.path = dir / "damaged.olm";
    // Returns the name of the damaged entry. The archive comes from a helper and not from
    // BuildArchive, so the folder is set up by hand in the same way.
    const std::string entry = WriteDamagedAttachmentArchive(archive.path);
    LoadArchive(archive);
    ASSERT_EQ(archive.messages.size(), 1u);
    auto logger = std::make_shared<RecordingLogger>();
    // Capturing starts just before the conversion and ends with GetCapturedStdout, so output from
    // loading the archive is not counted.
    testing::internal::CaptureStdout();
    const std::string written = Convert(archive.messages[0].get(), archive.proxy.get(), false, 8, logger);
    // Library code never prints: the damage is an error line of the log, not output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // One line for one damaged entry, with the entry and the file name in it. The conversion as a
    // whole still succeeds, as the helper checks for 0.
    ASSERT_EQ(logger->lines.size(), 1u);
    EXPECT_NE(logger->lines[0].find(L"ERROR : Corrupt VALUE attachment: "), std::wstring::npos);
    EXPECT_NE(logger->lines[0].find(DrovaneStringUtilities::UTF8ToWString(entry) + L" (\"report.txt\")"),
              std::wstring::npos);
    // The next attachment and the end of the message are still written.
    const Reading gmime = ReadWithGMime(written);
    // The damaged attachment keeps its part between the body and the next file. Its content is not
    // compared; what counts is that the part is closed and the following one holds "after".
    EXPECT_EQ(gmime.structure, "multipart/mixed(text/plain,text/plain,text/plain)");
    ASSERT_EQ(gmime.leaves.size(), 3u);
    EXPECT_EQ(gmime.leaves[2].data, "after");
}

// Priority 2 is written as High, 3 as Normal and 4 as Low, and without a priority there is no
// Importance header. A prefix alone is enough for a subject line ("Subject: Re: "), and so is an
// empty subject element; with neither there is none.
TEST(Rfc822Headers, SubjectPrefixAndImportance) {
    struct Case {
        std::string children;
        // Goes to the overload of Convert that takes a prefix before the archive. No value means
        // that the subject is written as stored.
        std::optional<std::string> prefix;
        std::vector<std::string> lines;  // expected header lines
        std::vector<std::string> absent;
    } cases[] = {
        {"<OPFMessageCopySubject>Hello</OPFMessageCopySubject><OPFMessageGetPriority>2</OPFMessageGetPriority>",
         std::string("Fwd: "),
         {"Subject: Fwd: Hello", "Importance: High"},
         {"Priority:"}},
        {"<OPFMessageGetPriority>4</OPFMessageGetPriority>", std::string("Re: "), {"Subject: Re: ", "Importance: Low"}, {}},
        {"<OPFMessageCopySubject></OPFMessageCopySubject><OPFMessageGetPriority>3</OPFMessageGetPriority>",
         std::nullopt,
         {"Subject: ", "Importance: Normal"},
         {}},
        {"<OPFMessageCopyInReplyTo>&lt;a@b&gt;</OPFMessageCopyInReplyTo>"
         "<OPFMessageCopyReferences>&lt;r@b&gt; &lt;a@b&gt;</OPFMessageCopyReferences>",
         std::nullopt,
         {"In-Reply-To:<a@b>", "References: <r@b> <a@b>"},
         {"Subject:", "Importance:", "Received:", "Date:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        const std::string xml = "<emails><email>" + c.children + "</email></emails>";
        OLMEmailMessage message(xml.data(), xml.size(), {});
        OLMMessageToRFCConverter converter(false, false, 1);
        std::ostringstream out;
        ASSERT_EQ(converter.Convert(out, &message, c.prefix, nullptr), 0);
        const std::vector<std::string> lines = HeaderLines(out.str(), "\r\n");
        // Whole lines are compared, so the missing space in "In-Reply-To:<a@b>" is checked as
        // well.
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << out.str();
        // An absent header is tested by the beginning of the line, so the name may still occur
        // inside a value.
        for (const std::string& name : c.absent)
            for (const std::string& line : lines) EXPECT_NE(line.rfind(name, 0), 0u) << line;
    }
}

// ---------------------------------------------------------------------------
// The sample archives
// ---------------------------------------------------------------------------

class Rfc822Samples : public ::testing::TestWithParam<const char*> {};

TEST_P(Rfc822Samples, EveryMailDocumentConverts) {
    // Declares `path` for the sample, or skips the test if the file is not available.
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    Archive archive;
    // `folder` stays empty here, so nothing deletes the sample when the archive goes out of scope.
    // The output goes to a temporary folder of its own.
    archive.path = path;
    LoadArchive(archive);
    ASSERT_FALSE(archive.messages.empty());
    std::filesystem::path dir;
    const auto folder = TempFolder(dir, "menvara-rfc822-samples");
    std::vector<std::filesystem::path> files;
    std::string mboxText;
    size_t attachedMessages = 0;
    for (size_t k = 0; k < archive.messages.size(); ++k) {
        SCOPED_TRACE(archive.documentNames[k]);
        auto logger = std::make_shared<RecordingLogger>();
        // Seed 0 takes the numbers from the clock, so the output differs from run to run; the
        // checks below therefore look at form and content and not at exact text.
        const std::string eml = Convert(archive.messages[k].get(), archive.proxy.get(), false, 0, logger);
        // No error lines are allowed, in the damaged sample either. lines[0] is evaluated when the
        // check fails, and then the list has at least one line.
        EXPECT_TRUE(logger->lines.empty()) << DrovaneStringUtilities::WStringToUTF8(logger->lines[0]);
        // An attached message is the archive's bytes, the next boundary right after them.
        const OLMEmailMessage& message = *archive.messages[k];
        for (auto a = message.AttachmentsBegin(); a != message.AttachmentsEnd(); ++a) {
            // Records whose entry is not in the archive have no bytes to compare with.
            if (a->GetContentType() != "message/rfc822" || !message.HasAttachmentEntry(a->GetURL())) continue;
            ByteVector bytes;
            ASSERT_TRUE(archive.proxy->ReadEntry(message.GetAttachmentEntryOffset(a->GetURL()), bytes));
            ++attachedMessages;
            // The blank line before the content ends the header of the part. The boundary is given
            // without its kind and number, because the number comes from the clock.
            const std::string part = "\r\n\r\n" + std::string(bytes.begin(), bytes.end()) + "\r\n------=_NEXTPART_";
            EXPECT_NE(eml.find(part), std::string::npos) << a->GetURL();
        }
        const Reading gmime = ReadWithGMime(eml);
        EXPECT_TRUE(gmime.defects.empty()) << ::testing::PrintToString(gmime.defects);
        EXPECT_FALSE(gmime.structure.empty());
        files.push_back(dir / ("m" + std::to_string(k) + ".eml"));
        std::ofstream(files.back(), std::ios::binary) << eml;
        // As the mail asset writes an mbox entry: its own From line, the text, "\n\n".
        mboxText += "From - Mon Jan 03 10:00:00 2011\n" +
                    Convert(archive.messages[k].get(), archive.proxy.get(), true, 0) + "\n\n";
    }
    std::ofstream(dir / "all.mbox", std::ios::binary) << mboxText;
    // Without this the loop above could pass without having compared a single attached message.
    EXPECT_GT(attachedMessages, 0u) << "both sample archives hold attached messages";
    for (const char* mode : {"eml", "mbox"}) {
        SCOPED_TRACE(mode);
        // One file for each message in eml mode, one file for all of them in mbox mode. In both
        // cases there must be as many readings as messages, in the same order.
        const auto readings = std::string(mode) == "eml" ? ReadWithPython(mode, files)
                                                         : ReadWithPython(mode, {dir / "all.mbox"});
        ASSERT_EQ(readings.size(), archive.messages.size());
        for (size_t k = 0; k < readings.size(); ++k) {
            const OLMEmailMessage& item = *archive.messages[k];
            std::string source;
            if (item.GetSource(source)) continue;  // copied as the archive holds it
            // Faults of the archive's own data: a From or Sender record without
            // address gives a name-only header; some stored ids hold two "@".
            std::string id;
            item.GetString(MapiTag::InternetMessageId, id);
            // An ID with two "@", such as "a@b@c", is written as it stands and reported by the
            // Python reader. The defect then lies in the stored data, and the filter below lets it
            // pass for this message alone.
            const bool oddId = std::count(id.begin(), id.end(), '@') > 1;
            std::vector<std::string> defects;
            for (const std::string& d : readings[k].defects) {
                // A defect is excused if it starts with the name of the header concerned and the
                // stored record has the matching fault. The same defect in a message whose data is
                // in order still fails the test.
                const bool dataFault =
                    (d.rfind("From: ", 0) == 0 && item.GetFrom() && item.GetFrom()->GetAddress().empty()) ||
                    (d.rfind("Sender: ", 0) == 0 && item.GetSender() && item.GetSender()->GetAddress().empty()) ||
                    (d.rfind("Message-ID: ", 0) == 0 && oddId);
                if (!dataFault) defects.push_back(d);
            }
            EXPECT_TRUE(defects.empty()) << archive.documentNames[k] << ": " << ::testing::PrintToString(defects);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Rfc822Samples, ::testing::Values("SampleOLM.olm", "Corrupted.olm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Cuts off the last four characters, ".olm", so "SampleOLM.olm"
                             // becomes "SampleOLM". GoogleTest accepts letters, digits and
                             // underscores in these names, so the dot has to go.
                             return std::string(info.param).substr(0, std::strlen(info.param) - 4);
                         });

}  // namespace
