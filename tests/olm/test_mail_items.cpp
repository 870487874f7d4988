// Archive mail items: the tag-based property reader, messages, recipients and
// attachments, over hand-written documents and the real sample archives.
#include <gtest/gtest.h>

#include <string_view>
#include <zip.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "olm/OLMEmailMessage.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"

namespace {

// The length is passed along with the pointer, so text with zero bytes arrives whole. Callers
// often hand in a temporary string, so the message must not need this memory once its constructor
// has returned.
std::shared_ptr<OLMEmailMessage> MakeMessage(const std::string& xml, const OLMAttachmentPositions& positions = {}) {
    return std::make_shared<OLMEmailMessage>(xml.data(), xml.size(), positions);
}

// A message document around the given children of "email", written the way
// the archive writes them.
std::shared_ptr<OLMEmailMessage> MakeEmail(const std::string& children, const OLMAttachmentPositions& positions = {}) {
    // The children are pasted in as markup, so a test can put comments, CDATA or half-formed lists
    // there. Text with "&" or "<" has to be escaped by the caller.
    return MakeMessage("<emails xml:space=\"preserve\" elementCount=\"1\"><email xml:space=\"preserve\">" + children +
                           "</email></emails>",
                       positions);
}

// The text is not escaped either. That allows "&lt;p&gt;" to stand for stored HTML, but a bare "<"
// in it would open an element.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + " xml:space=\"preserve\">" + text + "</" + name + ">";
}

// The order of address before name matters in calls, as both are plain strings. Type "0" is the
// common case and is left out by most tests.
std::string Address(const std::string& address, const std::string& name, const std::string& type = "0") {
    return "<emailAddress xml:space=\"preserve\" OPFContactEmailAddressAddress=\"" + address +
           "\" OPFContactEmailAddressName=\"" + name + "\" OPFContactEmailAddressType=\"" + type +
           "\"></emailAddress>";
}

// Collects copies in the order the message gives them, so tests can index and count them. Both
// iterators have to come from the same message.
std::vector<OLMRecipient> Recipients(const OLMEmailMessage& message) {
    return {message.RecipientsBegin(), message.RecipientsEnd()};
}

// A copied attachment still refers to its XML element and does not carry the data along, so the
// message has to stay alive as long as the vector is used.
std::vector<OLMAttachment> Attachments(const OLMEmailMessage& message) {
    return {message.AttachmentsBegin(), message.AttachmentsEnd()};
}

// ---------------------------------------------------------------------------
// Numbers and times as the archive writes them
// ---------------------------------------------------------------------------

struct NumberCase {
    const char* text;
    // The 64-bit result. The int result is not listed, as the test derives it from this value.
    int64_t value;
};

class ReadIntegerCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadIntegerCases, ReadsLikeAtoiButWholeNumbers) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(IXMLPropertyContainer::ReadInteger64(c.text), c.value) << '"' << c.text << '"';
    // Values outside the int range must stop at its ends and not wrap round. 99999999999 therefore
    // reads as 2147483647 through ReadInteger, while "-1" is the same in both widths.
    const int64_t clamped = c.value > INT_MAX ? INT_MAX : (c.value < INT_MIN ? INT_MIN : c.value);
    EXPECT_EQ(IXMLPropertyContainer::ReadInteger(c.text), clamped) << '"' << c.text << '"';
}

// Reading skips leading blanks, takes a sign and stops at the first character that does not fit,
// so "12abc" gives 12 and "0x1A" gives 0. An exponent is applied before the fraction is cut:
// "2.476E3" is 2476, but "3.9" is 3 and "-3.9" is -3, cut towards zero. An exponent without digits
// is ignored, so "5E" is 5. Numbers that are too large end at the limits of int64_t.
INSTANTIATE_TEST_SUITE_P(
    ArchiveForms, ReadIntegerCases,
    ::testing::Values(NumberCase{"3", 3}, NumberCase{"-1", -1}, NumberCase{"  42", 42}, NumberCase{"+7", 7},
                      NumberCase{"12abc", 12}, NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"1E0", 1},
                      NumberCase{"0E0", 0}, NumberCase{"1E1", 10}, NumberCase{"2.476E3", 2476},
                      NumberCase{"9.6239E4", 96239}, NumberCase{"4.1E1", 41}, NumberCase{"3.9", 3},
                      NumberCase{"-3.9", -3}, NumberCase{"5E", 5}, NumberCase{"5E+2x", 500},
                      NumberCase{"1.5e-1", 0}, NumberCase{"99999999999", 99999999999LL},
                      NumberCase{"1E400", INT64_MAX}, NumberCase{"-1E400", INT64_MIN}, NumberCase{"1E-400", 0},
                      NumberCase{"99999999999999999999999", INT64_MAX}, NumberCase{"0x1A", 0}));

