// The export run: counts, status, progress and the detailed log, driven from
// scripted source folders into a scripted output store.
#include "engine/ExportRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "common/AppInfo.h"
#include "common/MainThread.h"
#include "common/StringUtilities.h"
#include "engine/DrovaneLogger.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;
using DrovaneStringUtilities::WStringToUTF8;
namespace fs = std::filesystem;

namespace {

// Fixed answers for the global application info. The support address matters most here: the run
// puts it into the line that totals the failed items, which several tests compare word for word.
class SupportAppInfo : public IAppInfo {
public:
    std::string GetAppName() override { return "Menvara"; }
    std::string GetWebSite() override { return "https://example.invalid"; }
    std::string GetVersion() override { return "1.0"; }
    int64_t GetBuildNumber() override { return 1; }
    std::string GetDataFolder() override { return "/tmp"; }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return "support@example.invalid"; }
};

// The rule lines of the log are 70 characters wide. In the expected logs, equals signs stand above
// a folder's heading and dashes around its closing lines and above the summary.
const std::string kDash(70, '-');
const std::string kEquals(70, '=');

// Lines joined as the logger writes them.
std::string Lines(std::initializer_list<std::string> lines) {
    // Each entry gets one CR LF. An entry that already ends in CR LF therefore yields a blank line
    // after it, which the expected log with "write failed" uses.
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

std::vector<ScriptedItem> Items(const std::string& prefix, int n) {
    std::vector<ScriptedItem> items;
    // The numbers in the names start at 1 while the vector starts at 0, so items[1] is the one
    // described as "mail 2". Tests that script a single item depend on this shift. Widening the
    // prefix character by character is enough because the prefixes are ASCII.
    for (int i = 1; i <= n; ++i) {
        ScriptedItem item;
        item.description = std::wstring(prefix.begin(), prefix.end()) + L" " + std::to_wstring(i);
        item.body = prefix + " body " + std::to_string(i);
        items.push_back(item);
    }
    return items;
}

// Connects a scripted source, a scripted output store and a recording presenter to a real logger
// that writes to a temporary file. Tests script the stores first, then call Run, then compare the
// result, the log text and what the stores and the presenter recorded.
class ExportRunTest : public testing::Test {
protected:
    void SetUp() override {
        // The application info is global to the process, so the previous one is kept here and put
        // back in TearDown; otherwise later tests would see the support data of this fixture.
        savedInfo = GlobalAppInfo();
        AssignAppInfo(std::make_shared<SupportAppInfo>());
        logPath = fs::temp_directory_path() /
                  ("menvara-export-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
        // The logger appends to an existing file, so a leftover log would add its lines to every
        // count made by this test.
        fs::remove(logPath);
        logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
        // The output is opened before the test body because many tests map output folders and
        // script their answers ahead of the run.
        ASSERT_EQ(output->Open(), OpenStatus::Ok);
    }
    void TearDown() override {
        DrainMainThreadQueue();  // the output folders' content notifications
        AssignAppInfo(savedInfo);
        fs::remove(logPath);
    }

    ExportRunResult Run(const std::vector<IAssetFolderPtr>& folders, bool keepFolderStructure = true) {
        ExportRunResult result;
        // The value 99 is none of the statuses the tests expect, so a run that left the status
        // untouched would be noticed.
        result.status = static_cast<ExportStatus>(99);  // cleared by the run
        // The presenter fills two parameters; calls elsewhere in this file pass null for the
        // second. The folder total and the folder counter go in by address, so a test can read the
        // counter after the run.
        RunExport(result, &folderTotal, presenter, folders, logger, presenter, provider, 0, keepFolderStructure,
                  &folderCounter);
        return result;
    }
    // The log file without its byte-order mark.
    std::string Log() const {
        std::ifstream in(logPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The mark is checked on every read of the log. If the file held fewer than three bytes,
        // the substr(3) below would throw std::out_of_range and fail the test.
        EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
        return text.substr(3);
    }
    size_t Occurrences(const std::string& needle) const {
        const std::string log = Log();
        size_t n = 0;
        // The log is read again for each call, and the search moves on by one character, so
        // overlapping matches count too. A short needle also matches inside longer lines: "End
        // processing Folder" counts the closing line of any folder.
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }
    std::vector<std::wstring> Written(const std::wstring& folderName) {
        // The first folder with this name wins. A folder that does not exist gives the same empty
        // list as one that took nothing; tests that need to tell them apart use OutputFolder,
        // which answers null.
        for (const auto& folder : output->AllFolders())
            if (folder->GetDisplayName(true) == folderName) return folder->WrittenDescriptions();
        return {};
    }
    std::shared_ptr<ScriptedOutputFolder> OutputFolder(const std::wstring& name) {
        for (const auto& folder : output->AllFolders())
            if (folder->GetDisplayName(true) == name) return folder;
        return nullptr;
    }

    IAppInfoPtr savedInfo;
    fs::path logPath;
    std::shared_ptr<DrovaneLogger> logger;
    ScriptedSourceStorePtr source = ScriptedSourceStore::Create();
    ScriptedOutputStorePtr output = ScriptedOutputStore::Create();
    // The provider is built from the output store, so output must stay declared above it: members
    // are initialised in the order of their declaration.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>(output);
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    // This is the total shown in "Overall: Folders [ 1 / 3 ]". It is fixed here and not taken from
    // the list given to Run, so it matches only in tests that pass three folders.
    int64_t folderTotal = 3;
    int64_t folderCounter = 0;
};

}  // namespace

// Three folders: one item the output cannot write, one folder whose items cannot
// be counted, and a cancel in the third.
TEST_F(ExportRunTest, FailedItemUncountableFolderAndCancel) {
    auto inbox = source->AddFolder(nullptr, L"Inbox", FolderType::Mail, Items("mail", 3));
    auto broken = source->AddFolder(nullptr, L"Broken", FolderType::Mail, Items("lost", 2));
    // A count status of 2 makes counting the items fail. The run then charges the folder's two
    // items as failed and goes on to the next folder.
    broken->itemCountStatus = 2;
    auto later = source->AddFolder(nullptr, L"Later", FolderType::Mail, Items("later", 3));
    presenter->cancelAfterChecks = 5;  // three passes in Inbox, the second pass in Later
    // The output folder for Inbox exists once mapped; make its second item fail.
    std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
    // Mapping the folder ahead of the run gives the same output folder that the run later writes
    // to, which is why the scripted failure takes effect.
    std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(inbox, base, true))
        ->failDescriptions.insert(L"mail 2");

    const ExportRunResult result = Run({inbox, broken, later});

    // The cancel decides the status even though items had failed before it.
    EXPECT_EQ(result.status, ExportStatus::Cancelled);
    EXPECT_EQ(result.processed, 3);
    EXPECT_EQ(result.failed, 3);  // "mail 2" and the two items of the uncountable folder
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(Written(L"Inbox"), (std::vector<std::wstring>{L"mail 1", L"mail 3"}));
    EXPECT_EQ(Written(L"Later"), (std::vector<std::wstring>{L"later 1"}));
    EXPECT_EQ(OutputFolder(L"Broken"), nullptr);
    // The counter includes each folder that was begun, also the uncountable one and the one in
    // which the cancel came.
    EXPECT_EQ(folderCounter, 3);

    // "Broken" has a heading and an error but no closing block. "Later" is cancelled after one
    // item and still gets its "Saved As" and "End processing" lines, so an output folder that took
    // something is closed properly before the summary.
    EXPECT_EQ(Log(), Lines({"Processing Content From: /source/archive.olm",
                            kEquals,
                            "Begin processing Folder: /Inbox/",
                            kEquals,
                            "mail 1",
                            "",
                            "mail 2",
                            "",
                            "ERROR : Error occurred while converting this item. write failed\r\n",
                            "mail 3",
                            "",
                            kDash,
                            "Saved As: /output/Inbox/",
                            "",
                            kDash,
                            "End processing Folder: Inbox",
                            "Processed Item Count: 2",
                            "",
                            kEquals,
                            "Begin processing Folder: /Broken/",
                            kEquals,
                            "ERROR : Failed to retrieve Unit count for this folder.",
                            kEquals,
                            "Begin processing Folder: /Later/",
                            kEquals,
                            "later 1",
                            "",
                            kDash,
                            "Saved As: /output/Later/",
                            "",
                            kDash,
                            "End processing Folder: Later",
                            "Processed Item Count: 1",
                            "",
                            kDash,
                            "Operation canceled by user.", "",
                            "Total number of items processed:3",
                            "Total number of items failed:3 (Please contact our Support Team for assistance at "
                            "support@example.invalid)"}));
    // The brief report leaves out the item names, the error lines, "Saved As" and "End
    // processing". It keeps the source line, the folder headings, the item counts and the whole
    // summary.
    EXPECT_EQ(logger->GetBriefReport(),
              L"Processing Content From: /source/archive.olm\r\n" + std::wstring(70, L'=') +
                  L"\r\nBegin processing Folder: /Inbox/\r\n\r\nProcessed Item Count: 2\r\n\r\n" +
                  std::wstring(70, L'=') + L"\r\nBegin processing Folder: /Broken/\r\n" + std::wstring(70, L'=') +
                  L"\r\nBegin processing Folder: /Later/\r\n\r\nProcessed Item Count: 1\r\n\r\n" +
                  std::wstring(70, L'-') +
                  L"\r\nOperation canceled by user.\r\n\r\nTotal number of items processed:3\r\n"
                  L"Total number of items failed:3 (Please contact our Support Team for assistance at "
                  L"support@example.invalid)\r\n");

    EXPECT_EQ(presenter->overallLabels,
              (std::vector<std::wstring>{L"Overall: Folders [ 1 / 3 ]", L"Overall: Folders [ 2 / 3 ]",
                                         L"Overall: Folders [ 3 / 3 ]"}));
    // The overall label is set for every folder, but the folder label only once the items could be
    // counted, so "Broken" is absent here.
    EXPECT_EQ(presenter->labels, (std::vector<std::wstring>{L"Folder: Inbox", L"Folder: Later"}));
    EXPECT_EQ(presenter->filePaths, std::vector<std::wstring>{L"/source/archive.olm"});
    EXPECT_EQ(presenter->advanced, 4);  // three Inbox items (one failed) and one of Later
    // A failed item does not reopen the output folder: one begin and one end enclose all three
    // items of Inbox.
    EXPECT_EQ(OutputFolder(L"Inbox")->beginWriteCalls, 1);
    EXPECT_EQ(OutputFolder(L"Inbox")->endWriteCalls, 1);
}

TEST_F(ExportRunTest, EmptyFolderListSucceedsWithOnlyTheSummary) {
    const ExportRunResult result = Run({});
    EXPECT_EQ(result.status, ExportStatus::Success);
    // With no folder there is no source line, and with nothing processed or failed the lines with
    // the totals are left out too.
    EXPECT_EQ(Log(), Lines({kDash, "Operation completed successfully.", ""}));
    EXPECT_EQ(folderCounter, 0);
}

TEST_F(ExportRunTest, StoreLineWhenTheStoreChanges) {
    auto other = ScriptedSourceStore::Create(L"Other", "/source/other.olm");
    auto a1 = source->AddFolder(nullptr, L"A1", FolderType::Mail, Items("a", 1));
    auto a2 = source->AddFolder(nullptr, L"A2", FolderType::Mail, Items("b", 1));
    auto b1 = other->AddFolder(nullptr, L"B1", FolderType::Mail, Items("c", 1));
    // The source line is written when the store differs from that of the folder before, not once
    // per store. The order archive, archive, other, archive therefore gives three lines. The
    // folder a1 is listed twice and exported twice, which makes four items in all.
    const ExportRunResult result = Run({a1, a2, b1, a1});
    EXPECT_EQ(result.status, ExportStatus::Success);
    EXPECT_EQ(result.processed, 4);
    EXPECT_EQ(presenter->filePaths, (std::vector<std::wstring>{L"/source/archive.olm", L"/source/other.olm",
                                                               L"/source/archive.olm"}));
    EXPECT_EQ(Occurrences("Processing Content From: /source/archive.olm\r\n"), 2u);
    EXPECT_EQ(Occurrences("Processing Content From: /source/other.olm\r\n"), 1u);
    EXPECT_EQ(Occurrences("Total number of items failed"), 0u);
    EXPECT_NE(Log().find("Operation completed successfully.\r\n\r\nTotal number of items processed:4\r\n"),
              std::string::npos);
}

TEST_F(ExportRunTest, IteratorThatFailsToBeginStopsTheRun) {
    auto first = source->AddFolder(nullptr, L"First", FolderType::Mail, Items("first", 2));
    auto failing = source->AddFolder(nullptr, L"Failing", FolderType::Mail, Items("never", 2));
    // A begin status of 2 makes the iterator fail at its start, which ends the run. A folder with
    // no iterator at all, scripted below, is passed over and the run goes on.
    failing->beginStatus = 2;
    auto third = source->AddFolder(nullptr, L"Third", FolderType::Mail, Items("third", 2));
    auto none = source->AddFolder(nullptr, L"Without iterator", FolderType::Mail, Items("none", 2));
    none->noIterator = true;

    const ExportRunResult result = Run({none, first, failing, third});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 2);
    // The folder without an iterator, First and Failing were begun; Third was never reached.
    EXPECT_EQ(folderCounter, 3);
    EXPECT_EQ(Occurrences("End processing Folder: First\r\n"), 1u);
    EXPECT_EQ(Occurrences("End processing Folder"), 1u);
    EXPECT_EQ(Occurrences("Begin processing Folder: /Third/"), 0u);
    // The folder without an iterator leaves a heading and nothing else: the rule that closes its
    // heading is followed directly by the rule that opens the heading of First.
    EXPECT_NE(Log().find("Begin processing Folder: /Without iterator/\r\n" + kEquals + "\r\n" + kEquals +
                         "\r\nBegin processing Folder: /First/"),
              std::string::npos);
    // The folder that could not be read is named: the outcome line points at ERROR lines.
    EXPECT_EQ(Occurrences("ERROR : The folder /Failing/ could not be read; it and the folders after it were not "
                          "exported.\r\n"),
              1u);
    EXPECT_NE(Log().find("Operation failed. Please look for ERROR in export log emitted above.\r\n\r\n"),
              std::string::npos);
}

