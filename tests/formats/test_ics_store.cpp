/*
 * Drives the ICS store against real temporary directories and judges it by the files it leaves
 * behind. A test opens a store, takes its default folder, feeds it scripted or parsed assets, and
 * then reads the directory back as bytes, through a second store, or through Python's icalendar
 * where that module is installed. The store has two modes: numbered files, one per item, and a
 * merged calendar per folder that later passes extend. Merged writing is bracketed by BeginWrite
 * and EndWrite, and a written store is closed or dropped before its files are opened anew. The
 * remaining tests cover refused items, folder names and trees, and which item kinds a store
 * accepts.
 */
#include "formats/ICSStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/StringUtilities.h"
#include "formats/ICSCalendarAssets.h"
#include "tests/formats/ics_vcf_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using icsvcf_test::FileNames;
using icsvcf_test::ReadAll;
using icsvcf_test::ReadFile;
using icsvcf_test::RunPython;
using icsvcf_test::WriteFile;
using menvara::test::MakeTempDir;
namespace fs = std::filesystem;

namespace {

// The same directory is passed for both path arguments. OpenStore gets true as its fourth argument
// here, while the tests that open a store as a source pass false. The open is checked with EXPECT
// because GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a
// failed open is recorded and the test goes on.
std::shared_ptr<ICSAssetStore> OpenCalendarStore(const fs::path& dir, bool singleFile, bool tasks = false) {
    auto store = std::make_shared<ICSAssetStore>(dir.string(), dir.string(), L"", singleFile, ":memory:", tasks);
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr), OpenStatus::Ok);
    return store;
}

// writeStatus is what the scripted writer reports: 0 lets the item be written, and the failure
// test passes 4 and 2 to get two different answers from AddAsset.
std::shared_ptr<IAsset> Event(const std::wstring& name, const std::string& summary, int writeStatus = 0) {
    return icsvcf_test::ScriptedAssetOf(AssetType::CalendarEvent, name, summary, writeStatus);
}

// The body is a fixed word because the callers look at whether the kind is taken or refused, not
// at the content.
std::shared_ptr<IAsset> Item(int kind, const std::wstring& name = L"x") {
    return icsvcf_test::ScriptedAssetOf(kind, name, "body");
}

// One writing pass: BeginWrite, the events, EndWrite; every event must be written.
void WritePass(const std::shared_ptr<IAssetFolderMutable>& folder, const std::vector<std::string>& summaries) {
    // A failed ASSERT returns from this helper but not from the calling test, so the caller still
    // runs its own checks on whatever is on disk.
    ASSERT_TRUE(folder->BeginWrite(nullptr, nullptr, nullptr));
    for (const std::string& summary : summaries) {
        // The events share one name, so in the file-per-item mode their files differ by number
        // alone: Meeting_1.ics, then Meeting_2.ics.
        const AddAssetResult r = folder->AddAsset(Event(L"Meeting", summary), nullptr, nullptr, nullptr, "");
        EXPECT_EQ(r.status, AddStatus::Written) << r.text;
    }
    EXPECT_EQ(folder->EndWrite(nullptr, nullptr, nullptr), 0);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit and is not tied to line starts, so text
    // inside a longer line counts as well. Callers therefore search for whole markers such as
    // BEGIN:VEVENT.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Python's icalendar reads the file as one calendar: "<events> <to-dos> <summaries>".
std::string ReadWithIcalendar(const fs::path& file) {
    // from_ical is called without multiple=True, so a file holding two calendars raises an error
    // in the script instead of being counted. The answer keeps the newline of print, which is why
    // expected strings end in \n.
    return RunPython(R"(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print(len(cal.walk('VEVENT')), len(cal.walk('VTODO')), ','.join(str(e['SUMMARY']) for e in cal.walk('VEVENT')))
)",
                     file);
}

}  // namespace

// ---------------------------------------------------------------------------
// One file per item

