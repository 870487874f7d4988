// The GMime stream over our byte streams and the MIME helpers built on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DVContainerData.h"
#include "common/DVStringData.h"
#include "common/DVSubDataReadable.h"
#include "engine/GMimeStreamDVData.h"
#include "engine/MimeHelpers.h"

namespace {

// Copies the bytes into a vector that the returned object shares, so callers may pass a temporary
// string. A literal with an embedded zero would be cut at that zero when it becomes a std::string.
std::shared_ptr<DVVectorData> VectorData(const std::string& bytes) {
    return std::make_shared<DVVectorData>(std::make_shared<std::vector<unsigned char>>(bytes.begin(), bytes.end()));
}

// The byte at offset k is the digit k % 10, so a test can name the expected bytes from the offset
// alone: three bytes from offset 5 are "567".
std::string Digits(size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += static_cast<char>('0' + k % 10);
    return s;
}

// Drains the stream from its current position, not from its start. GMime's copy loop stops as soon
// as the source reports its end, so a stream that was already read to the end yields "" until it
// is reset.
std::string ReadAll(GMimeStream* stream) {
    std::string text;
    // The sink appends to this very string through a reference, so the string is declared first
    // and outlives the sink.
    auto sink = AdoptGObject(NewGMimeStreamDVData(std::make_shared<DVStringData>(text)));
    EXPECT_GE(g_mime_stream_write_to_stream(stream, sink.get()), 0);
    return text;
}

// The source is a temporary here, so the message itself has to keep it alive for the parts that
// are read later.
GMimeMessagePtr Parse(const std::string& text) { return ParseMessageFromStream(VectorData(text)); }

// Writes the object back through our stream, as the mail stores do.
std::string Write(GMimeObject* object) {
    std::string text;
    auto sink = AdoptGObject(NewGMimeStreamDVData(std::make_shared<DVStringData>(text)));
    // The null format options select GMime's defaults, among them LF line ends. A negative result
    // means that the write failed.
    EXPECT_GE(g_mime_object_write_to_stream(object, nullptr, sink.get()), 0);
    return text;
}

class GMimeStreamDVDataTest : public ::testing::Test {
protected:
    // GMime has to be initialised before its objects are made. This runs before each test, so
    // InitializeGMime must stand repeated calls within one process.
    void SetUp() override { InitializeGMime(); }
};

TEST_F(GMimeStreamDVDataTest, ReadSeekTellLengthAndEndOfStream) {
    auto source = VectorData(Digits(100));
    auto stream = AdoptGObject(NewGMimeStreamDVData(source));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(IsGMimeStreamDVData(stream.get()));
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(stream.get()), "GMimeStreamDVData");
    EXPECT_EQ(g_mime_stream_length(stream.get()), 100);
    EXPECT_FALSE(g_mime_stream_eos(stream.get()));