// Each row: the answers of the output folder for the items of one folder, and what
// the run makes of them.
TEST_F(ExportRunTest, AddAnswersSetCountsAndStatus) {
    struct Case {
        std::vector<AddStatus> answers;  // one per item, in order
        ExportStatus status;
        // The failed field is the total for the run and includes declined items. The folderFailed
        // field is what the folder's "Failed/Skipped Item Count" line shows, and in these rows
        // only declined items enter it.
        int64_t processed, failed, skipped, folderFailed;
        size_t conversionErrors;
    };
    using enum AddStatus;
    const AddStatus Unnamed = static_cast<AddStatus>(-1);  // a number no folder should answer
    // The last failing answer decides the status, which is why the last two rows hold the same
    // answers in opposite order with different outcomes. A later success does not clear it: the
    // second row ends as Declined although its third item is written. A skipped item neither fails
    // nor changes the status.
    const Case cases[] = {
        {{Written, Written}, ExportStatus::Success, 2, 0, 0, 0, 0},
        {{Written, Declined, Written}, ExportStatus::Declined, 2, 1, 0, 1, 0},
        {{Skipped, Written}, ExportStatus::Success, 1, 0, 1, 0, 0},
        {{NotWritten, WriterFailed, Unnamed}, ExportStatus::Errors, 0, 3, 0, 0, 3},
        {{Declined, WriterFailed}, ExportStatus::Errors, 0, 2, 0, 1, 1},
        {{WriterFailed, Declined}, ExportStatus::Declined, 0, 2, 0, 1, 1},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row);
        // Each row starts with a new log file, because Occurrences searches the whole file and
        // would otherwise count lines from earlier rows.
        fs::remove(logPath);
        logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
        // A new folder name per row leads to a new output folder, so the answers scripted for one
        // row cannot reach the next. The row number is raised only here, after SCOPED_TRACE has
        // recorded it.
        auto folder = source->AddFolder(nullptr, L"Row " + std::to_wstring(row++), FolderType::Mail,
                                        Items("row", static_cast<int>(c.answers.size())));
        std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
        auto target = std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(folder, base, true));
        // Only answers other than Written are scripted, since an output folder without a script
        // for an item writes it. The key is the item's description, which counts from 1.
        for (size_t i = 0; i < c.answers.size(); ++i)
            if (c.answers[i] != Written) target->answerSequence[L"row " + std::to_wstring(i + 1)] = {c.answers[i]};

        const ExportRunResult result = Run({folder});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.processed, c.processed);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(Occurrences("ERROR : Error occurred while converting this item. scripted answer\r\n\r\n"),
                  c.conversionErrors);
        // The line is absent when its count is zero, rather than present with a 0. The same holds
        // for the total of failed items below.
        EXPECT_EQ(Occurrences("Failed/Skipped Item Count: " + std::to_string(c.folderFailed) + "\r\n"),
                  c.folderFailed > 0 ? 1u : 0u);
        EXPECT_EQ(Occurrences("Total number of items failed:" + std::to_string(c.failed) +
                              " (Please contact our Support Team for assistance at support@example.invalid)\r\n"),
                  c.failed > 0 ? 1u : 0u);
    }
}

