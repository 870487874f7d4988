/*
 * Checks how iCalendar text is cut down to the components an asset keeps, written out again and
 * turned into a view of an event. Most tests put a short text into a temporary file, build an
 * asset from its path and compare what WriteICS puts into a stream with the exact bytes expected.
 * The assets write bare components without the surrounding VCALENDAR lines, so output meant for
 * Python is wrapped into a whole calendar first. Load errors are kept in the asset and show up as
 * return code 2 when it is written. The last tests run real sample calendars through the same path
 * and are skipped where a sample or the Python module is absent.
 */
#include "formats/ICSCalendarAssets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/ics_vcf_test_support.h"

using namespace DrovaneMIMEEngineCommon;
using icsvcf_test::ReadFile;
using icsvcf_test::RunPython;
using icsvcf_test::WriteFile;

namespace {

// This has to stay an array and not become a pointer, because a test takes the file size from
// sizeof. The LF line ends are deliberate: the kept text must come out with CRLF.
const char kTwoEvents[] =
    "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\nSUMMARY:A\nEND:VEVENT\n"
    "BEGIN:VEVENT\nSUMMARY:B\nEND:VEVENT\nEND:VCALENDAR\n";

// Compared with the source, the VCALENDAR and VERSION lines are gone, each line ends in CRLF, and
// the zone with its nested STANDARD block stays ahead of the events in source order.
const char kTwoEventsKept[] =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nSUMMARY:A\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nSUMMARY:B\r\nEND:VEVENT\r\n";

// Wraps the asset's text as the calendar folder does and writes it to a file.
std::filesystem::path WriteWrapped(const std::string& itemText, const std::string& name) {
    const std::filesystem::path path = menvara::test::MakeTempDir("ics-assets") / name;
    // itemText must already end with a line break or be empty, since END:VCALENDAR is appended
    // directly behind it.
    WriteFile(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + itemText + "END:VCALENDAR\r\n");
    return path;
}

std::filesystem::path TempFile(const std::string& text, const std::string& name = "item.ics") {
    const std::filesystem::path path = menvara::test::MakeTempDir("ics-assets") / name;
    WriteFile(path, text);
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Which lines an asset keeps

struct ExtractCase {
    const char* label;
    std::string file;
    std::string kept;
    // Counts completed events only: kTwoEvents keeps three components but gives 2, as the time
    // zone is not counted, and an event cut off before its END gives 0.
    size_t events;
    // True when the extraction must leave its error text empty.
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

class ICSEventExtract : public testing::TestWithParam<ExtractCase> {};

TEST_P(ICSEventExtract, KeepsEventsAndTimeZones) {
    const ExtractCase& c = GetParam();
    const ICSComponentExtract e = ExtractICSComponents(c.file, {"VEVENT", "VTIMEZONE"});
    EXPECT_EQ(e.text, c.kept);
    EXPECT_EQ(e.primaryCount, c.events);
    EXPECT_EQ(e.error.empty(), c.ok) << e.error;
}

// Keywords match in either case, a lone CR ends a line, and a folded line keeps its leading space.
// A missing END:VCALENDAR is accepted, and so is an event with no calendar around it, but a header
// with a trailing space is refused. The VTODO is dropped because it is not among the requested
// names. TruncatedEvent is the one failing case that still returns text, so a caller has to look
// at the error and not at whether the text is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ICSEventExtract,
    testing::Values(
        ExtractCase{"EveryEventAndZoneWithCrLf", kTwoEvents, kTwoEventsKept, 2, true},
        ExtractCase{"LowerCaseAndCrLineEnds",
                    "begin:vcalendar\rbegin:vevent\rsummary:a\r end of fold\rend:vevent\rend:vcalendar\r",
                    "begin:vevent\r\nsummary:a\r\n end of fold\r\nend:vevent\r\n", 1, true},
        ExtractCase{"ByteOrderMarkIsSkipped", "\xEF\xBB\xBF" "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n",
                    "BEGIN:VEVENT\r\nEND:VEVENT\r\n", 1, true},
        ExtractCase{"AlarmStaysInsideItsEvent",
                    "BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\nEND:VEVENT\n"
                    "BEGIN:VTODO\nSUMMARY:t\nEND:VTODO\nEND:VCALENDAR",
                    "BEGIN:VEVENT\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n", 1, true},
        ExtractCase{"BareEvent", "BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n",
                    "BEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\n", 1, true},
        ExtractCase{"HeaderWithTrailingSpaceIsNotICalendar", "BEGIN:VCALENDAR \nBEGIN:VEVENT\nEND:VEVENT\n", "", 0,
                    false},
        ExtractCase{"StrayEndOnly", "BEGIN:VCALENDAR\nEND:VEVENT\nEND:VCALENDAR\n", "", 0, false},
        ExtractCase{"NoEvent", "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n", "", 0, false},
        ExtractCase{"TruncatedEvent", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x",
                    "BEGIN:VEVENT\r\nSUMMARY:x\r\n", 0, false},
        ExtractCase{"EmptyFile", "", "", 0, false},
        ExtractCase{"NotCalendarText", "From: someone\n\nhello\n", "", 0, false}));

// ---------------------------------------------------------------------------
// Event asset

TEST(ICSCalendarEventAsset, KeepsEventsAndReportsTheFileSize) {
    const std::filesystem::path path = TempFile(kTwoEvents);
    ICSCalendarEventAsset asset(path);
    EXPECT_EQ(asset.GetAssetType(), AssetType::CalendarEvent);
    // The size is that of the file on disk, not of the shorter list of kept lines; the 1 taken off
    // is the terminating null of the array.
    EXPECT_EQ(asset.GetSize(), static_cast<int64_t>(sizeof kTwoEvents - 1));
    EXPECT_EQ(asset.GetEventText(), kTwoEventsKept);
    EXPECT_EQ(asset.GetEventCount(), 2u);
    EXPECT_TRUE(asset.GetLoadError().empty());
    EXPECT_TRUE(asset.GetFileName().empty());
    EXPECT_TRUE(asset.GetDescription().empty());
    EXPECT_TRUE(asset.GetId().empty());
    std::ostringstream xml;
    // Even for a good file the XML conversion answers 2, the same code that a failed WriteICS
    // returns.
    EXPECT_EQ(asset.ConvertToXML(xml), 2);
    // The view shows the first event.
    EXPECT_EQ(asset.GetEventView().GetView().summary, L"A");

    // Every write starts again from the beginning.
    for (int i = 0; i < 2; ++i) {
        std::ostringstream out;
        EXPECT_EQ(asset.WriteICS(out, 0), 0);
        EXPECT_EQ(out.str(), kTwoEventsKept);
    }
}

TEST(ICSCalendarEventAsset, ReadOnlyFileIsRead) {
    const std::filesystem::path path = TempFile(kTwoEvents);
    // The mode is changed before the asset is built, so loading has to work without write
    // permission.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ICSCalendarEventAsset asset(path);
    EXPECT_TRUE(asset.GetLoadError().empty()) << asset.GetLoadError();
    EXPECT_EQ(asset.GetEventCount(), 2u);
    if (geteuid() != 0) {  // nothing stops root from writing
        // The file must still be read-only afterwards, which shows that the asset did not loosen
        // its mode in order to open it.
        EXPECT_EQ(access(path.c_str(), W_OK), -1);
    }
}

// Building an asset from a bad path or bad content does not throw. The failure is stored as the
// load error, and each write then returns 2, logs an error and leaves the stream empty.
TEST(ICSCalendarEventAsset, UnusableFilesFailTheirOwnWriteOnly) {
    const std::filesystem::path dir = menvara::test::MakeTempDir("ics-assets");
    struct Case {
        const char* label;
        std::filesystem::path path;
        int64_t size;
    };
    // BEGIN and END match here, so it is the X-A property line with its empty parameter that makes
    // the file unusable.
    const std::string malformed = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nX-A;B=:1\nEND:VEVENT\nEND:VCALENDAR\n";
    const std::string noEvent = "BEGIN:VCALENDAR\nEND:VEVENT\nEND:VCALENDAR\n";
    // A missing file and a directory report size 0, while files that were read but rejected keep
    // their real byte count.
    const std::vector<Case> cases = {
        {"missing", dir / "missing.ics", 0},
        {"directory", dir, 0},
        {"malformed", TempFile(malformed), static_cast<int64_t>(malformed.size())},
        {"no event", TempFile(noEvent), static_cast<int64_t>(noEvent.size())},
    };
    for (const Case& c : cases) {
        ICSCalendarEventAsset asset(c.path);
        EXPECT_FALSE(asset.GetLoadError().empty()) << c.label;
        EXPECT_EQ(asset.GetSize(), c.size) << c.label;
        std::ostringstream out;
        // GoogleTest allows one stderr capture at a time, so each round must fetch its output
        // before the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_EQ(asset.WriteICS(out, 0), 2) << c.label;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR: Cannot convert iCalendar file"), std::string::npos) << c.label << ": " << err;
        EXPECT_EQ(out.str(), "") << c.label;
    }
    // A good file next to them still converts.
    ICSCalendarEventAsset good(TempFile(kTwoEvents));
    std::ostringstream out;
    EXPECT_EQ(good.WriteICS(out, 0), 0);
}

TEST(ICSCalendarEventAsset, FailedStreamIsReported) {
    ICSCalendarEventAsset asset(TempFile(kTwoEvents));
    std::ostringstream out;
    // The file itself is good, so the 2 below can only come from the stream, whose writes fail
    // once badbit is set.
    out.setstate(std::ios::badbit);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asset.WriteICS(out, 0), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: "), std::string::npos);
}

// The stores never name the PST converters: without one installed (this program links
// none) the conversion answers 2.
TEST(ICSCalendarEventAsset, PSTConversionWithoutAnInstalledConverterAnswers2) {
    ICSCalendarEventAsset event(TempFile(kTwoEvents));
    ICSTaskAsset task(TempFile(kTwoEvents));
    // The context type belongs to the PST side; the assets never look into it.
    alignas(std::max_align_t) unsigned char storage[64] = {};
    PSTConversionContext& context = *reinterpret_cast<PSTConversionContext*>(storage);
    EXPECT_EQ(event.ConvertToPST(context, nullptr), 2);
    EXPECT_EQ(task.ConvertToPST(context, nullptr), 2);
}

// ---------------------------------------------------------------------------
// Event view

TEST(ICSToCalendarEventViewConverter, CollectsTheEventFields) {
    ICSToCalendarEventViewConverter converter;
    // Two lines are there to be ignored: the SUMMARY before the event begins and the DESCRIPTION
    // inside the alarm. Neither may replace the event's own value.
    ASSERT_EQ(converter.ParseBytes(
                  "BEGIN:VCALENDAR\r\nSUMMARY:outside\r\nBEGIN:VEVENT\r\nUID:u\\,1\r\n"
                  "ORGANIZER;CN=\"Boss\":mailto:boss@x.org\r\nATTENDEE;CN=Ann:MAILTO:ann@x.org\r\n"
                  "ATTENDEE:mailto:bob@x.org\r\nDESCRIPTION:Line 1\\nLine 2\r\nLOCATION:Room\\; 4\r\n"
                  "SUMMARY:Plan\\, review\r\nDTSTART;TZID=Europe/Berlin:20240102T100000\r\n"
                  "DTEND:20240102T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nBEGIN:VALARM\r\n"
                  "DESCRIPTION:Reminder\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
              0);
    const ICSCalendarEventView& v = converter.GetView();
    // The UID keeps its backslash as written, whereas summary, description and location are
    // unescaped.
    EXPECT_EQ(v.uid, "u\\,1");
    // Each person is a pair of CN and address. Quotes around the name and the mailto: prefix are
    // removed, in upper or lower case, and an attendee without a CN gets an empty name.
    EXPECT_EQ(v.organizer, std::make_pair(std::wstring(L"Boss"), std::wstring(L"boss@x.org")));
    const std::vector<std::pair<std::wstring, std::wstring>> attendees = {{L"Ann", L"ann@x.org"},
                                                                          {L"", L"bob@x.org"}};
    EXPECT_EQ(v.attendees, attendees);
    EXPECT_EQ(v.summary, L"Plan, review");
    EXPECT_EQ(v.description, L"Line 1\nLine 2");
    EXPECT_EQ(v.location, L"Room; 4");
    // Description and location, each followed by a line feed; the summary is not part of it.
    EXPECT_EQ(v.allText, L"Line 1\nLine 2\nRoom; 4\n");
    // Berlin is one hour ahead of UTC in January, so 10:00 there is 09:00 UTC, 3600 seconds before
    // the end at 10:00 UTC. The input has no VTIMEZONE block, so the offset has to be found from
    // the zone name alone.
    EXPECT_EQ(v.start, 1704189600 - 3600);
    EXPECT_EQ(v.end, 1704189600);
    EXPECT_TRUE(v.hasRecurrence);
    EXPECT_EQ(v.recurrenceRule, L"FREQ=WEEKLY;COUNT=3");

    // Parsing again with the same converter must clear the earlier event: recurrence and attendees
    // are gone, and the start falls back to 0 because this event has no DTSTART.
    ASSERT_EQ(converter.ParseBytes("BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n"), 0);
    EXPECT_EQ(converter.GetView().summary, L"x");
    EXPECT_FALSE(converter.GetView().hasRecurrence);
    EXPECT_TRUE(converter.GetView().attendees.empty());
    EXPECT_EQ(converter.GetView().start, 0);
}

// ---------------------------------------------------------------------------
// Task asset

TEST(ICSTaskAsset, WritesItsToDos) {
    const std::string file =
        "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:e\nEND:VEVENT\nBEGIN:VTODO\nUID:t1\nSUMMARY:Call Bob\n"
        "DUE;VALUE=DATE:20240301\nEND:VTODO\nEND:VCALENDAR\n";
    ICSTaskAsset asset(TempFile(file));
    EXPECT_EQ(asset.GetAssetType(), AssetType::Task);
    // The file text is kept unchanged, with its LF line ends and the event; only the written form
    // is filtered and given CRLF.
    EXPECT_EQ(asset.GetFileText(), file);
    EXPECT_EQ(asset.GetSize(), static_cast<int64_t>(file.size()));
    EXPECT_EQ(asset.GetTaskCount(), 1u);
    std::ostringstream out;
    ASSERT_EQ(asset.WriteICS(out, 0, 0), 0);
    EXPECT_EQ(out.str(), "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Call Bob\r\nDUE;VALUE=DATE:20240301\r\nEND:VTODO\r\n");

    // GTEST_SKIP leaves the test at once, so what follows runs only where the module is installed.
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    const std::string result = RunPython(R"(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print(len(cal.walk('VEVENT')), [str(t['SUMMARY']) for t in cal.walk('VTODO')])
)",
                                         WriteWrapped(out.str(), "tasks.ics"));
    // The source holds one event, and the 0 shows that the task asset did not write it.
    EXPECT_EQ(result, "0 ['Call Bob']\n");

    // A valid calendar with events but no task is an error for this asset: nothing is written and
    // the code is 2.
    ICSTaskAsset none(TempFile(kTwoEvents));
    testing::internal::CaptureStderr();
    std::ostringstream nothing;
    EXPECT_EQ(none.WriteICS(nothing, 0, 0), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds no VTODO"), std::string::npos);
    EXPECT_EQ(nothing.str(), "");
}

// ---------------------------------------------------------------------------
// Real calendars: what the assets write is read back by Python's icalendar with every
// event of the source file

class ICSAssetSamples : public testing::TestWithParam<const char*> {};

TEST_P(ICSAssetSamples, WrittenEventsMatchTheSource) {
    MENVARA_SAMPLE_OR_SKIP(source, GetParam());
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    ICSCalendarEventAsset asset(source);
    ASSERT_TRUE(asset.GetLoadError().empty()) << asset.GetLoadError();
    EXPECT_EQ(asset.GetSize(), static_cast<int64_t>(std::filesystem::file_size(source)));
    std::ostringstream out;
    ASSERT_EQ(asset.WriteICS(out, 0), 0);
    const std::filesystem::path written = WriteWrapped(out.str(), "written.ics");

    // Every property of every event, attachments decoded, as Python reads it.
    const char* script = R"(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for ev in cal.walk('VEVENT'):
    print(sorted((k, v.to_ical() if hasattr(v, 'to_ical') else repr(v)) for k, v in ev.property_items(recursive=False)))
)";
    // The script prints one line per event with the properties sorted, so a different property
    // order within an event does not matter, but the order of the events does.
    const std::string expected = RunPython(script, source);
    // A failed script also returns text, and two equal failure messages would pass the comparison
    // below, so the source result is checked first.
    ASSERT_EQ(expected.rfind("python failed", 0), std::string::npos) << expected;
    EXPECT_EQ(RunPython(script, written), expected);
    // Line breaks inside values are printed escaped, so the number of newlines equals the number
    // of events Python found.
    EXPECT_EQ(asset.GetEventCount(), std::count(expected.begin(), expected.end(), '\n'));
}

INSTANTIATE_TEST_SUITE_P(Samples, ICSAssetSamples, testing::Values("app.ics", "US-Holidays.ics"));

TEST(ICSAssetSamples, HolidayViewShowsTheFirstEvent) {
    MENVARA_SAMPLE_OR_SKIP(source, "US-Holidays.ics");
    ICSCalendarEventAsset asset(source);
    // All 32 events are loaded and counted, though the view below describes only the first.
    EXPECT_EQ(asset.GetEventCount(), 32u);
    const ICSCalendarEventView& v = asset.GetEventView().GetView();
    EXPECT_EQ(v.summary, L"Christmas");
    EXPECT_EQ(v.uid, "e6adb4cabfe8e405f9664fc3c@calendarlabs.com");
    // Midnight UTC on 25 December 2016; the end is 86400 seconds later, a single whole day.
    EXPECT_EQ(v.start, 1482624000);
    EXPECT_EQ(v.end, 1482624000 + 86400);
    EXPECT_EQ(v.allText.substr(0, 15), L"Visit http://ca");
}