TEST(ICSStoreWrite, EachEventGetsItsOwnNumberedCalendar) {
    const fs::path dir = MakeTempDir("ics-store");
    auto store = OpenCalendarStore(dir, false);
    auto folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    ASSERT_TRUE(folder);
    WritePass(folder, {"First", "Second"});
    // This item is added after EndWrite: the file-per-item mode needs no open pass. Its empty name
    // leaves just the underscore and the number, and the count goes on from the two events before
    // it, giving _3.ics.
    ASSERT_EQ(folder->AddAsset(Event(L"", "Nameless"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);

    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"Meeting_1.ics", "Meeting_2.ics", "_3.ics"}));
    const std::string first = ReadFile(dir / "Meeting_1.ics");
    // The whole file is compared byte for byte, which pins the CRLF line ends and the order of the
    // header lines. The version macro is a string literal that the compiler joins with its
    // neighbours, so the expectation follows a version change.
    EXPECT_EQ(first, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Menvara//Menvara " MENVARA_VERSION
                     "//EN\r\nBEGIN:VEVENT\r\nSUMMARY:First\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(folder->GetItemCount(), 3);

    // The skip leaves the test at once, so it has to come after the checks that do not need
    // Python. Those have already run by then.
    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    EXPECT_EQ(ReadWithIcalendar(dir / "Meeting_2.ics"), "1 0 Second\n");
}