TEST(ReadTime, EmptyOrUnreadableTextIsNoDate) {
    // Besides plain nonsense the list has two near misses, a month 13 and a time without a date.
    // Neither may be repaired into some other date.
    for (const char* text : {"", "   ", "garbage", "2011-13-01T00:00:00", "T12:00:00"}) {
        // Set again for each text, so that a value written by one failed call cannot be hidden by
        // the next.
        time_t value = 12345;
        EXPECT_FALSE(IXMLPropertyContainer::ReadTime(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 12345) << '"' << text << '"';
    }
    time_t value = 0;
    ASSERT_TRUE(IXMLPropertyContainer::ReadTime("2011-06-21T23:46:39", value));
    EXPECT_EQ(value, 1308699999);
    ASSERT_TRUE(IXMLPropertyContainer::ReadTime("2011-06-21", value));
    // A date without a time means midnight UTC. The two results differ by 85599 seconds, which is
    // 23:46:39.
    EXPECT_EQ(value, 1308614400);
}

// ---------------------------------------------------------------------------
// Typed getters
// ---------------------------------------------------------------------------

TEST(TypedGetters, ReadMappedChildren) {
    // The tag and the element need not sound alike: Importance is read from the priority element,
    // ClientSubmitTime from the sent time, and ConversationTopic from the thread topic.
    auto message = MakeEmail(Element("OPFMessageCopySubject", "Hello") + Element("OPFMessageGetPriority", "3") +
                             Element("OPFMessageCopySentTime", "2011-06-21T23:46:39") +
                             Element("OPFMessageCopyThreadTopic", "caf\xC3\xA9 \xF0\x9F\x98\x80"));
    std::string s;
    EXPECT_TRUE(message->GetString(MapiTag::Subject, s));
    EXPECT_EQ(s, "Hello");
    int i = 0;
    EXPECT_TRUE(message->GetInt(MapiTag::Importance, i));
    EXPECT_EQ(i, 3);
    time_t t = 0;
    EXPECT_TRUE(message->GetTime(MapiTag::ClientSubmitTime, t));
    EXPECT_EQ(t, 1308699999);
    // The topic holds a two-byte and a four-byte UTF-8 sequence, so a conversion that widened byte
    // by byte would fail. The wide literal takes the form of the platform's wchar_t, whether that
    // is one unit or two for the last character.
    std::wstring w;
    EXPECT_TRUE(message->GetWString(MapiTag::ConversationTopic, w));
    EXPECT_EQ(w, L"caf\u00e9 \U0001F600");
}

TEST(TypedGetters, BoolAnswersExistenceAndStoresValue) {
    auto message = MakeEmail(Element("OPFMessageGetPriority", "0"));
    // Starts as true because the stored value is 0; with false the test could not tell whether
    // GetBool had written anything.
    bool value = true;
    EXPECT_TRUE(message->GetBool(MapiTag::Importance, value));
    EXPECT_FALSE(value);

    auto one = MakeEmail(Element("OPFMessageGetPriority", "1E0"));
    EXPECT_TRUE(one->GetBool(MapiTag::Importance, value));
    EXPECT_TRUE(value);

    auto missing = MakeEmail("");
    // Set to true once more, since an absent element must leave it alone. So a caller can preset a
    // default and ignore the return value.
    value = true;
    EXPECT_FALSE(missing->GetBool(MapiTag::Importance, value));
    EXPECT_TRUE(value);
}

TEST(TypedGetters, EmptyElementIsFoundWithEmptyValue) {
    auto message = MakeEmail(Element("OPFMessageGetPriority", "") + Element("OPFMessageCopySubject", ""));
    // An empty number element counts as found and reads as 0, so the 99 has to be overwritten.
    // This differs from an absent element, which leaves the variable as it is.
    int i = 99;
    EXPECT_TRUE(message->GetInt(MapiTag::Importance, i));
    EXPECT_EQ(i, 0);
    std::string s = "old";
    EXPECT_TRUE(message->GetString(MapiTag::Subject, s));
    EXPECT_EQ(s, "");
}

TEST(TypedGetters, EmptyOrUnreadableTimeIsNoDate) {
    // Times are stricter than numbers: an empty element is treated like an unreadable one, with
    // false returned and the old value kept, since 0 would be a real date in 1970.
    for (const char* text : {"", "not a date"}) {
        auto message = MakeEmail(Element("OPFMessageCopySentTime", text));
        time_t t = 777;
        EXPECT_FALSE(message->GetTime(MapiTag::ClientSubmitTime, t)) << '"' << text << '"';
        EXPECT_EQ(t, 777);
    }
}

TEST(TypedGetters, UnmappedOrAbsentTagAnswersFalseEverywhere) {
    // The organizer element belongs to appointments. It is here to show that a message does not
    // answer from an element merely because the document has it.
    auto message = MakeEmail(Element("OPFMessageCopySubject", "x") + Element("OPFCalendarEventCopyOrganizer", "y"));
    // Not all three fail for the same reason. InternetMessageId is answered for a real sample
    // further down, so here it is only its element that is absent.
    for (uint32_t tag : {0x0C1F001Fu, MapiTag::TransportMessageHeaders, MapiTag::InternetMessageId}) {
        std::string s = "kept";
        std::wstring w = L"kept";
        int i = 5;
        time_t t = 6;
        bool b = true;
        EXPECT_FALSE(message->GetString(tag, s));
        EXPECT_EQ(s, "");  // emptied first
        EXPECT_FALSE(message->GetWString(tag, w));
        EXPECT_EQ(w, L"");
        EXPECT_FALSE(message->GetInt(tag, i));
        EXPECT_EQ(i, 5);
        EXPECT_FALSE(message->GetTime(tag, t));
        EXPECT_EQ(t, 6);
        EXPECT_FALSE(message->GetBool(tag, b));
        EXPECT_TRUE(b);
    }
}

TEST(TypedGetters, TextSplitOverSeveralNodesIsReadWhole) {
    // The parser splits this text into several nodes: "Hello ", the CDATA part, " & " and "again",
    // with a comment and a processing instruction between them. Reading just the first text node
    // would give "Hello ".
    auto message = MakeEmail(
        "<OPFMessageCopySubject>Hello <![CDATA[big <world>]]><!-- note --> &amp; <?pi x?>again</OPFMessageCopySubject>");
    std::string s;
    ASSERT_TRUE(message->GetString(MapiTag::Subject, s));
    EXPECT_EQ(s, "Hello big <world> & again");
}

TEST(TypedGetters, BaseClassTagTableThrows) {
    auto message = MakeEmail("<OPFMessageCopyFromAddresses>" + Address("a@b.c", "A") + "</OPFMessageCopyFromAddresses>");
    // A recipient has no tag table of its own, so it serves to reach the base class. The pointer
    // is tested first because GetFrom may return null.
    auto from = message->GetFrom();
    ASSERT_TRUE(from);
    std::string s;
    try {
        from->GetString(MapiTag::Subject, s);
        // Reached only if nothing was thrown. FAIL records the failure and returns without
        // throwing, so the handler below cannot swallow it.
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetTagName must be implemented in Derived class.");
    }
}

// ---------------------------------------------------------------------------
// Message flags and bodies
// ---------------------------------------------------------------------------

TEST(MailMessage, FixedAnswers) {
    // Built by hand and kept in a variable because GetSize is compared with the length of the
    // whole document text.
    const std::string xml = "<emails><email>" + Element("OPFMessageGetIsRead", "1E0") + "</email></emails>";
    auto message = MakeMessage(xml);
    EXPECT_TRUE(message->IsRead());
    EXPECT_FALSE(message->HasHTML());
    EXPECT_FALSE(message->HasRichText());
    // True although this document holds no body at all, so the answer does not promise that
    // GetBody will find one. The HTML and rich text answers do depend on their flags.
    EXPECT_TRUE(message->HasPlainText());
    // 65001 is the code page number of UTF-8. The document names no code page, so it does not come
    // from the data.
    EXPECT_EQ(message->GetHTMLCodePage(), 65001);
    EXPECT_EQ(message->GetBodyCodePage(), 65001);
    EXPECT_EQ(message->GetSize(), xml.size());
    EXPECT_FALSE(message->HasParseError());
}

struct BodyCase {
    // Becomes part of the test name, so it has to be unique and free of blanks and punctuation.
    const char* name;
    std::string children;
    bool found;
    // What the string holds after the call. Where found is false it is "previous", the text it had
    // before.
    const char* body;
};

class GetBodyCases : public ::testing::TestWithParam<BodyCase> {};

TEST_P(GetBodyCases, GivesPlainText) {
    auto message = MakeEmail(GetParam().children);
    // GetBody leaves the string alone when it finds nothing, unlike GetString, which empties it
    // first. A caller who reuses a string must go by the return value.
    std::string body = "previous";
    EXPECT_EQ(message->GetBody(body), GetParam().found);
    EXPECT_EQ(body, GetParam().body);
    // Where the body can be had without a copy, it is the same text.
    std::string_view view;
    // A refused view is no failure here, as it depends on how the body is stored. Which bodies
    // must offer one is pinned down in a test of its own below.
    if (message->GetStoredBodyView(view)) {
        EXPECT_EQ(std::string(view), body);
    }
}


const std::string kPlain = Element("OPFMessageCopyBody", "Plain body");
// After parsing, the element's text is the markup "<p>one</p><p>two</p>". Turned into plain text,
// each paragraph ends in a line feed, which gives "one\ntwo\n".
const std::string kHtml = Element("OPFMessageCopyHTMLBody", "&lt;p&gt;one&lt;/p&gt;&lt;p&gt;two&lt;/p&gt;");

// Either flag, if it is set, makes the HTML body the source of the text; "0E0" reads as 0 and so
// does not count as set. When the flag is set but the HTML element is missing, the plain body is
// used. Only when neither can be used does the call return false. Without a flag the HTML body is
// ignored even if it is there.
INSTANTIATE_TEST_SUITE_P(
    Flags, GetBodyCases,
    ::testing::Values(
        BodyCase{"PlainWithoutFlags", kPlain + kHtml, true, "Plain body"},
        BodyCase{"HtmlFlagPrefersConvertedHtml", kPlain + kHtml + Element("OPFMessageGetHasHTML", "1E0"), true,
                 "one\ntwo\n"},
        BodyCase{"RichTextFlagUsesHtml", kPlain + kHtml + Element("OPFMessageGetHasRichText", "1"), true,
                 "one\ntwo\n"},
        BodyCase{"FlagZeroMeansPlain", kPlain + kHtml + Element("OPFMessageGetHasHTML", "0E0"), true,
                 "Plain body"},
        // The stored plain body is not lost when the HTML element is missing.
        BodyCase{"RichTextFlagWithoutHtmlKeepsPlain", kPlain + Element("OPFMessageGetHasRichText", "1E0"), true,
                 "Plain body"},
        BodyCase{"HtmlFlagWithoutHtmlKeepsPlain", kPlain + Element("OPFMessageGetHasHTML", "1E0"), true,
                 "Plain body"},
        BodyCase{"HtmlFlagWithoutAnyBody", Element("OPFMessageGetHasHTML", "1E0"), false, "previous"},
        BodyCase{"NoBodyAtAll", "", false, "previous"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(MailMessage, StoredBodyViewOnlyWhereItIsTheWholeBody) {
    // A view needs the whole body in one piece of parsed text. Text followed by CDATA makes two
    // nodes and cannot be viewed, although GetBody can join them. An empty element does give a
    // view, of no characters. A set flag rules the view out, even in the fifth case, where GetBody
    // would return the plain text anyway.
    const struct {
        std::string children;
        bool viewed;
    } cases[] = {
        {Element("OPFMessageCopyBody", "a &amp; b\r\nFrom x"), true},
        {"<OPFMessageCopyBody xml:space=\"preserve\"></OPFMessageCopyBody>", true},
        {"<OPFMessageCopyBody xml:space=\"preserve\">one <![CDATA[two]]></OPFMessageCopyBody>", false},
        {kPlain + kHtml + Element("OPFMessageGetHasHTML", "1E0"), false},
        {kPlain + Element("OPFMessageGetHasRichText", "1E0"), false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The view points at text that it does not own, so the message has to live until the last
        // comparison. It is declared inside the loop, next to the view.
        auto message = MakeEmail(c.children);
        std::string_view view;
        ASSERT_EQ(message->GetStoredBodyView(view), c.viewed) << c.children;
        if (!c.viewed) continue;
        std::string body;
        EXPECT_TRUE(message->GetBody(body));
        // The first case has an entity and a CR LF in its source. Both texts are compared after
        // parsing, so neither may show the raw form.
        EXPECT_EQ(std::string(view), body) << c.children;
    }
}

TEST(MailMessage, HtmlBodyNeedsTheHtmlFlag) {
    std::string html = "untouched";
    // The three calls go from the element without the flag, to the flag without the element, to
    // both together. Only the last may write to the string. The messages are temporaries, which
    // works because the HTML is copied out before they end.
    EXPECT_FALSE(MakeEmail(kHtml)->GetHTMLBody(html));
    EXPECT_EQ(html, "untouched");
    EXPECT_FALSE(MakeEmail(Element("OPFMessageGetHasHTML", "1"))->GetHTMLBody(html));
    EXPECT_EQ(html, "untouched");
    EXPECT_TRUE(MakeEmail(kHtml + Element("OPFMessageGetHasHTML", "1"))->GetHTMLBody(html));
    // The stored markup is returned with its tags, whereas GetBody turns the same element into
    // plain text.
    EXPECT_EQ(html, "<p>one</p><p>two</p>");
}

TEST(MailMessage, SourceWhenStored) {
    std::string source;
    EXPECT_FALSE(MakeEmail(kPlain)->GetSource(source));
    EXPECT_TRUE(MakeEmail(Element("OPFMessageCopySource", "Subject: x\r\n\r\nbody"))->GetSource(source));
    // XML line-end handling: CR LF and lone CR read as LF.
    EXPECT_EQ(source, "Subject: x\n\nbody");
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------

TEST(MailMessage, RecipientsInListOrderWithKinds) {
    // The lists stand in a mixed order on purpose. The result must go To, Cc, Bcc, ReplyTo and
    // keep the order within a list, so a reader that followed the document would put the reply
    // address first. The From list must not add to the six recipients.
    auto message = MakeEmail(
        "<OPFMessageCopyReplyToAddresses>" + Address("r@x", "R") + "</OPFMessageCopyReplyToAddresses>" +
        "<OPFMessageCopyCCAddresses>" + Address("c@x", "C", "5") + "</OPFMessageCopyCCAddresses>" +
        "<OPFMessageCopyToAddresses>" + Address("t1@x", "T1") + Address("t2@x", "") + Address("t3@x", "T3") +
        "</OPFMessageCopyToAddresses>" + "<OPFMessageCopyBCCAddresses>" + Address("b@x", "B") +
        "</OPFMessageCopyBCCAddresses>" + "<OPFMessageCopyFromAddresses>" + Address("f@x", "F") +
        "</OPFMessageCopyFromAddresses>");
    const auto recipients = Recipients(*message);
    ASSERT_EQ(recipients.size(), 6u);
    const std::vector<std::pair<int, std::string>> expected = {
        {OLMRecipientKind::To, "t1@x"}, {OLMRecipientKind::To, "t2@x"},  {OLMRecipientKind::To, "t3@x"},
        {OLMRecipientKind::Cc, "c@x"},  {OLMRecipientKind::Bcc, "b@x"}, {OLMRecipientKind::ReplyTo, "r@x"}};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(recipients[k].GetKind(), expected[k].first) << k;
        EXPECT_EQ(recipients[k].GetAddress(), expected[k].second) << k;
    }
    EXPECT_EQ(recipients[0].GetName(), "T1");
    EXPECT_EQ(recipients[1].GetName(), "");
    // The address type of a recipient is the stored number, here 5. The contact reader, in
    // contrast, maps a stored 5 to 3, so the two values must not be compared.
    EXPECT_EQ(recipients[3].GetAddressType(), 5);
    // The list is built once: later calls give the same elements.
    EXPECT_EQ(&*message->RecipientsBegin(), &*message->RecipientsBegin());
}

TEST(MailMessage, OnlyElementsOfAListAreEntries) {
    // Stray text, CDATA, a comment and processing instructions lie between the entries of the
    // lists. A loop over every child node would turn them into entries without attributes, so only
    // element nodes may be taken.
    auto message = MakeEmail("<OPFMessageCopyToAddresses><!-- a comment --><?pi data?>stray text" +
                             Address("a@x", "A") + "<![CDATA[cdata]]>" + Address("b@x", "B") +
                             "</OPFMessageCopyToAddresses>"
                             "<OPFMessageCopyAttachmentList><!-- c --><?pi?>text"
                             "<messageAttachment OPFAttachmentName=\"f\" OPFAttachmentContentFileSize=\"1\"/>"
                             "</OPFMessageCopyAttachmentList>"
                             "<OPFMessageCopyCategoryList><!-- c --><category OPFCategoryCopyName=\"Red\"/>"
                             "</OPFMessageCopyCategoryList>");
    const auto recipients = Recipients(*message);
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0].GetAddress(), "a@x");
    EXPECT_EQ(recipients[1].GetAddress(), "b@x");
    ASSERT_EQ(Attachments(*message).size(), 1u);
    EXPECT_EQ(Attachments(*message)[0].GetName(), "f");
    EXPECT_EQ(message->GetCategories(), std::vector<std::string>{"Red"});
}

TEST(MailMessage, FromAndSender) {
    auto message = MakeEmail("<OPFMessageCopyFromAddresses>" + Address("f@x", "From Name") +
                             "</OPFMessageCopyFromAddresses><OPFMessageCopySenderAddress>" +
                             Address("s@x", "Sender Name", "1") + "</OPFMessageCopySenderAddress>");
    // From is read from an address list and Sender from an element with a single address. Both are
    // returned as recipient objects with a kind of their own.
    auto from = message->GetFrom();
    ASSERT_TRUE(from);
    EXPECT_EQ(from->GetKind(), OLMRecipientKind::From);
    EXPECT_EQ(from->GetAddress(), "f@x");
    EXPECT_EQ(from->GetName(), "From Name");
    // Compares pointers and not contents: the second call has to hand out the same object, so the
    // result is built once per message.
    EXPECT_EQ(message->GetFrom(), from);  // kept
    auto sender = message->GetSender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->GetKind(), OLMRecipientKind::Sender);
    EXPECT_EQ(sender->GetAddress(), "s@x");
    EXPECT_EQ(sender->GetAddressType(), 1);
    // From and Sender are not among the recipients.
    EXPECT_TRUE(Recipients(*message).empty());

    // The list element is there but has no entry. That must give a null pointer and not a
    // recipient with an empty address, so callers test the pointer.
    auto none = MakeEmail("<OPFMessageCopyFromAddresses></OPFMessageCopyFromAddresses>");
    EXPECT_FALSE(none->GetFrom());
    EXPECT_FALSE(none->GetSender());
}

// ---------------------------------------------------------------------------
// Attachments and categories
// ---------------------------------------------------------------------------

std::string AttachmentElement(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string xml = "<messageAttachment xml:space=\"preserve\"";
    // The attributes are written in the order of the vector, and the values go in unescaped, so a
    // quote or an ampersand in a value would break the document.
    for (const auto& [name, value] : attributes) xml += " " + name + "=\"" + value + "\"";
    return xml + "></messageAttachment>";
}

TEST(MailMessage, AttachmentRecords) {
    auto message = MakeEmail(
        "<OPFMessageCopyAttachmentList>" +
        AttachmentElement({{"OPFAttachmentContentExtension", "jpeg"},
                           {"OPFAttachmentContentFileSize", "9.6239E4"},
                           {"OPFAttachmentContentID", "img1@x"},
                           {"OPFAttachmentContentLocation", "http://x/img.jpg"},
                           {"OPFAttachmentContentType", "image/jpeg"},
                           {"OPFAttachmentName", "Sunset.jpg"},
                           {"OPFAttachmentURL", "Local/a/com.microsoft.__Attachments/m_0000"}}) +
        AttachmentElement({{"OPFAttachmentContentFileSize", "7.39E3"},
                           {"OPFAttachmentContentType", "message/rfc822"},
                           {"OPFAttachmentName", "inner.eml"}}) +
        AttachmentElement({{"OPFAttachmentContentFileSize", "0E0"},
                           {"OPFAttachmentContentType", "message/rfc822"}}) +
        AttachmentElement({{"OPFAttachmentContentFileSize", "4.1E1"}}) +
        AttachmentElement({{"OPFAttachmentContentType", "Message/RFC822"}, {"OPFAttachmentContentFileSize", "5"}}) +
        AttachmentElement({{"OPFAttachmentContentType", "message/rfc822"}}) +
        "</OPFMessageCopyAttachmentList>");
    // Either end of the list may be asked for first.
    auto end = message->AttachmentsEnd();
    // The end was asked for first, so that call had to build the list already. If the second call
    // built it anew, the two iterators would belong to different lists and their distance would
    // mean nothing.
    auto begin = message->AttachmentsBegin();
    ASSERT_EQ(std::distance(begin, end), 6);
    const auto attachments = Attachments(*message);

    const OLMAttachment& image = attachments[0];
    // Sizes are stored as numbers with an exponent: "9.6239E4" is 96239 bytes. A reader that
    // stopped at the point would report 9.
    EXPECT_EQ(image.GetSize(), 96239);
    EXPECT_EQ(image.GetKind(), OLMAttachmentKind::Ordinary);
    EXPECT_EQ(image.GetURL(), "Local/a/com.microsoft.__Attachments/m_0000");
    EXPECT_EQ(image.GetName(), "Sunset.jpg");
    EXPECT_EQ(image.GetContentID(), "img1@x");
    EXPECT_EQ(image.GetContentType(), "image/jpeg");
    EXPECT_EQ(image.GetExtension(), "jpeg");
    EXPECT_EQ(image.GetContentLocation(), "http://x/img.jpg");
    EXPECT_EQ(image.GetSecondName(), "");

    EXPECT_EQ(attachments[1].GetKind(), OLMAttachmentKind::EmbeddedMessage);
    EXPECT_EQ(attachments[1].GetSize(), 7390);
    EXPECT_EQ(attachments[2].GetKind(), OLMAttachmentKind::Empty);  // size 0 wins over message/rfc822
    // A record without a content type gets this fixed text in place of an empty one. A missing
    // URL, in contrast, stays empty.
    EXPECT_EQ(attachments[3].GetContentType(), "application/octetstream");
    EXPECT_EQ(attachments[3].GetSize(), 41);
    EXPECT_EQ(attachments[3].GetURL(), "");
    EXPECT_EQ(attachments[4].GetKind(), OLMAttachmentKind::Ordinary);  // exact comparison
    // A record without size attribute is not an empty one.
    EXPECT_FALSE(attachments[5].HasSize());
    EXPECT_TRUE(attachments[2].HasSize());
    // GetSize gives 0 for a missing size as well as for a stored 0, so HasSize is needed to tell
    // them apart. The kind depends on it: the stored 0 makes the third record Empty, while this
    // one keeps the kind that its content type calls for.
    EXPECT_EQ(attachments[5].GetSize(), 0);
    EXPECT_EQ(attachments[5].GetKind(), OLMAttachmentKind::EmbeddedMessage);

    OLMAttachment copy(image);
    EXPECT_EQ(copy.GetName(), "Sunset.jpg");
    // The copy refers to the very same XML node as the original, so both depend on the message for
    // their content.
    EXPECT_EQ(copy.Element(), image.Element());
}

TEST(MailMessage, AttachmentPositions) {
    auto message = MakeEmail("", {{"Local/x/com.microsoft.__Attachments/a_0000", 1234}});
    EXPECT_EQ(message->GetAttachmentEntryOffset("Local/x/com.microsoft.__Attachments/a_0000"), 1234u);
    // 0 is the answer for a name that is not in the table, so no real entry may be given the
    // position 0. An empty name, as from a record without URL, is simply one more unknown name.
    EXPECT_EQ(message->GetAttachmentEntryOffset("Local/x/com.microsoft.__Attachments/a_0001"), 0u);
    EXPECT_EQ(message->GetAttachmentEntryOffset(""), 0u);
}

TEST(MailMessage, CategoriesSkipEmptyNames) {
    // Of the five elements two count. An empty name, a missing name attribute and an element not
    // called "category" are all passed over, and the rest keep their order.
    auto message = MakeEmail(
        "<OPFMessageCopyCategoryList><category OPFCategoryCopyName=\"Red\"/><category OPFCategoryCopyName=\"\"/>"
        "<category/><other OPFCategoryCopyName=\"No\"/><category OPFCategoryCopyName=\"Blue\"/>"
        "</OPFMessageCopyCategoryList>");
    EXPECT_EQ(message->GetCategories(), (std::vector<std::string>{"Red", "Blue"}));
    EXPECT_TRUE(MakeEmail("")->GetCategories().empty());
}

// ---------------------------------------------------------------------------
// Broken documents
// ---------------------------------------------------------------------------

struct BrokenCase {
    const char* name;
    std::string xml;
    // Tells whether the text itself is broken XML. A well-formed document with another root or
    // without an "email" element is no parse error, yet the message is just as empty.
    bool parseError;
};

class BrokenDocuments : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDocuments, GiveMessageWithoutProperties) {
    auto message = MakeMessage(GetParam().xml);
    EXPECT_EQ(message->HasParseError(), GetParam().parseError);
    // There is no "email" node to read from. The calls below therefore have to answer as for
    // absent properties, without throwing and without reading beyond the null node.
    EXPECT_FALSE(message->Element());
    std::string s;
    EXPECT_FALSE(message->GetString(MapiTag::Subject, s));
    EXPECT_FALSE(message->GetBody(s));
    EXPECT_FALSE(message->GetSource(s));
    EXPECT_FALSE(message->IsRead());
    EXPECT_FALSE(message->GetFrom());
    EXPECT_TRUE(Recipients(*message).empty());
    EXPECT_TRUE(Attachments(*message).empty());
    EXPECT_TRUE(message->GetCategories().empty());
    // The size is that of the text handed in, so it is reported even when nothing in it could be
    // read.
    EXPECT_EQ(message->GetSize(), GetParam().xml.size());
}

// The cut document has a complete subject before the break, and still no property may be read from
// it. The binary case gives its length of 10 explicitly, because a string built from the pointer
// alone would end at the leading zero byte and merely repeat the empty case. The last two cases
// are well-formed and differ only in the path from root to message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BrokenDocuments,
    ::testing::Values(
        BrokenCase{"Empty", "", true},
        BrokenCase{"Truncated",
                   "<emails><email>" + Element("OPFMessageCopySubject", "cut") + "<OPFMessageCopyToAddr", true},
        BrokenCase{"NotXml", std::string("\x00\x01\x02 binary", 10), true},
        BrokenCase{"MismatchedTags", "<emails><email><a></b></email></emails>", true},
        BrokenCase{"OtherRoot", "<contacts><email>" + Element("OPFMessageCopySubject", "x") + "</email></contacts>",
                   false},
        BrokenCase{"NoEmailElement", "<emails>" + Element("OPFMessageCopySubject", "x") + "</emails>", false}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The real sample archives
// ---------------------------------------------------------------------------

struct ArchiveEntry {
    std::string name;
    std::string data;
};

// Stored entries by walking the local headers (the archives store every entry
// and give 32-bit sizes of 0xFFFFFFFF with the real sizes in a Zip64 field).
// Used where libzip refuses an archive whose Zip64 end records are damaged.
std::vector<ArchiveEntry> ReadByLocalHeaders(const std::string& bytes) {
    std::vector<ArchiveEntry> entries;
    for (const menvara::test::LocalHeaderRecord& r : menvara::test::WalkLocalHeaders(bytes)) {
        // The walk ends at the first entry that is compressed or would reach past the end of the
        // file, and what was read before it is kept. The bound is written as a subtraction because
        // a sum of offset and size could overflow with a damaged size. It relies on dataOffset
        // lying within the file.
        if (r.method != 0 || r.compressedSize > bytes.size() - r.dataOffset) break;
        entries.push_back({r.name, bytes.substr(r.dataOffset, r.compressedSize)});
    }
    return entries;
}

std::vector<ArchiveEntry> ReadArchive(const std::filesystem::path& path) {
    std::vector<ArchiveEntry> entries;
    int error = 0;
    // A null result is no test failure here: it leads to the second way of reading at the end of
    // the function.
    if (zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error)) {
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        for (zip_int64_t k = 0; k < count; ++k) {
            zip_stat_t stat;
            if (zip_stat_index(zip, k, 0, &stat) != 0) continue;
            // The string gets its full size first, because zip_fread writes straight into its
            // memory and does not enlarge it.
            std::string data(stat.size, '\0');
            if (zip_file_t* file = zip_fopen_index(zip, k, 0)) {
                const zip_int64_t got = zip_fread(file, data.data(), data.size());
                zip_fclose(file);
                // A short read is reported with the entry's name but does not stop the loop, so
                // one run can show every affected entry.
                EXPECT_EQ(got, static_cast<zip_int64_t>(data.size())) << stat.name;
            }
            // The name is copied into a string of its own, so it stays valid after the archive is
            // closed below.
            entries.push_back({stat.name, std::move(data)});
        }
        zip_close(zip);
        return entries;
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first argument are needed. Without them the line would
    // declare a function named bytes and not a string.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadByLocalHeaders(bytes);
}

struct SampleMail {
    std::string name;
    std::shared_ptr<OLMEmailMessage> message;
};

// Every mail document of an archive, with attachment positions taken from the
// archive's own entry list (position = entry index + 1).
std::vector<SampleMail> LoadSampleMail(const std::filesystem::path& path) {
    const std::vector<ArchiveEntry> entries = ReadArchive(path);
    OLMAttachmentPositions positions;
    // The 1 is added because 0 means "no such entry" when a position is asked for. If a name
    // occurs twice, the later entry's position replaces the earlier one.
    for (size_t k = 0; k < entries.size(); ++k) positions[entries[k].name] = k + 1;
    // Matches names such as "message_00000.xml" at the start of the path or after a slash, so
    // contact and calendar documents are left out. It is static because building a regex is costly
    // and the pattern does not change.
    static const std::regex kMailDocument(R"((^|/)message_\d+\.xml$)");
    std::vector<SampleMail> mail;
    for (const auto& entry : entries) {
        if (!std::regex_search(entry.name, kMailDocument)) continue;
        // The bytes in entries are gone when this function returns, while the messages live on, so
        // they must not depend on that buffer. Each message gets the positions of the whole
        // archive, as its attachments are entries outside its own document.
        mail.push_back({entry.name, std::make_shared<OLMEmailMessage>(entry.data.data(), entry.data.size(), positions)});
    }
    return mail;
}

const SampleMail* FindMail(const std::vector<SampleMail>& mail, const std::string& suffix) {
    // The length is compared first because the position is a subtraction of unsigned sizes. A name
    // shorter than the suffix would otherwise give a huge position and make compare throw.
    for (const auto& m : mail)
        if (m.name.size() >= suffix.size() && m.name.compare(m.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &m;
    // Callers have to check for null. A pointer that is found leads into the vector and is valid
    // only while that vector exists unchanged.
    return nullptr;
}

struct ArchiveSummary {
    // The file name also supplies the test name, once its extension is cut off.
    const char* file;
    size_t messages;
    size_t attachments;
    size_t recipients;
};

class SampleMailDocuments : public ::testing::TestWithParam<ArchiveSummary> {};

// Every message has to pass the same minimum, and the totals then show that no entry was lost or
// counted twice. A change in the reader that drops odd list entries would be noticed here first.
TEST_P(SampleMailDocuments, EveryMailDocumentReads) {
    MENVARA_SAMPLE_OR_SKIP(path, GetParam().file);
    const auto mail = LoadSampleMail(path);
    // Fatal, because the totals below would mean little if the number of messages were already
    // wrong.
    ASSERT_EQ(mail.size(), GetParam().messages);
    size_t attachments = 0, recipients = 0;
    for (const auto& m : mail) {
        SCOPED_TRACE(m.name);
        const OLMEmailMessage& message = *m.message;
        EXPECT_FALSE(message.HasParseError());
        ASSERT_TRUE(message.Element());
        time_t sent = 0;
        EXPECT_TRUE(message.GetTime(MapiTag::ClientSubmitTime, sent));
        EXPECT_GT(sent, 0);
        std::string body, source;
        // A message may have just a source and no body, so either is enough. The source is asked
        // for only when the body is missing.
        EXPECT_TRUE(message.GetBody(body) || message.GetSource(source));
        // The end is fetched again in each round. That works because the list is built once, so
        // the iterators keep belonging to the same list.
        for (auto r = message.RecipientsBegin(); r != message.RecipientsEnd(); ++r) {
            EXPECT_GE(r->GetKind(), 1);
            EXPECT_LE(r->GetKind(), 6);
            EXPECT_FALSE(r->GetAddress().empty());
            ++recipients;
        }
        for (auto a = message.AttachmentsBegin(); a != message.AttachmentsEnd(); ++a) {
            // Every attachment record names an entry of the same archive.
            EXPECT_NE(message.GetAttachmentEntryOffset(a->GetURL()), 0u) << a->GetURL();
            EXPECT_FALSE(a->GetName().empty());
            ++attachments;
        }
    }
    EXPECT_EQ(attachments, GetParam().attachments);
    EXPECT_EQ(recipients, GetParam().recipients);
}

INSTANTIATE_TEST_SUITE_P(Files, SampleMailDocuments,
                         ::testing::Values(ArchiveSummary{"SampleOLM.olm", 22, 38, 22},
                                           ArchiveSummary{"Corrupted.olm", 48, 38, 71}),
                         [](const ::testing::TestParamInfo<ArchiveSummary>& info) {
                             // Cuts the last four characters, so "SampleOLM.olm" becomes
                             // "SampleOLM". A dot is not allowed in a test name, and a file with a
                             // longer extension would leave one behind.
                             return std::string(info.param.file).substr(0, std::strlen(info.param.file) - 4);
                         });

// Shares its suite name with the parameterized fixture above. The two do not collide, because the
// instantiated suite is registered with the prefix "Files/" in front of the name.
TEST(SampleMailDocuments, KnownValuesOfSampleOLM) {
    MENVARA_SAMPLE_OR_SKIP(path, "SampleOLM.olm");
    const auto mail = LoadSampleMail(path);

    // The suffix includes the folders, because file names such as message_00000.xml occur in more
    // than one folder and FindMail returns the first match.
    const SampleMail* first = FindMail(mail, "Outlook2 PST/Sent Items/message_00000.xml");
    ASSERT_TRUE(first);
    const OLMEmailMessage& m = *first->message;
    std::string s;
    EXPECT_TRUE(m.GetString(MapiTag::Subject, s));
    EXPECT_EQ(s, "message 1");
    EXPECT_TRUE(m.GetString(MapiTag::InternetMessageId, s));
    EXPECT_EQ(s, "D9B9EBD6-1A43-4A46-9B28-A693AA27B7DD@xp.local");
    time_t t = 0;
    EXPECT_TRUE(m.GetTime(MapiTag::ClientSubmitTime, t));
    EXPECT_EQ(t, 1308699999);  // 2011-06-21T23:46:39 UTC
    int importance = 0;
    EXPECT_TRUE(m.GetInt(MapiTag::Importance, importance));
    EXPECT_EQ(importance, 3);
    EXPECT_TRUE(m.IsRead());
    EXPECT_TRUE(m.HasHTML());
    ASSERT_TRUE(m.GetFrom());
    EXPECT_EQ(m.GetFrom()->GetName(), "Saqib Razzaq");
    EXPECT_EQ(m.GetFrom()->GetAddress(), "saqib.razzaq@xp.local");
    std::string body;
    ASSERT_TRUE(m.GetBody(body));
    // Only a fragment is looked for, as the body is made from HTML and its exact line breaks are
    // not the point here.
    EXPECT_NE(body.find("This is first message"), std::string::npos);
    EXPECT_EQ(body.find("font-family"), std::string::npos);  // the style sheet is not text
    std::string html;
    ASSERT_TRUE(m.GetHTMLBody(html));
    // The HTML comes back as stored, from its opening tag on, although the plain text made from it
    // holds none of the style sheet.
    EXPECT_EQ(html.rfind("<html", 0), 0u);

    const SampleMail* withFiles = FindMail(mail, "Outlook2 PST/Inbox/message_00000.xml");
    ASSERT_TRUE(withFiles);
    const auto attachments = Attachments(*withFiles->message);
    // Fatal, since the three records are then read by index.
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0].GetName(), "text file.txt");
    EXPECT_EQ(attachments[0].GetSize(), 41);
    EXPECT_EQ(attachments[1].GetName(), "Sunset.jpg");
    EXPECT_EQ(attachments[1].GetSize(), 96239);
    EXPECT_EQ(attachments[1].GetContentType(), "image/jpeg");
    EXPECT_EQ(attachments[1].GetKind(), OLMAttachmentKind::Ordinary);

    const SampleMail* embedded = FindMail(mail, "Deleted Items/test_olm2010 PST/Folder/message_00000.xml");
    ASSERT_TRUE(embedded);
    const auto inner = Attachments(*embedded->message);
    ASSERT_EQ(inner.size(), 1u);
    // The stored size is not 0, so the content type decides the kind. A message attached to a
    // message is told apart from an ordinary file in this way.
    EXPECT_EQ(inner[0].GetKind(), OLMAttachmentKind::EmbeddedMessage);
    EXPECT_EQ(inner[0].GetSize(), 7390);
}

TEST(SampleMailDocuments, KnownValuesOfCorruptedOLM) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    const auto mail = LoadSampleMail(path);

    const SampleMail* withCc = FindMail(mail, "Sample.mbox/message_00007.xml");
    ASSERT_TRUE(withCc);
    const OLMEmailMessage& m = *withCc->message;
    const auto recipients = Recipients(m);
    // One To address comes first and two Cc addresses follow, the same order by kind as in the
    // hand-written document.
    ASSERT_EQ(recipients.size(), 3u);
    EXPECT_EQ(recipients[0].GetKind(), OLMRecipientKind::To);
    EXPECT_EQ(recipients[0].GetAddress(), "founder@fookes.com");
    EXPECT_EQ(recipients[1].GetKind(), OLMRecipientKind::Cc);
    EXPECT_EQ(recipients[2].GetKind(), OLMRecipientKind::Cc);
    EXPECT_EQ(recipients[2].GetName(), "Yannick Lacastaigneratte");
    EXPECT_FALSE(m.HasHTML());
    std::string s;
    EXPECT_TRUE(m.GetString(MapiTag::Subject, s));
    EXPECT_EQ(s, "[Aid4Mail Trial tag #8] Re: Opportunite de collaboration");
    time_t t = 0;
    EXPECT_TRUE(m.GetTime(MapiTag::ClientSubmitTime, t));
    EXPECT_EQ(t, 1139327612);  // 2006-02-07T15:53:32 UTC
    const auto attachments = Attachments(m);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].GetContentType(), "text/x-vcard");
    EXPECT_EQ(attachments[0].GetSize(), 641);
    // Only the presence of a content ID is checked, not its text.
    EXPECT_FALSE(attachments[0].GetContentID().empty());

    const SampleMail* withSource = FindMail(mail, "Sample.mbox/message_00003.xml");
    ASSERT_TRUE(withSource);
    std::string source;
    ASSERT_TRUE(withSource->message->GetSource(source));
    // The archive separates the source's lines with CR; they read as LF.
    EXPECT_EQ(source.rfind("Date: Thu, 7 Dec 2006 16:04:00 +0100\nFrom: Eric Fookes <test@fookes.com>\n", 0), 0u);
    std::string body;
    // This message has its text in the source alone, so GetBody must say no and not fall back to
    // the source. It is the reason why the test over all messages accepts either of the two.
    EXPECT_FALSE(withSource->message->GetBody(body));
}

}  // namespace