    char buffer[64];
    // A read that is filled completely leaves the end flag alone, even as the position advances.
    // Of 100 bytes, 60 are taken here, so the next request for 64 can return only 40 and is the
    // short read that raises the flag.
    EXPECT_EQ(g_mime_stream_read(stream.get(), buffer, 60), 60);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(g_mime_stream_tell(stream.get()), 60);
    EXPECT_FALSE(g_mime_stream_eos(stream.get()));
    // A short read sets the end flag, which holds until reset.
    EXPECT_EQ(g_mime_stream_read(stream.get(), buffer, 64), 40);
    EXPECT_TRUE(g_mime_stream_eos(stream.get()));
    // Seeking back works although the end was reached, and reads then deliver bytes again.
    EXPECT_EQ(g_mime_stream_seek(stream.get(), 5, GMIME_STREAM_SEEK_SET), 5);
    EXPECT_EQ(g_mime_stream_read(stream.get(), buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "567");
    // Three bytes read from offset 5 leave the position at 8, so 2 further is 10. From the end,
    // 100 - 10 gives 90.
    EXPECT_EQ(g_mime_stream_seek(stream.get(), 2, GMIME_STREAM_SEEK_CUR), 10);
    EXPECT_EQ(g_mime_stream_seek(stream.get(), -10, GMIME_STREAM_SEEK_END), 90);
    // Reset both rewinds and clears the end flag. Without the clearing, the ReadAll below would
    // copy nothing.
    EXPECT_EQ(g_mime_stream_reset(stream.get()), 0);
    EXPECT_FALSE(g_mime_stream_eos(stream.get()));
    EXPECT_EQ(ReadAll(stream.get()), Digits(100));
    EXPECT_TRUE(g_mime_stream_eos(stream.get()));
}

TEST_F(GMimeStreamDVDataTest, StartsAtTheSourcePositionAndKeepsItsOwn) {
    auto source = VectorData(Digits(20));
    // Both streams take the position the source has at their creation, so the first read begins at
    // offset 4 rather than 0.
    source->Seek(4, 0);
    auto first = AdoptGObject(NewGMimeStreamDVData(source));
    auto second = AdoptGObject(NewGMimeStreamDVData(source));
    char a[6], b[4];
    // Interleaved reads through two streams over one source do not disturb each other.
    ASSERT_EQ(g_mime_stream_read(first.get(), a, 4), 4);
    // Seek offsets count from the start of the source, not from the starting position 4: offset 10
    // holds '0', whereas a relative seek would land on 14 and read '4'.
    ASSERT_EQ(g_mime_stream_seek(second.get(), 10, GMIME_STREAM_SEEK_SET), 10);
    ASSERT_EQ(g_mime_stream_read(second.get(), b, 4), 4);
    // The first stream stopped at offset 8 and goes on with "89". If the position were shared, it
    // would continue at 14, behind the second stream's read, and give "45".
    ASSERT_EQ(g_mime_stream_read(first.get(), a + 4, 2), 2);
    EXPECT_EQ(std::string(a, 6), "456789");
    EXPECT_EQ(std::string(b, 4), "0123");
}

TEST_F(GMimeStreamDVDataTest, SubstreamsAreWindowsOfTheSource) {
    auto source = VectorData(Digits(100));
    auto stream = AdoptGObject(NewGMimeStreamDVData(source));
    // The end is exclusive, and -1 means up to the end of the source. So 20..25 is five bytes
    // starting at the digit '0', 10..-1 is the remaining 90 bytes, and an end before the start
    // gives an empty window instead of an error.
    struct Case {
        gint64 start, end;
        std::string bytes;
    } cases[] = {
        {10, -1, Digits(100).substr(10)},
        {50, 40, ""},
        {20, 25, "01234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        auto sub = AdoptGObject(g_mime_stream_substream(stream.get(), c.start, c.end));
        ASSERT_TRUE(sub);
        // The length is that of the window, not of the source beneath it.
        EXPECT_EQ(g_mime_stream_length(sub.get()), static_cast<gint64>(c.bytes.size()));
        EXPECT_EQ(ReadAll(sub.get()), c.bytes);
        // A second pass after a reset reads the same bytes.
        g_mime_stream_reset(sub.get());
        EXPECT_EQ(ReadAll(sub.get()), c.bytes);
    }
    // A window does not move the stream it came from.
    char c;
    // Still offset 0, after six passes through windows over the same source.
    ASSERT_EQ(g_mime_stream_read(stream.get(), &c, 1), 1);
    EXPECT_EQ(c, '0');
}

TEST_F(GMimeStreamDVDataTest, SourcesWithoutAnInterfaceAnswerFailure) {
    // A null source gives no stream object at all, unlike a source that merely lacks some
    // abilities, which gets a stream whose unsupported calls fail one by one.
    EXPECT_EQ(NewGMimeStreamDVData(nullptr), nullptr);

    // A string sink: writes append, nothing can be read, sought or windowed.
    std::string text;
    auto sink = AdoptGObject(NewGMimeStreamDVData(std::make_shared<DVStringData>(text)));
    EXPECT_EQ(g_mime_stream_write(sink.get(), "abc", 3), 3);
    EXPECT_EQ(g_mime_stream_write_string(sink.get(), "de"), 2);
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(g_mime_stream_flush(sink.get()), 0);
    char buffer[4];
    // Reading from a source that cannot be read reports 0 bytes, while tell, seek and length
    // report -1. Flush and close still succeed.
    EXPECT_EQ(g_mime_stream_read(sink.get(), buffer, 4), 0);
    EXPECT_EQ(g_mime_stream_tell(sink.get()), -1);
    EXPECT_EQ(g_mime_stream_seek(sink.get(), 0, GMIME_STREAM_SEEK_SET), -1);
    EXPECT_EQ(g_mime_stream_length(sink.get()), -1);
    EXPECT_EQ(g_mime_stream_close(sink.get()), 0);
    auto none = AdoptGObject(g_mime_stream_substream(sink.get(), 0, -1));
    ASSERT_TRUE(none);  // an empty stream, never a null one
    EXPECT_EQ(ReadAll(none.get()), "");

    // A read-only window refuses writes.
    auto window = std::make_shared<DVSubDataReadable>(VectorData("xyz"), 0, -1);
    auto readOnly = AdoptGObject(NewGMimeStreamDVData(window));
    // The refused write returns -1 and does not move the position, so the read that follows still
    // yields all three bytes.
    EXPECT_EQ(g_mime_stream_write(readOnly.get(), "q", 1), -1);
    EXPECT_EQ(ReadAll(readOnly.get()), "xyz");
}

TEST_F(GMimeStreamDVDataTest, WritesIntoASeekableBufferAtItsPosition) {
    // The test keeps its own share of the vector, so it can look at the bytes the stream has
    // written.
    auto buffer = std::make_shared<std::vector<unsigned char>>();
    auto stream = AdoptGObject(NewGMimeStreamDVData(std::make_shared<DVVectorData>(buffer)));
    EXPECT_EQ(g_mime_stream_write_string(stream.get(), "hello world"), 11);
    // The first write grew the empty vector to 11 bytes. Writing five bytes at offset 6 replaces
    // "world" in place, so the size stays 11 and nothing is appended.
    EXPECT_EQ(g_mime_stream_seek(stream.get(), 6, GMIME_STREAM_SEEK_SET), 6);
    EXPECT_EQ(g_mime_stream_write_string(stream.get(), "WORLD"), 5);
    EXPECT_EQ(std::string(buffer->begin(), buffer->end()), "hello WORLD");
}

// ---------------------------------------------------------------------------
// Parsing through the stream, and the part walk
// ---------------------------------------------------------------------------

const char kMixed[] =
    "From: A <a@example.com>\r\n"
    "To: B <b@example.com>\r\n"
    "Subject: parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"OUT\"\r\n"
    "\r\n"
    "--OUT\r\n"
    "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n"
    "\r\n"
    "--ALT\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "plain body\r\n"
    "--ALT\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>html body</p>\r\n"
    "--ALT--\r\n"
    "--OUT\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "\r\n"
    "attached text\r\n"
    "--OUT\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: INLINE\r\n"
    "\r\n"
    "second inline text\r\n"
    "--OUT\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: inline\r\n"
    "Content-ID: <img@x>\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--OUT\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: \r\n"
    "\r\n"
    "%PDF\r\n"
    "--OUT\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "no disposition\r\n"
    "--OUT\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/mixed; boundary=\"IN\"\r\n"
    "\r\n"
    "--IN\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "inner text\r\n"
    "--IN\r\n"
    "Content-Type: application/zip\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "PK\r\n"
    "--IN--\r\n"
    "--OUT--\r\n";

std::string Text(const GMimeObjectPtr& part) { return part ? GetPartText(GMIME_PART(part.get()), false) : "<none>"; }
// Needs a non-null part. GMime returns a newly allocated string, which is copied before it is
// freed.
std::string Type(const GMimeObjectPtr& part) {
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part.get()));
    std::string text = type;
    g_free(type);
    return text;
}