TEST_F(ExportRunTest, RetryAnswerOffersTheItemAgainAndIsCapped) {
    auto folder = source->AddFolder(nullptr, L"Retry", FolderType::Mail, Items("retry", 3));
    std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
    auto target = std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(folder, base, true));
    target->answerSequence[L"retry 1"] = {AddStatus::Retry, AddStatus::Retry};  // written on the third offer
    // The list of 100 answers has to be longer than the number of offers the run makes. If
    // kMaxAddRetries were raised to 100 or more, the list would run out before the cap is reached.
    target->answerSequence[L"retry 2"] = std::vector<AddStatus>(100, AddStatus::Retry);  // never takes it

    const ExportRunResult result = Run({folder});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 2);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(target->WrittenDescriptions(), (std::vector<std::wstring>{L"retry 1", L"retry 3"}));
    // The first item takes three offers, the second one offer plus kMaxAddRetries repeats, the
    // third a single offer.
    EXPECT_EQ(target->addCalls, 3 + (1 + kMaxAddRetries) + 1);
    EXPECT_EQ(Occurrences("retry 1\r\n\r\n"), 3u);  // described and logged at every offer
    EXPECT_EQ(Occurrences("retry 2\r\n\r\n"), static_cast<size_t>(1 + kMaxAddRetries));
    // A repeated offer writes no error line. Only giving up does, and the item then counts as one
    // failure however often it was offered.
    EXPECT_EQ(Occurrences("ERROR : Error occurred while converting this item."), 1u);
    // Progress moves once per item, not once per offer, and also for the item that was given up.
    EXPECT_EQ(presenter->advanced, 3);
}

