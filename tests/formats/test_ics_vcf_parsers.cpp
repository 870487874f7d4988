/*
 * Checks the ICS and vCard parsers by subclassing them and comparing the calls they make. The
 * parser walks the content lines, keeps a stack of the components it knows, and calls back on
 * begin, property and end; a recorder turns those calls into a compact trace, and a second
 * subclass lists events for comparison with Python's icalendar. Parsing returns 0 when the text is
 * accepted and 2 when it is rejected. The static helpers for attendees, dates and type parameters
 * are tested directly with tables of cases, and the contact converter by the fields it collects.
 */
#include "formats/ICSParser.h"
#include "formats/VCFParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/DVDate.h"
#include "tests/formats/ics_vcf_test_support.h"

using namespace DrovaneMIMEEngineCommon;
using icsvcf_test::ReadFile;
using icsvcf_test::RunPython;

namespace {

// Writes every call as one token: "B<code>", "E<code>", "<top>:<NAME>=<value>".
template <typename Base>
class Recorder : public Base {
public:
    // The call is recorded before the exception is thrown, so a trace ends with the property whose
    // handler failed. TopComponent is reached through this-> because the base class is a template
    // parameter and its members are not looked up otherwise.
    void OnProperty(const ContentLineProperty& line, const std::string& value) override {
        EXPECT_EQ(line.kind, ContentLineProperty::kProperty);
        if (!trace.empty()) trace += ' ';
        trace += std::to_string(this->TopComponent()) + ":" + line.name + "=" + value;
        lines.push_back(line);
        values.push_back(value);
        if (throwOn == line.name) throw std::runtime_error("handler failed");
    }
    void OnBeginComponent(int32_t code) override {
        EXPECT_EQ(this->TopComponent(), code);  // already pushed
        Add("B" + std::to_string(code));
    }
    void OnEndComponent(int32_t code) override {
        EXPECT_EQ(this->TopComponent(), code);  // not yet popped
        Add("E" + std::to_string(code));
    }
    // A parse starts with a reset, so after two parses the trace describes the second one alone.
    // throwOn is deliberately absent from the cleared fields: it belongs to the test's setup and
    // stays in force for later parses.
    void Reset() override {
        Base::Reset();
        trace.clear();
        lines.clear();
        values.clear();
    }
    void Add(const std::string& token) {
        if (!trace.empty()) trace += ' ';
        trace += token;
    }