TEST_F(GMimeStreamDVDataTest, PartWalkSortsBodiesAttachmentsInlinePartsAndMessages) {
    auto message = Parse(kMixed);
    ASSERT_TRUE(message);
    MessageParts parts;
    // GMime's walk visits the multipart containers as well as their children, but does not go down
    // into an embedded message. The collector sorts each object it is handed into the struct
    // passed as user data.
    g_mime_message_foreach(message.get(), CollectMessageParts, &parts);

    // The line end before a boundary belongs to the boundary, so the body text has none.
    EXPECT_EQ(Text(parts.textBody), "plain body");
    EXPECT_EQ(Text(parts.htmlBody), "<p>html body</p>");
    // The second inline text/plain part, written in capitals, is an inline part;
    // an empty disposition text is not inline; a part without one is.
    ASSERT_EQ(parts.inlineParts.size(), 3u);
    EXPECT_EQ(Text(parts.inlineParts[0]), "second inline text");
    EXPECT_EQ(Type(parts.inlineParts[1]), "image/png");
    // The content is transfer-decoded: twelve base64 characters with one pad give eight bytes. The
    // CRLF inside them survives because no line end conversion is asked for.
    EXPECT_EQ(Text(parts.inlineParts[1]), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(Type(parts.inlineParts[2]), "application/octet-stream");
    ASSERT_EQ(parts.attachments.size(), 2u);
    // Entries keep the order of the message. The second one is the part with the empty
    // disposition, which counts as an attachment.
    EXPECT_EQ(Text(parts.attachments[0]), "attached text");
    EXPECT_EQ(Type(parts.attachments[1]), "application/pdf");
    // The embedded message is one entry; its own parts are not the outer message's.
    ASSERT_EQ(parts.embeddedMessages.size(), 1u);
    // The entry is the message/rfc822 part that wraps the inner message, not the inner message
    // itself. The inner zip attachment is therefore missing from the two attachments above.
    EXPECT_TRUE(GMIME_IS_MESSAGE_PART(parts.embeddedMessages[0].get()));
}

TEST_F(GMimeStreamDVDataTest, EncryptedPartTakesTheTextBodySlot) {
    // The plain text part comes first and would normally be the text body. The
    // application/pgp-encrypted part after it takes over the slot, and its attachment disposition
    // does not send it to the attachments.
    auto message = Parse(
        "Content-Type: multipart/encrypted; boundary=\"E\"; protocol=\"application/pgp-encrypted\"\r\n\r\n"
        "--E\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
        "--E\r\nContent-Type: application/pgp-encrypted\r\nContent-Disposition: attachment\r\n\r\nVersion: 1\r\n"
        "--E--\r\n");
    ASSERT_TRUE(message);
    MessageParts parts;
    g_mime_message_foreach(message.get(), CollectMessageParts, &parts);
    EXPECT_EQ(Text(parts.textBody), "Version: 1");
    EXPECT_TRUE(parts.attachments.empty());
}

TEST_F(GMimeStreamDVDataTest, ParsedMessageWritesBackItsParts) {
    // Part contents stay windows of the parsed source; writing reads them back.
    auto message = Parse(kMixed);
    ASSERT_TRUE(message);
    const std::string written = Write(GMIME_OBJECT(message.get()));
    // Each piece is bounded by line feeds so that it matches whole lines. The base64 piece shows
    // that content is written in its transfer encoding, not decoded, and the last one that the
    // inner boundary is kept.
    for (const char* piece : {"\nplain body\n", "\n<p>html body</p>\n", "\niVBORw0KGgo=\n", "\n%PDF\n",
                              "\nSubject: inner\n", "\ninner text\n", "\nPK\n--IN--\n"})
        EXPECT_NE(written.find(piece), std::string::npos) << piece;
    EXPECT_EQ(written.find("\r\n"), std::string::npos);  // GMime's default line ends
}

// ---------------------------------------------------------------------------
// Part text, dates, addresses
// ---------------------------------------------------------------------------

GMimeObjectPtr SinglePart(const std::string& headers, const std::string& body) {
    static std::vector<GMimeMessagePtr> keep;  // the parts live in their messages
    // The headers must end with their own CRLF, so the one added here forms the blank line that
    // closes the header block.
    auto message = Parse(headers + "\r\n" + body);
    if (!message) return nullptr;
    keep.push_back(message);
    // The message only lends its part, so a new reference is taken. Adopting it would later
    // release a reference that the message still owns.
    return ShareGObject(g_mime_message_get_mime_part(message.get()));
}

TEST_F(GMimeStreamDVDataTest, PartTextIsDecodedUtf8) {
    // Decoding runs in a fixed order: transfer encoding, then charset, then line ends. In the
    // quoted-printable case =E9 becomes the byte E9, the "=" at the line end joins the two lines,
    // E9 becomes C3 A9, and the final LF becomes CRLF. With a missing or unknown charset the bytes
    // pass through unchanged, so the result need not be valid UTF-8. The CRLF conversion does not
    // double an existing CR and adds no line end to an open last line.
    struct Case {
        const char* name;
        std::string headers, body;
        bool crlf;
        std::string text;
    } cases[] = {
        {"Latin1", "Content-Type: text/plain; charset=ISO-8859-1\r\n", "caf\xe9", false, "caf\xc3\xa9"},
        {"Utf8Unchanged", "Content-Type: text/plain; charset=utf-8\r\n", "caf\xc3\xa9\n", false, "caf\xc3\xa9\n"},
        {"NoCharsetNotConverted", "Content-Type: text/plain\r\n", "caf\xe9", false, "caf\xe9"},
        {"UnknownCharsetPasses", "Content-Type: text/plain; charset=x-unheard-of\r\n", "caf\xe9", false,
         "caf\xe9"},
        {"CrlfKeepsOpenLastLine", "Content-Type: text/plain; charset=utf-8\r\n", "a\nb\r\nc", true, "a\r\nb\r\nc"},
        {"QuotedPrintableLatin1",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "caf=E9=\n au lait\n", true, "caf\xc3\xa9 au lait\r\n"},
        {"Base64", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "aGVsbG8=\n", false,
         "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto part = SinglePart(c.headers, c.body);
        // GMIME_PART below is valid only for a leaf part, so the type is asserted before the cast.
        ASSERT_TRUE(part && GMIME_IS_PART(part.get()));
        EXPECT_EQ(GetPartText(GMIME_PART(part.get()), c.crlf), c.text);
    }
    // A null part is accepted: the text is empty and the stream is null.
    EXPECT_EQ(GetPartText(nullptr, true), "");
    EXPECT_EQ(GetDecodedPartStream(nullptr), nullptr);
}

TEST_F(GMimeStreamDVDataTest, MessageDateFromDateOrFirstReceived) {
    struct Case {
        const char* name;
        std::string headers;
        // Seconds since 1970 in UTC, with the zone offset applied: 14:03:22 -0800 is 22:03:22 UTC
        // on the same day. In the first case the Received time is later, so the expected value
        // proves that Date wins. In the second the lower Received line is a day later, so taking
        // the last or the latest one would fail.
        int64_t seconds;
    } cases[] = {
        {"Date", "Date: Tue, 05 Mar 2019 14:03:22 -0800\r\nReceived: from x; Wed, 06 Mar 2019 00:00:00 +0000\r\n",
         1551823402},
        {"FirstReceived",
         "Received: from a by b; Wed, 06 Mar 2019 10:00:00 +0000\r\n"
         "Received: from c by d; Thu, 07 Mar 2019 10:00:00 +0000\r\n",
         1551866400},
        {"ReceivedWithoutSemicolon", "Received: Wed, 06 Mar 2019 10:00:00 +0000\r\n", 1551866400},
        {"Nothing", "Subject: x\r\n", 0},
        {"UnreadableDate", "Date: someday\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = Parse(c.headers + "\r\nbody\r\n");
        ASSERT_TRUE(message);
        EXPECT_EQ(MessageDateFromHeaders(message.get()), c.seconds);
    }
    // 0 stands for no usable date, and a null message gives the same answer as a message without
    // date headers.
    EXPECT_EQ(MessageDateFromHeaders(nullptr), 0);
}

TEST_F(GMimeStreamDVDataTest, AddressListsGiveNamesAndAddresses) {
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    // The comma inside the quoted name does not split the entry, a bare address gets an empty
    // name, and the encoded word is decoded before it is widened.
    EXPECT_EQ(ParseAddressList("\"Doe, Jane\" <jane@example.com>, bob@example.org, =?utf-8?B?SsO2cmc=?= <j@x.de>"),
              (Pairs{{L"Doe, Jane", L"jane@example.com"}, {L"", L"bob@example.org"}, {L"J\u00f6rg", L"j@x.de"}}));
    // Loose parsing: an address without a domain is kept.
    EXPECT_EQ(ParseAddressList("Local <postmaster>"), (Pairs{{L"Local", L"postmaster"}}));
    // A group becomes a single entry: its name goes in the first field and its member list in the
    // second, so callers cannot take the second field for one plain address.
    const Pairs group = ParseAddressList("Team: a@x.com, b@x.com;");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].first, L"Team");
    EXPECT_NE(group[0].second.find(L"a@x.com"), std::wstring::npos);
    EXPECT_TRUE(ParseAddressList("").empty());
}

TEST_F(GMimeStreamDVDataTest, InitialisationMakesParsingLoose) {
    // These are the library's shared default options, which apply wherever a parser is given none
    // of its own. InitializeGMime changes them for the whole process.
    GMimeParserOptions* options = g_mime_parser_options_get_default();
    EXPECT_EQ(g_mime_parser_options_get_address_compliance_mode(options), GMIME_RFC_COMPLIANCE_LOOSE);
    EXPECT_EQ(g_mime_parser_options_get_rfc2047_compliance_mode(options), GMIME_RFC_COMPLIANCE_LOOSE);
    EXPECT_EQ(g_mime_parser_options_get_parameter_compliance_mode(options), GMIME_RFC_COMPLIANCE_LOOSE);
    // This setting lets an address such as "Local <postmaster>" through.
    EXPECT_TRUE(g_mime_parser_options_get_allow_addresses_without_domain(options));
    InitializeGMime();  // a second call changes nothing
    EXPECT_TRUE(g_mime_parser_options_get_allow_addresses_without_domain(options));
}

TEST(TextBeforeSemicolon, CutsAtTheFirstSemicolon) {
    // Text without a semicolon comes back whole, while a leading semicolon gives an empty result,
    // as empty input does.
    const std::pair<std::string, std::string> cases[] = {
        {"text/plain; charset=utf-8", "text/plain"}, {"a;b;c", "a"}, {"none", "none"}, {";x", ""}, {"", ""}};
    for (const auto& [text, prefix] : cases) EXPECT_EQ(TextBeforeSemicolon(text), prefix) << text;
}

}  // namespace