TEST_F(ExportRunTest, UnreadableSkippedAndUnmappedItems) {
    auto items = Items("item", 6);
    // The indexes lie one below the item names: items 2, 3 and 5 are scripted in the source, item
    // 4 is left unmapped by the provider. Unreadable lets the run go on with the next item, while
    // UnreadableStop ends it.
    items[1].status = QueryStatus::Unreadable;
    items[2].disposition = QueryDisposition::Skip;
    items[4].status = QueryStatus::UnreadableStop;
    auto first = source->AddFolder(nullptr, L"First", FolderType::Mail, items);
    auto second = source->AddFolder(nullptr, L"Second", FolderType::Mail, Items("second", 1));
    provider->unmapped.insert(L"item 4");

    const ExportRunResult result = Run({first, second});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 1);  // item 1; item 6 comes after the stop
    EXPECT_EQ(result.failed, 3);     // items 2, 4 (unmapped) and 5
    EXPECT_EQ(Written(L"First"), std::vector<std::wstring>{L"item 1"});
    // These are items 2 and 5. The unmapped item 4 also counts as failed but has a message of its
    // own, which follows its name because the item is logged before it is mapped.
    EXPECT_EQ(Occurrences("ERROR : Failed to retrieve item from data source."), 2u);
    EXPECT_EQ(Occurrences("item 4\r\n\r\nFailed to map this folder for current asset.\r\n"), 1u);
    EXPECT_EQ(Occurrences("item 3"), 0u);
    // The stop still closes the folder in the usual way, with the count of what was written up to
    // then.
    EXPECT_EQ(Occurrences("End processing Folder: First\r\nProcessed Item Count: 1\r\n\r\n"), 1u);
    EXPECT_EQ(Occurrences("/Second/"), 0u);  // the stop ends the run after the first folder
    EXPECT_EQ(presenter->advanced, 1);       // failed, skipped and unmapped items do not advance
}