TEST(ICSStoreWrite, NumberingContinuesAfterTheVisibleFilesOfTheFolder) {
    const fs::path dir = MakeTempDir("ics-store");
    // Three of these names count: a.ics, b.ICS and c.ics. The name with a leading dot is hidden,
    // and .txt and .ics2 are other extensions. The next item therefore gets number 3 + 1 = 4.
    for (const char* name : {"a.ics", "b.ICS", "c.ics", "._x.ics", "notes.txt", "d.ics2"}) WriteFile(dir / name, "x");
    // The extension alone is not enough: a directory with a matching name must not raise the
    // count.
    fs::create_directory(dir / "sub.ics");
    fs::create_symlink(dir / "gone.ics", dir / "b0.ics");  // dangling: neither counted nor read
    auto store = OpenCalendarStore(dir, false);
    auto folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    EXPECT_EQ(folder->GetItemCount(), 3);
    // The files contain just "x", so this also shows that an asset is handed out per file even
    // when its content is no calendar.
    EXPECT_EQ(ReadAll(folder).size(), 3u);
    ASSERT_EQ(folder->AddAsset(Event(L"Meeting", "M"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    EXPECT_TRUE(fs::exists(dir / "Meeting_4.ics"));
}

TEST(ICSStoreWrite, FileTestIsTheExtensionWithoutRegardToCase) {
    const fs::path dir = MakeTempDir("ics-store");
    auto store = OpenCalendarStore(dir, false);
    // The test needs the concrete folder class. The assertion below catches both a missing folder
    // and one of another type, since the cast gives null in either case.
    auto folder = std::dynamic_pointer_cast<ICSAssetFolder>(store->GetDefaultFolderMutable(AssetType::CalendarEvent, true));
    ASSERT_TRUE(folder);
    // The decision rests on the path text; none of these files is created by the test. "/d/ics"
    // has no dot and so no extension, and ".ics2" shows that the extension must match in full and
    // not just at its start.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/d/x.ics", true}, {"/d/x.ICS", true}, {"/d/x.ics2", false}, {"/d/ics", false}, {"/d/x.vcf", false}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(folder->ShouldHandleThisFile(path), expected) << path;
}

// ---------------------------------------------------------------------------
// One file per folder

// Every pass, into the default folder or into a folder made below it, leaves one
// well-formed calendar holding all events written so far.
TEST(ICSStoreWrite, MergedCalendarStaysOneCalendarOverManyPasses) {
    // Both variants run in one test because a created folder has to find its old file again by
    // being created anew on each open, while the default folder is simply fetched.
    for (const bool defaultFolder : {true, false}) {
        SCOPED_TRACE(defaultFolder ? "default folder" : "created folder");
        // The Calendar level is not made here; opening the store for writing makes it. Its name
        // matters, because the merged file is named after its directory.
        const fs::path dir = MakeTempDir("ics-store") / "Calendar";
        std::vector<std::string> summaries;
        for (int pass = 0; pass < 3; ++pass) {
            // Every pass opens the store again, as a new export does.
            auto store = OpenCalendarStore(dir, true);
            std::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
            if (!defaultFolder) folder = folder->CreateAssetFolder(L"Work", FolderType::Calendar, "");
            ASSERT_TRUE(folder);
            // Pass 0 adds P0a and P0b, pass 1 adds P1a and P1b, pass 2 adds P2a and P2b. That
            // makes the six events expected below.
            const std::vector<std::string> added = {"P" + std::to_string(pass) + "a", "P" + std::to_string(pass) + "b"};
            WritePass(folder, added);
            WritePass(folder, {});  // an empty pass changes nothing
            summaries.insert(summaries.end(), added.begin(), added.end());
        }
        // A merged file takes the name of the folder that holds it: Calendar/Calendar.ics for the
        // default folder, Calendar/Work/Work.ics for the created one.
        const fs::path file = defaultFolder ? dir / "Calendar.ics" : dir / "Work" / "Work.ics";
        {
            // The path is asked of a newly opened store before anything is written, so the answer
            // has to come from finding the existing file and not from a pass in progress.
            auto store = OpenCalendarStore(dir, true);
            std::shared_ptr<IAssetFolderMutable> folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
            if (!defaultFolder) folder = folder->CreateAssetFolder(L"Work", FolderType::Calendar, "");
            EXPECT_EQ(folder->GetWrittenPath(), file.string());
        }
        const std::string text = ReadFile(file);
        // rfind with position 0 can match at the very start only, so this is a starts-with test
        // that does not search the rest of the text.
        EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n", 0), 0u);
        EXPECT_EQ(CountOf(text, "BEGIN:VCALENDAR"), 1u);
        EXPECT_EQ(CountOf(text, "END:VCALENDAR"), 1u);
        EXPECT_EQ(CountOf(text, "BEGIN:VEVENT"), 6u);
        // END:VCALENDAR is 13 characters and CRLF adds 2, hence 15. The size test comes first
        // because a shorter text would make the subtraction wrap and substr throw.
        EXPECT_TRUE(text.size() > 15 && text.substr(text.size() - 15) == "END:VCALENDAR\r\n");

        // Goes on to the next variant instead of skipping, so the created folder is still tested
        // when Python's module is absent.
        if (!icsvcf_test::PythonHasModule("icalendar")) continue;
        std::string joined;
        for (const auto& s : summaries) joined += (joined.empty() ? "" : ",") + s;
        // The joined list is in write order, so this checks order as well as number: "6 0
        // P0a,P0b,P1a,P1b,P2a,P2b".
        EXPECT_EQ(ReadWithIcalendar(file), "6 0 " + joined + "\n");
    }
}

TEST(ICSStoreWrite, MergedCalendarLeftOpenOrForeignIsHandledSafely) {
    const fs::path dir = MakeTempDir("ics-store") / "Calendar";
    fs::create_directories(dir);
    // A calendar left open by an interrupted pass (no END line, LF line ends).
    WriteFile(dir / "Calendar.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:Old\nEND:VEVENT\n");
    {
        // The inner block destroys the store and its folder before the file is read, so nothing is
        // still held open when the text is checked.
        auto store = OpenCalendarStore(dir, true);
        WritePass(store->GetDefaultFolderMutable(AssetType::CalendarEvent, true), {"New"});
    }
    std::string text = ReadFile(dir / "Calendar.ics");
    // The old file had no END line and one event. After the pass there is one END line and 1 + 1 =
    // 2 events, so the old event was kept and the calendar was closed once.
    EXPECT_EQ(CountOf(text, "END:VCALENDAR"), 1u);
    EXPECT_EQ(CountOf(text, "BEGIN:VEVENT"), 2u);

    // A file of that name that is no calendar is left alone; the items go beside it.
    const fs::path other = MakeTempDir("ics-store") / "Calendar";
    fs::create_directories(other);
    WriteFile(other / "Calendar.ics", "not a calendar\n");
    {
        auto store = OpenCalendarStore(other, true);
        WritePass(store->GetDefaultFolderMutable(AssetType::CalendarEvent, true), {"New"});
    }
    EXPECT_EQ(ReadFile(other / "Calendar.ics"), "not a calendar\n");
    // The new calendar takes the wanted name with " (1)" added, and it is a complete calendar of
    // its own with a header and an END line.
    text = ReadFile(other / "Calendar (1).ics");
    EXPECT_EQ(CountOf(text, "BEGIN:VCALENDAR"), 1u);
    EXPECT_EQ(CountOf(text, "END:VCALENDAR"), 1u);

    // A pass that never reaches EndWrite still leaves a closed calendar once the folder
    // is gone.
    const fs::path third = MakeTempDir("ics-store") / "Calendar";
    {
        auto store = OpenCalendarStore(third, true);
        auto folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
        ASSERT_TRUE(folder->BeginWrite(nullptr, nullptr, nullptr));
        ASSERT_EQ(folder->AddAsset(Event(L"M", "Lost?"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        // The local folder pointer is still alive during this call. Both it and the store go away
        // at the end of the block, so the file must not be read before that.
        store->CloseStore(nullptr, nullptr);
    }
    text = ReadFile(third / "Calendar.ics");
    EXPECT_EQ(CountOf(text, "END:VCALENDAR"), 1u);
    EXPECT_TRUE(text.size() > 15 && text.substr(text.size() - 15) == "END:VCALENDAR\r\n");
}

// Items bring the VTIMEZONE of every zone they name; a calendar holds each zone once,
// also over several passes into one merged file.
TEST(ICSStoreWrite, EveryCalendarHoldsEachOfItsZonesOnce) {
    // The sources live in a directory of their own because the file-per-item output directory is
    // listed later and must hold nothing but written files.
    const fs::path sources = MakeTempDir("ics-store-sources");
    // The rules inside are the same for each id, whatever the real zone's offset. This test
    // compares zones by TZID and does no time arithmetic.
    auto zone = [](const std::string& id) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + id +
               "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
               "END:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    // Builds a real calendar file and returns an asset that reads it, since a scripted asset would
    // not bring VTIMEZONE blocks along. Calling it again with the same name rewrites the file with
    // the same text.
    auto event = [&](const std::string& name, const std::vector<std::string>& zones) {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n";
        for (const std::string& id : zones) text += zone(id);
        text += "BEGIN:VEVENT\r\nUID:" + name + "\r\nDTSTAMP:20190101T000000Z\r\nSUMMARY:" + name + "\r\n";
        // The first zone goes to DTSTART and the second to DTEND, so an event may name two zones
        // at most; a third would read past this array.
        const char* names[] = {"DTSTART", "DTEND"};
        for (size_t i = 0; i < zones.size(); ++i)
            text += std::string(names[i]) + ";TZID=\"" + zones[i] + "\":20190301T090000\r\n";
        text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
        WriteFile(sources / (name + ".ics"), text);
        return std::make_shared<ICSCalendarEventAsset>(sources / (name + ".ics"));
    };
    // The first pass repeats Berlin within one pass, and New York returns in the second pass,
    // after the merged file was closed and opened again. That second case works only if the zones
    // already in the file are taken into account.
    const std::vector<std::pair<std::string, std::vector<std::string>>> passes[] = {
        {{"A", {"Europe/Berlin"}}, {"B", {"Europe/Berlin", "America/New_York"}}, {"C", {}}},
        {{"D", {"America/New_York"}}, {"E", {"Asia/Tokyo"}}},
    };
    const fs::path merged = MakeTempDir("ics-store") / "Calendar";
    const fs::path single = MakeTempDir("ics-store");
    for (const auto& pass : passes) {
        auto mergedStore = OpenCalendarStore(merged, true);
        auto mergedFolder = mergedStore->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
        auto singleStore = OpenCalendarStore(single, false);
        auto singleFolder = singleStore->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
        // The pass is opened on the merged folder alone; the other folder writes a finished file
        // per item and is used without one.
        ASSERT_TRUE(mergedFolder->BeginWrite(nullptr, nullptr, nullptr));
        for (const auto& [name, zones] : pass) {
            EXPECT_EQ(mergedFolder->AddAsset(event(name, zones), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
            EXPECT_EQ(singleFolder->AddAsset(event(name, zones), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        }
        EXPECT_EQ(mergedFolder->EndWrite(nullptr, nullptr, nullptr), 0);
    }
    const std::string text = ReadFile(merged / "Calendar.ics");
    // Five events name six zones between them, but there are three different ones: Berlin, New
    // York and Tokyo.
    EXPECT_EQ(CountOf(text, "BEGIN:VTIMEZONE"), 3u) << text;
    // The search text has a colon after TZID, which matches the definitions. The events refer to a
    // zone as TZID=\"...\" and so are not counted.
    for (const char* id : {"Europe/Berlin", "America/New_York", "Asia/Tokyo"})
        EXPECT_EQ(CountOf(text, std::string("TZID:") + id + "\r\n"), 1u) << id;
    EXPECT_EQ(CountOf(text, "BEGIN:VEVENT"), 5u);
    const std::vector<std::string> files = FileNames(single);
    ASSERT_EQ(files.size(), 5u);
    // The numbered names list the files in write order, A to E, so the counts are A one zone, B
    // two, C none, D one and E one. Each separate file carries its own zones, even those another
    // file already has.
    const size_t zonesPerFile[] = {1, 2, 0, 1, 1};
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(CountOf(ReadFile(single / files[i]), "BEGIN:VTIMEZONE"), zonesPerFile[i]) << files[i];

    if (!icsvcf_test::PythonHasModule("icalendar")) GTEST_SKIP() << "python3-icalendar not installed";
    // The script prints two facts: whether the zone ids are free of duplicates, and which ids the
    // events use without a definition. True and an empty list mean that no zone is repeated and
    // none was lost.
    EXPECT_EQ(RunPython(R"(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
zones = [str(z['TZID']) for z in cal.walk('VTIMEZONE')]
used = {str(e[k].params['TZID']) for e in cal.walk('VEVENT') for k in ('DTSTART', 'DTEND')
        if k in e and 'TZID' in e[k].params}
print(len(zones) == len(set(zones)), sorted(used - set(zones)))
)",
                        merged / "Calendar.ics"),
              "True []\n");
}

TEST(ICSStoreWrite, MergedCalendarWithTrailingBlankLinesIsReopenedInside) {
    // However many blank lines follow the END line, the new events go inside the calendar.
    for (const size_t blankLines : {size_t{0}, size_t{1}, size_t{80}, size_t{81}, size_t{82}, size_t{5000}}) {
        SCOPED_TRACE(blankLines);
        const fs::path dir = MakeTempDir("ics-store") / "Calendar";
        fs::create_directories(dir);
        std::string old = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Old\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        // The line holds a space, so it is blank but not empty; the search for the END line has to
        // pass over white space and not just line ends.
        for (size_t i = 0; i < blankLines; ++i) old += " \r\n";
        WriteFile(dir / "Calendar.ics", old);
        {
            auto store = OpenCalendarStore(dir, true);
            WritePass(store->GetDefaultFolderMutable(AssetType::CalendarEvent, true), {"New"});
        }
        const std::string text = ReadFile(dir / "Calendar.ics");
        EXPECT_EQ(CountOf(text, "END:VCALENDAR"), 1u);
        EXPECT_EQ(CountOf(text, "BEGIN:VEVENT"), 2u);
        // The file must end right after its END line, so the old trailing blank lines are gone and
        // do not follow the new events either.
        EXPECT_TRUE(text.size() > 15 && text.substr(text.size() - 15) == "END:VCALENDAR\r\n");
        if (!icsvcf_test::PythonHasModule("icalendar")) continue;
        EXPECT_EQ(ReadWithIcalendar(dir / "Calendar.ics"), "2 0 Old,New\n");
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST(ICSStoreWrite, ItemsThatCannotBeWrittenAnswerFailureAndLeaveNothing) {
    const fs::path dir = MakeTempDir("ics-store");
    auto store = OpenCalendarStore(dir, false);
    auto folder = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);

    // Other kinds are refused.
    icsvcf_test::ExpectKindsRefused(folder, {AssetType::Email, AssetType::Contact, AssetType::Note, AssetType::Task});
    // A null asset is answered like an item of the wrong kind and must not be dereferenced.
    EXPECT_EQ(folder->AddAsset(nullptr, nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    // A failing writer: 4 gives 7, anything else 3; no file is left.
    EXPECT_EQ(folder->AddAsset(Event(L"Bad", "x", 4), nullptr, nullptr, nullptr, "").status, AddStatus::WriterFailed);
    EXPECT_EQ(folder->AddAsset(Event(L"Bad", "x", 2), nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    EXPECT_TRUE(FileNames(dir).empty());
    // Failed items do not raise the count, so the next item is again offered number 1. The
    // following step relies on that.
    EXPECT_EQ(folder->GetItemCount(), 0);

    // The file cannot be opened (a directory holds its name).
    fs::create_directory(dir / "Blocked_1.ics");
    const AddAssetResult blocked = folder->AddAsset(Event(L"Blocked", "x"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(blocked.status, AddStatus::NotWritten);
    // The message has to name the file, so that a user can tell which path stood in the way.
    EXPECT_NE(blocked.text.find("Blocked_1.ics"), std::string::npos);
    EXPECT_EQ(folder->GetItemCount(), 0);

    // Single file whose name is taken by a directory: the pass cannot begin and items fail.
    const fs::path merged = MakeTempDir("ics-store") / "Calendar";
    // Unlike a foreign regular file, which is stepped around with a numbered name, a directory in
    // this place makes the pass fail.
    fs::create_directories(merged / "Calendar.ics");
    auto mergedStore = OpenCalendarStore(merged, true);
    auto mergedFolder = mergedStore->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    // GoogleTest allows one stderr capture at a time, so it must be ended by the matching Get call
    // before the next one starts. The captured text is dropped; capturing just keeps the expected
    // messages out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mergedFolder->BeginWrite(nullptr, nullptr, nullptr));
    // An item added after a failed BeginWrite must still get an answer with the reason. The end of
    // the expected text is the system's wording for opening a directory as a file.
    const AddAssetResult unopened = mergedFolder->AddAsset(Event(L"M", "x"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(unopened.status, AddStatus::NotWritten);
    EXPECT_EQ(unopened.text, "Cannot read the calendar " + (merged / "Calendar.ics").string() + " - Is a directory");
    testing::internal::GetCapturedStderr();

    // A store whose directory cannot be made does not open.
    WriteFile(merged / "file", "x");
    auto blockedStore = std::make_shared<ICSAssetStore>((merged / "file" / "cal").string(), "", L"", false, "", false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(blockedStore->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr), OpenStatus::Failed);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(blockedStore->IsOpen());
}

// ---------------------------------------------------------------------------
// Folders

TEST(ICSStoreFolders, NamesFromSourceDataBecomeSafeDirectoryNames) {
    const fs::path dir = MakeTempDir("ics-store");
    auto store = OpenCalendarStore(dir, false);
    auto root = store->GetRootFolderMutable();
    // The names mix a plain one with path separators, a parent step, a bare "..", a colon and a
    // lone slash. The parent check in the loop proves that none of them lands above the store or a
    // level deeper.
    for (const std::wstring name : {L"Work", L"../up", L"a/b", L"..", L"x:y", L"/"}) {
        const std::string expected = DrovaneStringUtilities::WStringToUTF8(name);
        auto child = root->CreateAssetFolder(name, FolderType::Calendar, "");
        ASSERT_TRUE(child) << expected;
        EXPECT_EQ(fs::path(child->GetPath()).parent_path(), dir) << expected;
        EXPECT_TRUE(fs::is_directory(child->GetPath())) << expected;
        // Asked again by the same name, the same folder answers.
        EXPECT_EQ(root->CreateAssetFolder(name, FolderType::Calendar, ""), child) << expected;
    }
    EXPECT_TRUE(fs::is_directory(dir / "Work"));
    EXPECT_TRUE(fs::is_directory(dir / "x_y"));
    // This is where "../up" would have ended up had it been joined to the store's path unchanged.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "up"));
}

TEST(ICSStoreFolders, TreeHoldsDirectoriesWithItemsOrSubFoldersWithItems) {
    const fs::path dir = MakeTempDir("ics-store") / "Calendar";
    // A has no file of its own but stays in the tree because B below it has one. C is empty and is
    // left out, and .hidden is left out although it holds a file. The root therefore has one
    // child.
    fs::create_directories(dir / "A" / "B");
    fs::create_directories(dir / "C");
    fs::create_directories(dir / ".hidden");
    WriteFile(dir / "A" / "B" / "e.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    WriteFile(dir / ".hidden" / "e.ics", "x");
    auto store = std::make_shared<ICSAssetStore>(dir.string(), dir.string(), L"Cal", false, "", false);
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto root = store->GetRootFolder(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetChildFolderCount(), 1u);
    auto a = root->GetChildFolder(L"A");
    ASSERT_TRUE(a);
    // The count covers the folder's own files; the item in B is not added to A.
    EXPECT_EQ(a->GetItemCount(), 0);
    auto b = a->GetChildFolder(L"B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetItemCount(), 1);
    EXPECT_EQ(b->GetFolderType(), FolderType::Calendar);
    EXPECT_FALSE(root->GetChildFolder(L"C"));

    // A cancelled scan leaves the store closed and without a tree.
    auto cancelled = std::make_shared<ICSAssetStore>(dir.string(), dir.string(), L"", false, "", false);
    auto presenter = std::make_shared<menvara::test::RecordingPresenter>();
    // Cancelling before the open begins makes the outcome independent of how fast the scan runs.
    presenter->Cancel();
    EXPECT_EQ(cancelled->OpenStore(presenter, presenter, nullptr, false, false, nullptr, nullptr),
              OpenStatus::Cancelled);
    EXPECT_FALSE(cancelled->IsOpen());
    EXPECT_FALSE(cancelled->GetRootFolder(0));
}

TEST(ICSStoreFolders, DefaultFolderFollowsTheKindsOfTheStore) {
    const fs::path tasksDir = MakeTempDir("ics-store") / "Tasks";
    auto tasks = OpenCalendarStore(tasksDir, false, true);
    auto t1 = tasks->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    ASSERT_TRUE(t1);
    // Events and tasks share one folder in a tasks store, and the kind asked for first does not
    // change its type.
    EXPECT_EQ(tasks->GetDefaultFolderMutable(AssetType::Task, true), t1);
    EXPECT_EQ(t1->GetFolderType(), FolderType::Tasks);

    const fs::path calendarDir = MakeTempDir("ics-store") / "Calendar";
    auto calendar = OpenCalendarStore(calendarDir, false);
    // The order of these calls matters. Asked for tasks first, a calendar store has no folder to
    // give; once the event request has made the default folder, the task request returns that same
    // folder.
    EXPECT_FALSE(calendar->GetDefaultFolderMutable(AssetType::Task, true));
    auto c1 = calendar->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    ASSERT_TRUE(c1);
    EXPECT_EQ(calendar->GetDefaultFolderMutable(AssetType::Task, true), c1);
    EXPECT_EQ(c1->GetParentFolder(), calendar->GetRootFolder(0));

    // Storage locations: the first is the store, a second the default folder; not while open.
    const fs::path elsewhere = MakeTempDir("ics-store");
    // The constructor's paths do not exist and are replaced by the storage locations before the
    // open. The GetPath checks show that they are no longer used.
    auto moved = std::make_shared<ICSAssetStore>("/nowhere", "/nowhere", L"", false, "", false);
    EXPECT_EQ(moved->SetStorageLocations({std::make_shared<StorageLocation>((elsewhere / "Store").string()),
                                          std::make_shared<StorageLocation>((elsewhere / "Default").string())}),
              0);
    ASSERT_EQ(moved->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr), OpenStatus::Ok);
    EXPECT_EQ(moved->GetPath(), (elsewhere / "Store").string());
    EXPECT_EQ(moved->GetDefaultFolderMutable(AssetType::CalendarEvent, true)->GetPath(), (elsewhere / "Default").string());
    EXPECT_TRUE(fs::is_directory(elsewhere / "Default"));
    // The store is open by now, so the change is refused with 2, where the same call on the closed
    // store gave 0.
    EXPECT_EQ(moved->SetStorageLocations({std::make_shared<StorageLocation>("/x")}), 2);

    // A tasks folder writes tasks and events; what it writes reads back as to-dos.
    ASSERT_EQ(t1->AddAsset(Item(AssetType::Task, L"Call"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    ASSERT_EQ(t1->AddAsset(Event(L"Ev", "E"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    ASSERT_EQ(t1->AddAsset(Item(AssetType::Contact), nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    // The store is closed before a second one reads the same directory. The refused contact left
    // no file, so two assets come back.
    tasks->CloseStore(nullptr, nullptr);
    auto reopened = std::make_shared<ICSAssetStore>(tasksDir.string(), tasksDir.string(), L"", false, "", true);
    ASSERT_EQ(reopened->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto assets = ReadAll(reopened->GetRootFolder(0));
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0]->GetAssetType(), AssetType::Task);
}

// ---------------------------------------------------------------------------
// Real calendars as a source store, written again in both modes

TEST(ICSStoreSamples, SampleCalendarsOpenAsSourceAndExportEveryEvent) {
    MENVARA_SAMPLE_OR_SKIP(app, "app.ics");
    MENVARA_SAMPLE_OR_SKIP(holidays, "US-Holidays.ics");
    const fs::path sourceDir = MakeTempDir("ics-store") / "Source";
    fs::create_directories(sourceDir / "Holidays");
    fs::copy_file(app, sourceDir / "app.ics");
    fs::copy_file(holidays, sourceDir / "Holidays" / "US-Holidays.ics");
    // Removes write permission from the source file: a store opened as a source must manage with
    // read access.
    fs::permissions(sourceDir / "app.ics", fs::perms::owner_read | fs::perms::group_read);

    auto source = std::make_shared<ICSAssetStore>(sourceDir.string(), sourceDir.string(), L"", false, "", false);
    ASSERT_EQ(source->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto root = source->GetRootFolder(0);
    ASSERT_TRUE(root);
    // Items are files here, not events: app.ics counts as one item however many events it holds.
    // The events are added up separately through GetEventCount.
    EXPECT_EQ(root->GetItemCount(), 1);
    auto holidayFolder = root->GetChildFolder(L"Holidays");
    ASSERT_TRUE(holidayFolder);
    EXPECT_EQ(holidayFolder->GetItemCount(), 1);

    // The expected numbers are counted in the sample text itself, so the test holds for whatever
    // the samples contain.
    const size_t appEvents = CountOf(ReadFile(app), "BEGIN:VEVENT");
    const size_t holidayEvents = CountOf(ReadFile(holidays), "BEGIN:VEVENT");
    for (const bool singleFile : {false, true}) {
        SCOPED_TRACE(singleFile ? "single file" : "file per item");
        const fs::path outDir = MakeTempDir("ics-store") / "Out";
        auto out = OpenCalendarStore(outDir, singleFile);
        auto outRoot = out->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
        // Each source folder is paired with its target up front. Both targets belong to the same
        // output store, but each goes through a pass of its own.
        std::vector<std::pair<std::shared_ptr<IAssetFolder>, std::shared_ptr<IAssetFolderMutable>>> pairs = {
            {root, outRoot}, {holidayFolder, outRoot->CreateAssetFolder(L"Holidays", FolderType::Calendar, "")}};
        for (const auto& [from, to] : pairs) {
            ASSERT_TRUE(to->BeginWrite(from, nullptr, nullptr));
            for (const auto& asset : ReadAll(from)) {
                auto event = std::dynamic_pointer_cast<ICSCalendarEventAsset>(asset);
                ASSERT_TRUE(event);
                EXPECT_EQ(event->GetLoadError(), "");
                const AddAssetResult r = to->AddAsset(asset, nullptr, nullptr, nullptr, "");
                EXPECT_EQ(r.status, AddStatus::Written) << r.text;
            }
            EXPECT_EQ(to->EndWrite(from, nullptr, nullptr), 0);
        }
        // These source assets bring no name, so the file is just "_1.ics", and each folder numbers
        // from 1 on its own. In the merged mode the file is named after its directory.
        const fs::path appOut = singleFile ? outDir / "Out.ics" : outDir / "_1.ics";
        const fs::path holidayOut = singleFile ? outDir / "Holidays" / "Holidays.ics" : outDir / "Holidays" / "_1.ics";
        EXPECT_EQ(CountOf(ReadFile(appOut), "BEGIN:VEVENT"), appEvents);
        EXPECT_EQ(CountOf(ReadFile(holidayOut), "BEGIN:VEVENT"), holidayEvents);

        // What we wrote opens again as a source with every event.
        out->CloseStore(nullptr, nullptr);
        // The output is reopened with the single-file flag off in both rounds: a merged calendar
        // must be readable as an ordinary file holding many events.
        auto again = std::make_shared<ICSAssetStore>(outDir.string(), outDir.string(), L"", false, "", false);
        ASSERT_EQ(again->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
        size_t events = 0;
        auto againRoot = again->GetRootFolder(0);
        for (const auto& folder : {againRoot, againRoot->GetChildFolder(L"Holidays")}) {
            ASSERT_TRUE(folder);
            for (const auto& asset : ReadAll(folder))
                events += std::dynamic_pointer_cast<ICSCalendarEventAsset>(asset)->GetEventCount();
        }
        EXPECT_EQ(events, appEvents + holidayEvents);

        if (!icsvcf_test::PythonHasModule("icalendar")) continue;
        const std::string count = R"(
import sys, icalendar
print(len(icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read()).walk('VEVENT')))
)";
        EXPECT_EQ(RunPython(count, appOut), RunPython(count, app));
        EXPECT_EQ(RunPython(count, holidayOut), std::to_string(holidayEvents) + "\n");
    }
}