    std::string trace;
    std::vector<ContentLineProperty> lines;
    std::vector<std::string> values;
    std::string throwOn;
};

using ICSRecorder = Recorder<ICSParser>;
using VCFRecorder = Recorder<VCFParser>;

// Copies the text into a buffer of its own, so the container does not depend on the string it was
// made from. Zero bytes are kept, as the copy goes by length.
std::shared_ptr<DVVectorData> Container(const std::string& text) {
    return std::make_shared<DVVectorData>(std::make_shared<std::vector<unsigned char>>(text.begin(), text.end()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Component tracking

struct TraceCase {
    const char* label;
    std::string text;
    int32_t status;
    // The numbers are component codes: 0 is VCALENDAR, 1 VTIMEZONE, 2 VEVENT and 3 VALARM. A
    // property with -1 arrived while no known component was open.
    std::string trace;
    int errorLines;  // "Property encountered with no BEGIN:" lines on the diagnostic stream
};

// GoogleTest finds this by argument type, so it has to stay in the same namespace as the struct.
// Without it a failing case would be shown as raw bytes instead of its label.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.label; }

class ICSParserTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(ICSParserTrace, CallsFollowTheKnownComponents) {
    const TraceCase& c = GetParam();
    ICSRecorder parser;
    // Both streams are captured around the parse alone. Each capture has to be fetched before
    // another can start, so both Get calls must be reached before any return from the test.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t status = parser.Parse(Container(c.text));
    const std::string errors = testing::internal::GetCapturedStderr();
    // Library code never prints: standard output belongs to the front end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(parser.trace, c.trace);
    int lines = 0;
    for (size_t at = errors.find("ERROR: Property encountered with no BEGIN:"); at != std::string::npos;
         at = errors.find("ERROR: Property encountered with no BEGIN:", at + 1))
        ++lines;
    EXPECT_EQ(lines, c.errorLines);
}

// In the case of the END not on top, the stack is 0, 2, 3 when END:VEVENT arrives. VALARM is on
// top, so the line is ignored and ACTION still belongs to 3; END:VALARM then pops 3 and the second
// END:VEVENT pops 2. An unknown component such as VTODO is not pushed, so its SUMMARY is reported
// under the calendar. Any BEGIN, even an unknown one, stops properties from being dropped. A
// rejected text keeps the calls made before the bad line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ICSParserTrace,
    testing::Values(
        TraceCase{"EventInCalendar",
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Lunch\r\nDTSTART:20240102T120000Z\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n",
                  0, "B0 0:VERSION=2.0 B2 2:SUMMARY=Lunch 2:DTSTART=20240102T120000Z E2 E0", 0},
        TraceCase{"LowerCaseNamesAndLfLines", "begin:vcalendar\nbegin:vevent\nsummary:x\nend:vevent\nend:vcalendar",
                  0, "B0 B2 2:summary=x E2 E0", 0},
        TraceCase{"UnknownComponentPushesNothing",
                  "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:t\nEND:VTODO\nEND:VCALENDAR\n", 0, "B0 0:SUMMARY=t E0", 0},
        TraceCase{"PropertyBeforeBeginIsDropped", "X-A:1\nBEGIN:VCALENDAR\nX-B:2\nEND:VCALENDAR\n", 0,
                  "B0 0:X-B=2 E0", 1},
        TraceCase{"EachPropertyBeforeBeginReported", "X-A:1\nX-B:2\n", 0, "", 2},
        TraceCase{"UnknownBeginLetsPropertiesThrough", "BEGIN:VJOURNAL\nX-A:1\nEND:VJOURNAL\n", 0, "-1:X-A=1", 0},
        TraceCase{"EndOfComponentNotOnTopIsIgnored",
                  "BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\nEND:VEVENT\nACTION:DISPLAY\nEND:VALARM\n"
                  "END:VEVENT\nEND:VCALENDAR\n",
                  0, "B0 B2 B3 3:ACTION=DISPLAY E3 E2 E0", 0},
        TraceCase{"EndWithEmptyStack", "BEGIN:X\nEND:VEVENT\nEND:VCALENDAR\nA:1\n", 0, "-1:A=1", 0},
        TraceCase{"ComponentsLeftOpenAreNotClosed", "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Z\n", 0,
                  "B0 B1 1:TZID=Z", 0},
        TraceCase{"RejectedTextKeepsEarlierCalls", "BEGIN:VCALENDAR\nA:1\nB;:2\nC:3\n", 2, "B0 0:A=1", 0},
        TraceCase{"EmptyText", "", 0, "", 0}));

TEST(ICSParser, ParametersArriveInOrderAndBareOnesWithEmptyValue) {
    ICSRecorder parser;
    // VCARD is unknown to this parser, but its BEGIN still lets the property through. The quotes
    // around "a b" remain part of the parameter value; removing them is left to whoever interprets
    // the parameter.
    ASSERT_EQ(parser.ParseBytes("BEGIN:VCARD\nTEL;TYPE=WORK;WORK;X-Y=\"a b\":123\nEND:VCARD\n"), 0);
    ASSERT_EQ(parser.lines.size(), 1u);
    const ContentLineParameters expected = {{"TYPE", "WORK"}, {"WORK", ""}, {"X-Y", "\"a b\""}};
    EXPECT_EQ(parser.lines[0].name, "TEL");
    EXPECT_EQ(parser.lines[0].parameters, expected);
    EXPECT_EQ(parser.values[0], "123");
}

TEST(ICSParser, WholeContainerIsParsedWhateverItsPositionAndEachParseStartsAfresh) {
    ICSRecorder parser;
    // The first parse leaves VEVENT open; the second must not see it.
    ASSERT_EQ(parser.ParseBytes("BEGIN:VCALENDAR\nBEGIN:VEVENT\n"), 0);
    EXPECT_EQ(parser.TopComponent(), ICSComponent::VEvent);
    auto text = Container("BEGIN:VCALENDAR\nX:1\nEND:VCALENDAR\n");
    text->Seek(20, 0);
    EXPECT_EQ(parser.Parse(text), 0);
    EXPECT_EQ(parser.trace, "B0 0:X=1 E0");
    EXPECT_EQ(parser.TopComponent(), -1);
}

TEST(ICSParser, NoContainerIsRejected) {
    ICSRecorder parser;
    // A missing container gives the same status as text that is rejected, not an exception.
    EXPECT_EQ(parser.Parse(nullptr), 2);
}

TEST(ICSParser, HandlerExceptionReachesTheCaller) {
    // The tokenizer is released on the way out (checked by the address sanitizer).
    ICSRecorder parser;
    // The handler throws at B, so C is not reported. The same parser is then used again with a
    // text that has no B, which shows that an interrupted parse leaves nothing behind that
    // disturbs the next.
    parser.throwOn = "B";
    EXPECT_THROW(parser.ParseBytes("BEGIN:VCALENDAR\nA:1\nB:2\nC:3\n"), std::runtime_error);
    EXPECT_EQ(parser.trace, "B0 0:A=1 0:B=2");
    EXPECT_EQ(parser.ParseBytes("BEGIN:VCALENDAR\nC:3\n"), 0);
    EXPECT_EQ(parser.trace, "B0 0:C=3");
}

TEST(ICSParser, HostileInputNeverCrashes) {
    // Truncated lines, stray ENDs, binary bytes, unbalanced quotes, huge nesting.
    std::string deep;
    // None of these components is closed, so the stack grows to 20000 entries and is still full
    // when the text ends.
    for (int i = 0; i < 20000; ++i) deep += "BEGIN:VEVENT\n";
    // The text that starts with zero bytes states its length of 21, since a string built from the
    // pointer alone would end at the first zero and be empty.
    const std::vector<std::string> texts = {
        std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY;CN=\"x:y", 40),
        std::string("\0\0\0BEGIN:\xff\xfe\n;;;;\n:::\n", 21),
        "END:VEVENT\nEND:VCALENDAR\nBEGIN",
        "BEGIN:VCALENDAR\nATTACH;ENCODING=BASE64:Q\nATTACH;ENCODING=BASE64:QU\nDESCRIPTION;ENCODING=QUOTED-PRINTABLE:=",
        deep,
    };
    for (const std::string& text : texts) {
        ICSRecorder parser;
        testing::internal::CaptureStdout();
        const int32_t status = parser.ParseBytes(text);
        testing::internal::GetCapturedStdout();
        // Which of the two answers a text gets is left open. The point is that the parse returns
        // with a defined status and does not crash or throw.
        EXPECT_TRUE(status == 0 || status == 2);
    }
}

// ---------------------------------------------------------------------------
// Attendees and dates

struct AttendeeCase {
    const char* label;
    ContentLineParameters parameters;
    std::string value;
    std::wstring name;
    std::wstring address;
    // The codes as the cases below show them: GROUP is 1, RESOURCE 2 and ROOM 3 for this field.
    // For partstat, TENTATIVE is 1, DECLINED 2 and ACCEPTED 3. For role, REQ-PARTICIPANT is 1 and
    // OPT-PARTICIPANT 2. A missing or other value gives 0 in these cases.
    int32_t cutype;
    bool rsvp;
    int32_t partstat;
    int32_t role;
};

void PrintTo(const AttendeeCase& c, std::ostream* os) { *os << c.label; }

class ICSAttendeeParse : public testing::TestWithParam<AttendeeCase> {};

TEST_P(ICSAttendeeParse, FieldsFromParametersAndValue) {
    const AttendeeCase& c = GetParam();
    const ICSAttendee a = ICSParser::ParseAttendee(c.parameters, c.value);
    EXPECT_EQ(a.name, c.name);
    EXPECT_EQ(a.address, c.address);
    EXPECT_EQ(a.calendarUserType, c.cutype);
    EXPECT_EQ(a.rsvp, c.rsvp);
    EXPECT_EQ(a.participationStatus, c.partstat);
    EXPECT_EQ(a.role, c.role);
}

// Parameter names and values are matched without regard to case, but rsvp is true for TRUE and not
// for "yes". The name loses its quotes and its backslash escapes. The mailto: prefix is cut in
// either case of letters; "mail", shorter than the prefix, must be kept whole, and a bare
// "mailto:" leaves an empty address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ICSAttendeeParse,
    testing::Values(
        AttendeeCase{"NoParameters", {}, "mailto:a@b.c", L"", L"a@b.c", 0, false, 0, 0},
        AttendeeCase{"QuotedNameCapitalMailto",
                     {{"CN", "\"Doe\\, Jane\""}, {"RSVP", "TRUE"}, {"PARTSTAT", "accepted"}, {"ROLE", "OPT-PARTICIPANT"}},
                     "MAILTO:jane@x.org", L"Doe, Jane", L"jane@x.org", 0, true, 3, 2},
        AttendeeCase{"UnknownValues",
                     {{"cutype", "ROOM"}, {"rsvp", "yes"}, {"partstat", "NEEDS-ACTION"}, {"role", "CHAIR"}},
                     "jane@x.org", L"", L"jane@x.org", 3, false, 0, 0},
        AttendeeCase{"GroupTentativeRequired",
                     {{"CUTYPE", "GROUP"}, {"PARTSTAT", "TENTATIVE"}, {"ROLE", "REQ-PARTICIPANT"}}, "mailto:g@x",
                     L"", L"g@x", 1, false, 1, 1},
        AttendeeCase{"ResourceDeclinedUtf8Name", {{"CUTYPE", "resource"}, {"PARTSTAT", "DECLINED"}, {"CN", "J\xc3\xb6rg"}},
                     "mailto:", L"J\u00f6rg", L"", 2, false, 2, 0},
        AttendeeCase{"EmptyQuotedNameLosesQuotes", {{"CN", "\"\""}}, "x", L"", L"x", 0, false, 0, 0},
        AttendeeCase{"ShortValue", {}, "mail", L"", L"mail", 0, false, 0, 0}));

TEST(ICSParser, ParseDateTimeUsesTheFirstTzid) {
    struct Case {
        ContentLineParameters parameters;
        std::string value;
        int64_t expected;
        bool isDate;
    };
    // Times are seconds since 1970 in UTC. 03:04:05 in New York in January is five hours behind
    // UTC, so 5 * 3600 is added; the second TZID, Berlin, would have taken an hour away. In July
    // Berlin is two hours ahead, so 2 * 3600 is subtracted. Text that is no date gives 0.
    const std::vector<Case> cases = {
        {{}, "20240102T030405Z", 1704164645, false},
        {{{"VALUE", "DATE"}}, "20161225", 1482624000, true},
        {{{"TZID", "\"America/New_York\""}, {"TZID", "Europe/Berlin"}}, "20240102T030405", 1704164645 + 5 * 3600, false},
        {{{"tzid", "Europe/Berlin"}}, "20240702T030405", 1719889445 - 2 * 3600, false},
        {{}, "garbage", 0, false},
        {{}, "", 0, false},
    };
    for (const Case& c : cases) {
        // Starts with the opposite of the expected answer, so a call that fails to set the flag is
        // noticed, also for the unreadable values.
        bool isDate = !c.isDate;
        EXPECT_EQ(ICSParser::ParseDateTime(c.parameters, c.value, isDate), c.expected) << c.value;
        EXPECT_EQ(isDate, c.isDate) << c.value;
    }
}

// ---------------------------------------------------------------------------
// vCard

TEST(VCFParser, KnowsOnlyVCard) {
    VCFRecorder parser;
    // VEVENT is known to the calendar parser but not to this one, so FN is reported under the
    // card, whose code is 0 here.
    ASSERT_EQ(parser.ParseBytes("BEGIN:VCARD\nBEGIN:VEVENT\nFN:A\nEND:VEVENT\nEND:VCARD\n"), 0);
    EXPECT_EQ(parser.trace, "B0 0:FN=A E0");
}

TEST(VCFParser, TypeParameter) {
    // No type at all means Home, while a TYPE that is neither work nor home means Other. Of a
    // comma list the first piece decides, and of several TYPE parameters the first one. A bare
    // word counts if it is WORK or HOME; a bare CELL is passed over and leaves Home, unlike
    // TYPE=CELL. The value of an unrelated parameter such as X-WORK is not looked at.
    const std::vector<std::pair<ContentLineParameters, int32_t>> cases = {
        {{{"TYPE", "work,voice"}}, VCFType::Work},
        {{}, VCFType::Home},
        {{{"TYPE", "CELL"}}, VCFType::Other},
        {{{"type", "Home"}}, VCFType::Home},
        {{{"TYPE", ",WORK"}}, VCFType::Other},  // an empty first piece decides
        {{{"PREF", ""}, {"TYPE", "CELL"}, {"TYPE", "WORK"}}, VCFType::Other},
        {{{"WORK", ""}, {"VOICE", ""}}, VCFType::Work},  // vCard 2.1 bare type word
        {{{"VOICE", ""}, {"HOME", ""}}, VCFType::Home},
        {{{"CELL", ""}}, VCFType::Home},
        {{{"X-WORK", "WORK"}}, VCFType::Home},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(VCFParser::GetTypeParameter(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST(VCFToContactViewConverter, CollectsOneContact) {
    VCFToContactViewConverter view;
    ASSERT_EQ(view.ParseBytes("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John\r\nN:Doe;John;;Dr.;\r\nUID:a\\,b\r\n"
                              "TEL;TYPE=work,voice:+1 555\r\nTEL:123\r\nTEL;TYPE=CELL:456\r\n"
                              "ADR;TYPE=HOME:;;1 Main St\\; Apt 2;Springfield;;12345;USA\r\n"
                              "EMAIL;TYPE=INTERNET:j@d.org\r\nNOTE:line1\\nline2\r\nORG:Acme\\, Inc;Sales\r\n"
                              "TITLE:Boss\r\nBDAY:19700101\r\nX-GENDER:M\r\nEND:VCARD\r\n"),
              0);
    const VCFContactView& v = view.GetView();
    // FN gives "John" first; the name built from N, with the prefix in front, is longer and
    // replaces it. The uid below keeps its backslash, while the text fields are unescaped.
    EXPECT_EQ(v.displayName, L"Dr. John Doe");
    EXPECT_EQ(v.uid, "a\\,b");
    EXPECT_EQ(v.phones.at(VCFType::Work), std::vector<std::wstring>{L"+1 555"});
    EXPECT_EQ(v.phones.at(VCFType::Home), std::vector<std::wstring>{L"123"});
    EXPECT_EQ(v.phones.at(VCFType::Other), std::vector<std::wstring>{L"456"});
    // The address parts are joined by line breaks and empty parts leave no blank line: the post
    // office box, the extended address and the region are missing here.
    EXPECT_EQ(v.addresses.at(VCFType::Home), std::vector<std::wstring>{L"1 Main St; Apt 2\nSpringfield\n12345\nUSA"});
    EXPECT_EQ(v.emails.at(VCFType::Other), std::vector<std::wstring>{L"j@d.org"});
    EXPECT_EQ(v.note, L"line1\nline2");
    // Just the first part of ORG is kept. The escaped comma belongs to that part, while the plain
    // semicolon ends it, so Sales is dropped.
    EXPECT_EQ(v.organization, L"Acme, Inc");
    EXPECT_EQ(v.title, L"Boss");
    // The full text gathers names, phones, address, e-mail and note in the order of the lines.
    // Both names appear because the longer one came second. The organization, title and uid are
    // not part of it.
    EXPECT_EQ(v.allText,
              L"John\nDr. John Doe\n+1 555\n123\n456\n1 Main St; Apt 2\nSpringfield\n12345\nUSA\nj@d.org\nline1\nline2\n");
    EXPECT_EQ(v.summary,
              L"Name: John\nName: Dr. John Doe\nPhone: +1 555\nPhone: 123\nPhone: 456\nE-Mail: j@d.org\n");

    // A new parse forgets the previous contact; a shorter FN does not replace N.
    ASSERT_EQ(view.ParseBytes("BEGIN:VCARD\nN:Doe;Jane\nFN:Jane\nEND:VCARD\n"), 0);
    EXPECT_EQ(view.GetView().displayName, L"Jane Doe");
    EXPECT_EQ(view.GetView().summary, L"Name: Jane Doe\n");
    EXPECT_TRUE(view.GetView().phones.empty());
}

TEST(VCFToContactViewConverter, SampleContactsParse) {
    struct Sample {
        const char* file;
        std::wstring displayName;
        std::wstring email;
    };
    const std::vector<Sample> samples = {
        {"Contact.vcf", L"FirstName LastName", L"user@domain.com"},
        {"gmail-contact.vcf", L"GivenName MiddleName Surname Suffix", L"email@gmail.com"},
    };
    for (const Sample& s : samples) {
        const std::filesystem::path path = menvara::test::SamplePath(s.file);
        if (path.empty()) MENVARA_SKIP_MISSING_SAMPLE(s.file)
        VCFToContactViewConverter view;
        testing::internal::CaptureStdout();
        ASSERT_EQ(view.ParseBytes(ReadFile(path)), 0) << s.file;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << s.file;
        EXPECT_EQ(view.GetView().displayName, s.displayName) << s.file;
        // This has to be an assertion that stops the test, since the next check dereferences the
        // first entry of the map.
        ASSERT_FALSE(view.GetView().emails.empty()) << s.file;
        EXPECT_EQ(view.GetView().emails.begin()->second.front(), s.email) << s.file;
    }
}

TEST(VCFToContactViewConverter, GmailSampleFields) {
    MENVARA_SAMPLE_OR_SKIP(path, "gmail-contact.vcf");
    VCFToContactViewConverter view;
    ASSERT_EQ(view.ParseBytes(ReadFile(path)), 0);
    const VCFContactView& v = view.GetView();
    EXPECT_EQ(v.note, L"Notes");
    EXPECT_EQ(v.organization, L"CompanyName");
    EXPECT_EQ(v.title, L"JobTitle");
    EXPECT_EQ(v.phones.at(VCFType::Work), std::vector<std::wstring>{L"323423423423"});
    EXPECT_EQ(v.phones.at(VCFType::Home), std::vector<std::wstring>{L"323423423423"});
    EXPECT_EQ(v.phones.at(VCFType::Other), std::vector<std::wstring>{L"323423423423"});
    EXPECT_EQ(v.addresses.at(VCFType::Work),
              std::vector<std::wstring>{L"PostOfficeBox\nStreet\nCity\nStateOrProvince\nPostalCode\nCountry"});
}

// ---------------------------------------------------------------------------
// Real calendars, checked against Python's icalendar

namespace {

// Collects DTSTART, SUMMARY and UID of every VEVENT.
class EventLister : public ICSParser {
public:
    void OnProperty(const ContentLineProperty& line, const std::string& value) override {
        // Alarms can carry a SUMMARY and time zones a DTSTART of their own. Looking at the
        // innermost component keeps those from overwriting the event's values.
        if (TopComponent() != ICSComponent::VEvent) return;
        // icalendar returns the summary with its escapes resolved, so it is unescaped here as well
        // to make the two listings comparable.
        if (EqualsNoCase(line.name, "SUMMARY")) summary = DrovaneStringUtilities::UnescapeText(value);
        if (EqualsNoCase(line.name, "UID")) uid = value;
        if (EqualsNoCase(line.name, "DTSTART")) {
            bool isDate = false;
            start = ParseDateTime(line.parameters, value, isDate);
        }
        // The size is that of the value as the parser delivers it, already decoded. The sum is not
        // cleared between events because the test compares one total for the whole file.
        if (EqualsNoCase(line.name, "ATTACH")) attachBytes += value.size();
    }
    void OnBeginComponent(int32_t code) override {
        // The fields are cleared per event, so an event without a SUMMARY or UID cannot inherit
        // that of the one before it.
        if (code == ICSComponent::VEvent) summary.clear(), uid.clear(), start = 0;
    }
    void OnEndComponent(int32_t code) override {
        // The line layout must stay the same as that of the Python script below, because the two
        // outputs are compared as whole strings.
        if (code == ICSComponent::VEvent) out += summary + "|" + uid + "|" + std::to_string(start) + "\n";
    }
    std::string summary, uid, out;
    int64_t start = 0;
    size_t attachBytes = 0;
};

// An all-day date becomes midnight, and a time without a zone is read as UTC. This mirrors the
// date case tested above, where 20161225 gives midnight UTC, so both sides print the same number
// of seconds.
const char* kPythonEvents = R"(
import sys, icalendar, datetime
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for ev in cal.walk('VEVENT'):
    dt = ev.get('DTSTART').dt
    if not isinstance(dt, datetime.datetime):
        dt = datetime.datetime(dt.year, dt.month, dt.day)
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=datetime.timezone.utc)
    print('%s|%s|%d' % (str(ev.get('SUMMARY', '')), str(ev.get('UID')), int(dt.timestamp())))
)";

}  // namespace

class ICSSampleCalendars : public testing::TestWithParam<const char*> {};

TEST_P(ICSSampleCalendars, EveryEventAgreesWithPython) {
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    EventLister lister;
    testing::internal::CaptureStdout();
    ASSERT_EQ(lister.ParseBytes(ReadFile(path)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string expected = RunPython(kPythonEvents, path);
    // A failed script is reported as text beginning with "python failed". Checking for it first
    // shows the script's own error instead of a long difference between two listings.
    ASSERT_EQ(expected.rfind("python failed", 0), std::string::npos) << expected;
    EXPECT_EQ(lister.out, expected);
    // Without this, a parser that reported no events and a script that printed none would agree
    // and the test would pass.
    EXPECT_FALSE(lister.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Samples, ICSSampleCalendars, testing::Values("app.ics", "US-Holidays.ics"));

TEST(ICSSampleCalendars, AppAttachmentIsDecoded) {
    MENVARA_SAMPLE_OR_SKIP(path, "app.ics");
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    EventLister lister;
    ASSERT_EQ(lister.ParseBytes(ReadFile(path)), 0);
    // icalendar gives a list for several attachments, a single object for one and None for none,
    // so the script wraps the single value and passes over None. It decodes the Base64 itself,
    // which makes its total an independent check of the parser's decoding.
    const std::string size = RunPython(R"(
import sys, base64, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
total = 0
for ev in cal.walk('VEVENT'):
    attachments = ev.get('ATTACH')
    for a in attachments if isinstance(attachments, list) else [attachments]:
        if a is not None:
            total += len(base64.b64decode(str(a)))
print(total)
)",
                                       path);
    EXPECT_EQ(std::to_string(lister.attachBytes) + "\n", size);
}