// Damage found while the source was opened, and damage reported while an item is
// read, are named in the log and make the outcome errors; damaged items are still
// written and counted apart.
TEST_F(ExportRunTest, DamageIsNamedAndEndsTheRunWithErrors) {
    auto items = Items("item", 3);
    // The damage text is logged as given, with its "ERROR : " already in front. Problems found at
    // opening, used further down, are scripted without it and get it from the run.
    items[1].damage = L"ERROR : item 2 lost its attachment";
    auto folder = source->AddFolder(nullptr, L"Damaged", FolderType::Mail, items);
    ExportRunResult result = Run({folder});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    // The damaged item counts as processed and as damaged, not as failed. The status still becomes
    // Errors, so an outcome of Errors does not imply that an item is missing.
    EXPECT_EQ(result.processed, 3);
    EXPECT_EQ(result.damaged, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(Occurrences("ERROR : item 2 lost its attachment\r\n"), 1u);
    EXPECT_EQ(Occurrences("Total number of items written incomplete or damaged:1\r\n"), 1u);
    EXPECT_EQ(Occurrences("Operation failed."), 1u);

    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    // The text holds a raw escape byte. In the log it must appear as the four visible characters
    // \x1B, so that showing the log cannot trigger a terminal control sequence.
    source->openProblems = {L"The archive is damaged: bytes 10 to 19 (10 bytes) hold no readable entry\x1B[2J"};
    auto intact = source->AddFolder(nullptr, L"Intact", FolderType::Mail, Items("fine", 2));
    result = Run({intact});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 2);
    // Damage to the source as a whole makes the outcome Errors without raising the count of
    // damaged items. The zero also shows that the run clears the count of 1 left in the reused
    // result.
    EXPECT_EQ(result.damaged, 0);
    EXPECT_EQ(Occurrences("ERROR : The archive is damaged: bytes 10 to 19 (10 bytes) hold no readable entry\\x1B[2J\r\n"),
              1u);
    EXPECT_EQ(Occurrences("Operation failed."), 1u);
    EXPECT_EQ(Occurrences("Operation completed"), 0u);

    // Items the source found but offers in no folder count as not exported.
    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    source->openProblems = {L"The entry Mocal/Inbox/m.xml has no place in the archive's folders; it was not exported."};
    source->openLostItems = 1;
    auto others = source->AddFolder(nullptr, L"Others", FolderType::Mail, Items("other", 2));
    result = Run({others});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 2);
    // Both items of the folder were written, so the one failure comes only from the source's count
    // of lost items.
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(Occurrences("ERROR : The entry Mocal/Inbox/m.xml has no place"), 1u);

    // A count the source declares may be any number; the items that fail after it
    // leave the total at the limit.
    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    // The count already stands at the largest int64_t value, and "huge 2" then fails as well.
    // Adding 1 would overflow, so the total has to stay at the limit.
    source->openLostItems = std::numeric_limits<int64_t>::max();
    auto huge = source->AddFolder(nullptr, L"Huge", FolderType::Mail, Items("huge", 2));
    std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
    std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(huge, base, true))
        ->failDescriptions.insert(L"huge 2");
    result = Run({huge});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 1);
    EXPECT_EQ(result.failed, std::numeric_limits<int64_t>::max());
}

// A source that ended early is said on screen and in the log, once, before its
// damaged parts; the line that counts them leaves it out, and is left out itself
// when nothing else is damaged.
TEST_F(ExportRunTest, ASourceThatEndedEarlyIsSaidOnScreenOnce) {
    // In the cases below this sentence is given both as the incompleteness and as the first of the
    // problems. That lets the test show that the run recognises the repeated text and writes it
    // once.
    const std::wstring cut = L"The archive is incomplete: it ends at byte 4096 without its central directory, so "
                             L"items after that point may be missing.";
    const std::wstring other = L"The archive is damaged: the entry Local/m.xml ends inside the entry.";
    const std::string cutLine = "ERROR : " + WStringToUTF8(cut) + "\r\n";
    const std::string otherLine = "ERROR : " + WStringToUTF8(other) + "\r\n";
    struct Case {
        std::string label;
        std::wstring incompleteness;
        std::vector<std::wstring> problems;
        std::string partsLine;  // empty: no line counts damaged parts
    } cases[] = {
        {"EndedEarly", cut, {cut}, ""},
        {"EndedEarlyInsideAnEntry", cut, {cut, other}, "ERROR : 1 damaged part(s) of this source were found"},
        {"DamagedOnly", L"", {other}, "ERROR : 1 damaged part(s) of this source were found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(logPath);
        logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
        // The same source serves all cases. Both fields are set each time, so nothing from the
        // case before carries over.
        source->openIncompleteness = c.incompleteness;
        source->openProblems = c.problems;
        auto folder = source->AddFolder(nullptr, std::wstring(c.label.begin(), c.label.end()), FolderType::Mail,
                                        Items("kept", 2));
        const ExportRunResult result = Run({folder});
        EXPECT_EQ(result.status, ExportStatus::Errors);
        EXPECT_EQ(result.processed, 2);
        EXPECT_EQ(result.failed, 0);
        const std::string brief = WStringToUTF8(logger->GetBriefReport());
        const std::string log = Log();
        // Occurrences reads only the log file. This version takes the text as an argument, so the
        // same count can be made on the brief report.
        const auto count = [](const std::string& text, const std::string& what) {
            size_t n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        const size_t incomplete = c.incompleteness.empty() ? 0 : 1;
        EXPECT_EQ(count(brief, cutLine), incomplete) << brief;
        EXPECT_EQ(count(log, cutLine), incomplete) << log;
        // The other damage is named in the log only; the screen counts it.
        const size_t damaged = c.problems.size() - incomplete;
        // In the second case two problems less the incompleteness leave one damaged part, which is
        // also the number in the expected line. In the first case 1 - 1 leaves none, and no line
        // with a count appears.
        EXPECT_EQ(count(log, otherLine), damaged) << log;
        EXPECT_EQ(count(brief, otherLine), 0u) << brief;
        EXPECT_EQ(count(brief, "damaged part(s)"), c.partsLine.empty() ? 0u : 1u) << brief;
        EXPECT_EQ(count(log, "damaged part(s)"), c.partsLine.empty() ? 0u : 1u) << log;
        if (!c.partsLine.empty()) {
            EXPECT_NE(brief.find(c.partsLine), std::string::npos) << brief;
        }
        // The sentence comes before the folders, as the source's own.
        if (incomplete) {
            // The heading of the first folder marks the end of the opening part; the sentence has
            // to stand before it in the brief report.
            EXPECT_LT(brief.find(cutLine), brief.find("Begin processing Folder")) << brief;
        }
        EXPECT_EQ(count(brief, "Operation failed."), 1u) << brief;
    }
}

// A source with no folder to export is named with what its opening found, exactly
// as before a first folder: the same lines on screen and in the log, the same
// outcome and failed items. One whose opening found nothing is named alone.
TEST_F(ExportRunTest, ASourceWithoutFoldersIsNamedWithWhatItsOpeningFound) {
    source->openIncompleteness = L"The archive is incomplete: it ends at byte 1833 without its central directory, "
                                 L"so items after that point may be missing.";
    source->openProblems = {source->openIncompleteness, L"The entry Local/Inbox/m.xml was not read."};
    source->openLostItems = 3;
    // What the run writes before the first folder of the source.
    auto empty = source->AddFolder(nullptr, L"Empty", FolderType::Mail);
    ExportRunResult withFolder;
    // This run supplies the reference text. Its folder holds no items, but its heading marks where
    // the lines about the source's opening end.
    RunExportFolders(withFolder, &folderTotal, presenter, {empty}, logger, nullptr, provider, 0, true,
                     &folderCounter);
    const std::string folderLines = "\r\n" + kEquals + "\r\nBegin processing Folder: ";
    // The marker starts with the CR LF that ends the last opening line. Adding 2 keeps that line
    // end in the text, as the log of the second run will have it.
    const std::string opening = Log().substr(0, Log().find(folderLines) + 2);
    // This is the whole brief report, with the folder's lines behind the opening ones. The
    // comparison below therefore asks only that it starts with the other report: rfind with
    // position 0 matches nowhere but at the start.
    const std::string openingOnScreen = WStringToUTF8(logger->GetBriefReport());
    // The three are the incompleteness, the count of damaged parts and the entry that was not
    // read.
    EXPECT_EQ(Occurrences("ERROR : "), 3u) << Log();

    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    // The first run recorded the same path, so without clearing the list the later check would
    // find it twice.
    presenter->filePaths.clear();
    ExportRunResult result;
    result.processed = 7;  // cleared by the run
    RunExportSourceWithoutFolders(result, presenter, source, logger);
    EXPECT_EQ(Log(), opening);
    EXPECT_EQ(openingOnScreen.rfind(WStringToUTF8(logger->GetBriefReport()), 0), 0u) << openingOnScreen;
    EXPECT_EQ(result.status, ExportStatus::Errors);
    // No item was offered, so the three failures are the source's lost items alone, the same
    // number the run with the empty folder reports.
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.processed, 0);
    EXPECT_EQ(result.failed, withFolder.failed);
    EXPECT_EQ(presenter->filePaths, std::vector<std::wstring>{L"/source/archive.olm"});
    EXPECT_EQ(folderCounter, 1);  // only the run with the folder counted one

    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    auto clean = ScriptedSourceStore::Create(L"Clean", "/source/clean.olm");
    RunExportSourceWithoutFolders(result, presenter, clean, logger);
    EXPECT_EQ(result.status, ExportStatus::Success);
    EXPECT_EQ(result.failed, 0);
    // For a source without problems only its name is logged. There is no closing summary, so this
    // call on its own does not end a log the way RunExport does.
    EXPECT_EQ(Log(), Lines({"Processing Content From: /source/clean.olm"}));

    // The source, the presenter and the logger are each required: a null one throws
    // std::invalid_argument.
    EXPECT_THROW(RunExportSourceWithoutFolders(result, presenter, nullptr, logger), std::invalid_argument);
    EXPECT_THROW(RunExportSourceWithoutFolders(result, nullptr, clean, logger), std::invalid_argument);
    EXPECT_THROW(RunExportSourceWithoutFolders(result, presenter, clean, nullptr), std::invalid_argument);
}

TEST_F(ExportRunTest, ChangingOutputFolderClosesThePreviousOne) {
    auto folder = source->AddFolder(nullptr, L"Mixed", FolderType::Mail, Items("mixed", 4));
    // Items 2 and 3 go to the default folder, so the run writes to Mixed, then to the default
    // folder, then to Mixed again.
    provider->toDefault = {L"mixed 2", L"mixed 3"};
    const ExportRunResult result = Run({folder});
    EXPECT_EQ(result.processed, 4);
    EXPECT_EQ(Written(L"Mixed"), (std::vector<std::wstring>{L"mixed 1", L"mixed 4"}));
    EXPECT_EQ(Written(L"Default 2"), (std::vector<std::wstring>{L"mixed 2", L"mixed 3"}));
    // Every stretch of writing ends with a "Saved As" line of its own, so Mixed is named twice.
    // The begin and end calls below pair up in the same way, once per stretch.
    EXPECT_EQ(Occurrences("Saved As: /output/Mixed/\r\n"), 2u);
    EXPECT_EQ(Occurrences("Saved As: /output/Default 2/\r\n"), 1u);
    EXPECT_EQ(OutputFolder(L"Mixed")->beginWriteCalls, 2);
    EXPECT_EQ(OutputFolder(L"Mixed")->endWriteCalls, 2);

    // Without the folder structure every item goes to the default folder.
    auto flat = source->AddFolder(nullptr, L"Flat", FolderType::Mail, Items("flat", 2));
    // The false turns off the folder structure. No output folder named Flat comes into being, and
    // the default folder grows from two items to four.
    EXPECT_EQ(Run({flat}, false).processed, 2);
    EXPECT_EQ(OutputFolder(L"Flat"), nullptr);
    EXPECT_EQ(Written(L"Default 2").size(), 4u);
}

// An output folder that took none of the items it was given is not named as where
// they were saved; the reason each item was not written is on its ERROR line.
TEST_F(ExportRunTest, SavedAsNamesOnlyAFolderThatTookItems) {
    auto folder = source->AddFolder(nullptr, L"Mixed", FolderType::Mail, Items("mixed", 4));
    provider->toDefault = {L"mixed 2", L"mixed 3"};
    auto fallback = std::dynamic_pointer_cast<ScriptedOutputFolder>(output->GetDefaultFolderMutable(AssetType::Email, true));
    ASSERT_NE(fallback, nullptr);
    // This answer applies to each item offered to the folder. The message holds a raw escape byte
    // to show that the text of a writer's error is made visible in the log as well.
    fallback->addResult = AddAssetResult{AddStatus::NotWritten, "Cannot open /output/Default\x1B[2J - File name too long"};
    const ExportRunResult result = Run({folder});
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_EQ(result.processed, 2);
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(Occurrences("Saved As: /output/Mixed/\r\n"), 2u);
    // Both matches belong to Mixed, as the line above shows, so the default folder is never named
    // as a place where items were saved.
    EXPECT_EQ(Occurrences("Saved As: "), 2u);
    EXPECT_EQ(Occurrences("ERROR : Error occurred while converting this item. Cannot open /output/Default\\x1B[2J - "
                          "File name too long\r\n\r\n"),
              2u);
    EXPECT_EQ(Occurrences("\x1B"), 0u);
    // The folder that took nothing is still closed after each pass.
    EXPECT_EQ(fallback->beginWriteCalls, 1);
    EXPECT_EQ(fallback->endWriteCalls, 1);

    // A folder whose every item fails ends without a "Saved As" block at all.
    fs::remove(logPath);
    logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
    provider->toDefault.clear();
    auto lost = source->AddFolder(nullptr, L"Lost", FolderType::Mail, Items("lost", 2));
    std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
    // With an empty message the error line ends right after its full stop, with no trailing space.
    // The expectation on the two error lines checks exactly that.
    std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(lost, base, true))->addResult =
        AddAssetResult{AddStatus::WriterFailed, ""};
    Run({lost});
    EXPECT_EQ(Occurrences("Saved As: "), 0u);
    EXPECT_EQ(Occurrences("ERROR : Error occurred while converting this item.\r\n\r\n"), 2u);
    // The folder still gets its closing block, with a count of 0. A single rule stands between the
    // last error and "End processing", where a "Saved As" block would otherwise come first.
    EXPECT_NE(Log().find("lost 2\r\n\r\nERROR : Error occurred while converting this item.\r\n\r\n" + kDash +
                         "\r\nEnd processing Folder: Lost\r\nProcessed Item Count: 0\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(ExportRunTest, ExceptionsWhileExportingEndTheRunWithTheSummary) {
    struct Case {
        const char* name;
        bool throwOnCurrent;
        const char* message;
    };
    for (const Case c : {Case{"reading", true, "scripted failure reading 1"},
                         Case{"writing", false, "scripted failure writing"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(logPath);
        logger = std::make_shared<DrovaneLogger>(logPath.string(), 0, 0);
        auto items = Items(c.name, 3);
        // In the reading case the second item throws when it is fetched. In the writing case the
        // output folder throws instead, already on the first item.
        items[1].throwOnCurrent = c.throwOnCurrent;
        auto folder = source->AddFolder(nullptr, std::wstring(L"Throws ") + (c.throwOnCurrent ? L"r" : L"w"),
                                        FolderType::Mail, items);
        auto next = source->AddFolder(nullptr, std::wstring(L"Next ") + (c.throwOnCurrent ? L"r" : L"w"),
                                      FolderType::Mail, Items("next", 1));
        if (!c.throwOnCurrent) {
            std::shared_ptr<IAssetFolderMutable> base = output->GetRootFolderMutable();
            std::dynamic_pointer_cast<ScriptedOutputFolder>(output->MapAssetFolderRelative(folder, base, true))
                ->throwOnAdd = true;
        }
        const ExportRunResult result = Run({folder, next});
        EXPECT_EQ(result.status, ExportStatus::Errors);
        // When reading fails, the first item has been written by then. When writing fails, none
        // has.
        EXPECT_EQ(result.processed, c.throwOnCurrent ? 1 : 0);
        EXPECT_EQ(Occurrences(std::string("Exception occurred during conversion - ") + c.message + "\r\n"), 1u);
        // An exception leaves the folder without its closing block, unlike a cancel or an
        // unreadable item that stops the run. The next folder is not begun, but the summary is
        // still written.
        EXPECT_EQ(Occurrences("End processing Folder"), 0u);
        EXPECT_EQ(Occurrences("Begin processing Folder: /Next"), 0u);
        EXPECT_NE(Log().find("Please look for ERROR"), std::string::npos);
    }
}

TEST_F(ExportRunTest, MissingRequiredArgumentsAreRefused) {
    ExportRunResult result;
    // Each call leaves out one required argument: the logger, the provider, then the folder total.
    // The folder list is empty, so the check cannot depend on reaching a folder. The null after
    // the logger is not the cause, since that parameter may be null.
    EXPECT_THROW(RunExport(result, &folderTotal, presenter, {}, nullptr, nullptr, provider, 0, true, &folderCounter),
                 std::invalid_argument);
    EXPECT_THROW(RunExport(result, &folderTotal, presenter, {}, logger, nullptr, nullptr, 0, true, &folderCounter),
                 std::invalid_argument);
    EXPECT_THROW(RunExport(result, nullptr, presenter, {}, logger, nullptr, provider, 0, true, &folderCounter),
                 std::invalid_argument);
}

// Two source folders of the same name are both kept in the tree and both exported,
// each into an output folder of its own.
TEST_F(ExportRunTest, SameNamedSourceFoldersAreBothExported) {
    auto first = source->AddFolder(nullptr, L"Inbox", FolderType::Mail, Items("first", 2));
    auto second = source->AddFolder(nullptr, L"Inbox", FolderType::Mail, Items("second", 2));
    ASSERT_TRUE(first && second);
    const ExportRunResult result = Run({first, second});
    EXPECT_EQ(result.status, ExportStatus::Success);
    EXPECT_EQ(result.processed, 4);
    EXPECT_EQ(Written(L"Inbox"), (std::vector<std::wstring>{L"first 1", L"first 2"}));
    // The second folder of the same name gets a number in brackets, so its items do not mix with
    // those of the first.
    EXPECT_EQ(Written(L"Inbox (1)"), (std::vector<std::wstring>{L"second 1", L"second 2"}));
}
