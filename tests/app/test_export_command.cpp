// The export command over scripted source stores and a scripted provider: output
// folder and report, store order and grouping, totals, the outcome over several
// stores, the provider table, import guides, and errors that end the export.
#include "app/ExportCommand.h"
#include "common/StringUtilities.h"
#include "formats/OutputMSEStoreProvider.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <filesystem>
#include <map>
#include <set>

using namespace menvara::app;
using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// What the scripted provider does for the items of one source store.
enum class Behaviour { Write, Decline, Cancel };

// Maps every item to one scripted output store per provider, mirroring the source
// path; records how it was built and closed.
class ScriptedProvider : public IOutputStoreProvider {
public:
    // The behaviours are keyed by the raw address of the source store, so the test must keep that
    // store alive for the run. A store with no entry behaves as Write.
    ScriptedProvider(std::string folder, const ICancelableProgressPresenterPtr& presenter,
                     std::map<const IAssetStore*, Behaviour> behaviours)
        : storeFolder(std::move(folder)), m_presenter(presenter), m_behaviours(std::move(behaviours)) {}

    // Runs the scripted behaviour at the moment a folder is asked for, and builds the single
    // output store on the first call. A provider that is never asked therefore has no store and
    // leaves nothing on disk. A null result means the output store did not open.
    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const std::shared_ptr<IAsset>&, bool useDefault) override {
        // Sticky: one call with useDefault set is enough to keep the flag true, so a test can
        // check after the run that no call asked for default folders.
        usedDefaultFolders = usedDefaultFolders || useDefault;
        if (!store) {
            fs::create_directories(storeFolder);
            store = ScriptedOutputStore::Create(L"out", storeFolder);
            if (store->Open() != OpenStatus::Ok) return nullptr;
        }
        std::shared_ptr<IAssetFolderMutable> base;
        auto folder = store->MapAssetFolderRelative(sourceFolder, base, true);
        // The count() test comes first because operator[] on the map would insert an entry for a
        // store the test never mentioned. It also supplies the fallback to Write.
        const Behaviour b = m_behaviours.count(sourceFolder->GetStore().get()) != 0
                                ? m_behaviours[sourceFolder->GetStore().get()]
                                : Behaviour::Write;
        if (b == Behaviour::Decline) std::dynamic_pointer_cast<ScriptedOutputFolder>(folder)->addResult = AddAssetResult{AddStatus::Declined, ""};
        // The cancel is raised from inside the request for a folder, so it reaches the command in
        // the middle of a run and not before it starts.
        if (b == Behaviour::Cancel) m_presenter->Cancel();
        // A set keeps one entry however often the same folder is returned, so WrittenCount does
        // not add up its items twice.
        if (folder) folders.insert(std::dynamic_pointer_cast<ScriptedOutputFolder>(folder));
        return folder;
    }
    // Empty until the first GetOutputFolder call has created the store, afterwards exactly that
    // one store.
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override {
        if (!store) return {};
        return {store};
    }
    // The call is counted even when no store was ever made, so closeCalls measures how often the
    // command closes its provider, not how many stores were open.
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override {
        ++closeCalls;
        if (store) store->CloseStore(presenter, logger);
        return 0;
    }

    // Public so that the tests can read them after the run. The folder is given at construction;
    // the code and the two kind lists are filled in by the factory in MakeCommand.
    std::string storeFolder;
    int formatCode = 0;
    std::vector<int> mergeKinds, defaultKinds;
    ScriptedOutputStorePtr store;
    std::set<ScriptedOutputFolderPtr> folders;  // every folder handed out
    int closeCalls = 0;

    // Sums the items held by the distinct folders handed out. Folders that were set to decline are
    // in the set as well.
    size_t WrittenCount() const {
        size_t n = 0;
        for (const auto& f : folders) n += f->Written().size();
        return n;
    }
    bool usedDefaultFolders = false;

private:
    ICancelableProgressPresenterPtr m_presenter;
    std::map<const IAssetStore*, Behaviour> m_behaviours;
};

// A mail folder whose full path cannot be read once `broken` is set: the run
// meets it outside its own error guard.
class BrokenPathFolder : public ScriptedSourceFolder {
public:
    using ScriptedSourceFolder::ScriptedSourceFolder;
    // The flag is off at first, so a test can build its folder tree and request normally and make
    // the path unreadable just before the run.
    std::wstring GetFullPath() const override {
        if (broken) throw std::runtime_error("folder path unreadable");
        return ScriptedSourceFolder::GetFullPath();
    }
    // Set by the test once the folder is in place; from then on each GetFullPath call throws.
    bool broken = false;
};

// The tests compare the byte order mark and the CRLF line ends exactly, so the report is read as
// bytes and not through a text stream.
std::string ReadText(const fs::path& p) { return ReadFileBytes(p); }

// Shared setting for the tests: a temporary destination, a presenter that records progress, and
// the providers the command asked for. The usual order is MakeStore, FoldersOf, Request,
// MakeCommand, Run, then assertions on the result, the presenter and m_providers.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-export-command");
        m_fixturePresenter = std::make_shared<RecordingPresenter>();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A store "name" with one mail folder per item count.
    ScriptedSourceStorePtr MakeStore(const std::wstring& name, const std::string& path,
                                     const std::vector<std::vector<ScriptedItem>>& folders) {
        auto store = ScriptedSourceStore::Create(name, path);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(store->Open(), OpenStatus::Ok);
        int i = 0;
        for (const auto& items : folders) {
            // Folders are numbered from 1 within their store: two item lists give "Folder 1" and
            // "Folder 2". The check for the text "/Folder 1/" in a later test relies on this
            // naming.
            auto folder = store->AddFolder(nullptr, L"Folder " + std::to_wstring(++i), FolderType::Mail, items);
            folder->Refresh();
        }
        return store;
    }

    // Takes only the direct children of the root, which is where MakeStore puts its folders, and
    // converts them to the general folder pointer that a request holds.
    static std::vector<IAssetFolderPtr> FoldersOf(const ScriptedSourceStorePtr& store) {
        std::vector<IAssetFolderPtr> out;
        for (const auto& f : store->Root()->GetChildFolders()) out.push_back(f);
        return out;
    }

    // Builds a command whose factory makes scripted providers and keeps a second reference to
    // each, so they can still be examined after Run has let go of its own. The factory reads
    // m_fixturePresenter when it is called, not when the command is made, so a test may replace
    // the presenter in between. It captures this, so the command must not outlive the fixture.
    ExportCommand MakeCommand(std::map<const IAssetStore*, Behaviour> behaviours = {}) {
        return ExportCommand([this, behaviours](const std::string& folder, int code, const std::vector<int>& merge,
                                                const std::vector<int>& defaults) {
            auto p = std::make_shared<ScriptedProvider>(folder, m_fixturePresenter, behaviours);
            p->formatCode = code;
            p->mergeKinds = merge;
            p->defaultKinds = defaults;
            m_providers.push_back(p);
            return p;
        });
    }

    // The destination is the temporary folder itself; the command makes its "Converted Data"
    // folder inside it. Tests that need another destination overwrite the field before Run.
    ExportRequest Request(std::vector<IAssetStorePtr> stores, std::vector<IAssetFolderPtr> folders,
                          int format = OutputFormatIndex::Eml) {
        ExportRequest r;
        r.stores = std::move(stores);
        r.folders = std::move(folders);
        r.outputFormatIndex = format;
        r.destination = m_dir.string();
        return r;
    }

    fs::path m_dir;
    std::shared_ptr<RecordingPresenter> m_fixturePresenter;
    // In the order in which the factory was called. Nothing empties it between runs, so a test
    // that counts providers over several runs clears it first or compares with the earlier size.
    std::vector<std::shared_ptr<ScriptedProvider>> m_providers;
};

TEST_F(ExportCommandTest, ExportsStoresInOpeningOrderIntoOneReportAndOneFolderEach) {
    // Item counts of 6, 4 and 5 in three folders give the totals expected below: 15 items, of
    // which 10 go to the first provider and 5 to the second.
    auto first = MakeStore(L"Same", "/in/a/Same.olm", {MakeItems(6), MakeItems(4)});
    auto second = MakeStore(L"Same", "/in/b/Same.olm", {MakeItems(5)});
    // The name is taken beforehand, so the export has to move on to "Converted Data (1)". The two
    // stores are both called "Same" to force the same numbering one level down, where the second
    // becomes "Same (1)".
    fs::create_directory(m_dir / "Converted Data");

    // The second store's folder is chosen first, but the first store was opened first.
    std::vector<IAssetFolderPtr> chosen = FoldersOf(second);
    for (const auto& f : FoldersOf(first)) chosen.push_back(f);
    ExportCommand command = MakeCommand();
    const ExportResult r = command.Run(Request({first, second}, chosen), m_fixturePresenter);

    EXPECT_EQ(r.outcome, ExportStatus::Success) << DrovaneStringUtilities::WStringToUTF8(r.briefReport);
    // The existing folder is left alone and not merged into; the report then lies inside the
    // numbered folder.
    EXPECT_EQ(r.exportPath, (m_dir / "Converted Data (1)").string());
    EXPECT_EQ(r.reportPath, (m_dir / "Converted Data (1)" / "Detailed Conversion Report.txt").string());
    EXPECT_EQ(r.folderTotal, 3);
    EXPECT_EQ(r.itemTotal, 15);
    EXPECT_EQ(r.processed, 15);
    EXPECT_TRUE(r.mapStoreRootFolders);
    EXPECT_EQ(m_fixturePresenter->overallTotal, 15);
    EXPECT_EQ(m_fixturePresenter->advanced, 15);
    EXPECT_EQ(m_fixturePresenter->filePaths.front(), L"/in/a/Same.olm");
    // The folder counter runs on from the first store into the second.
    EXPECT_EQ(m_fixturePresenter->overallLabels, (std::vector<std::wstring>{L"Overall: Folders [ 1 / 3 ]",
                                                                     L"Overall: Folders [ 2 / 3 ]",
                                                                     L"Overall: Folders [ 3 / 3 ]"}));
    // One provider per store, made in opening order, although the folders of the second store come
    // first in the request.
    ASSERT_EQ(m_providers.size(), 2u);
    EXPECT_EQ(m_providers[0]->storeFolder, (m_dir / "Converted Data (1)" / "Same").string());
    EXPECT_EQ(m_providers[1]->storeFolder, (m_dir / "Converted Data (1)" / "Same (1)").string());
    EXPECT_EQ(m_providers[0]->WrittenCount(), 10u);
    EXPECT_EQ(m_providers[1]->WrittenCount(), 5u);
    for (const auto& p : m_providers) {
        EXPECT_EQ(p->closeCalls, 1);
        EXPECT_FALSE(p->usedDefaultFolders);  // each folder keeps its place
    }

    const std::string report = ReadText(r.reportPath);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the report begins with the UTF-8 byte order mark.
    ASSERT_EQ(report.rfind("\xEF\xBB\xBF", 0), 0u);
    const size_t a = report.find("Processing Content From: /in/a/Same.olm");
    const size_t b = report.find("Processing Content From: /in/b/Same.olm");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << report;
    EXPECT_NE(r.briefReport.find(L"Operation completed successfully."), std::wstring::npos);
}

// The outcome is the most severe status of all runs; only a cancel stops the
// stores that follow.
TEST_F(ExportCommandTest, OutcomeIsTheMostSevereRunAndOnlyACancelStops) {
    struct Case {
        const char* name;
        std::vector<const char*> runs;  // per store: "ok", "declined", "unreadable", "cancel"
        ExportStatus outcome;
        // Counted by the providers made. The store that cancels counts too, because its provider
        // had to exist to raise the cancel: "failed then cancelled" has three stores and makes two
        // providers.
        size_t storesExported;
    };
    // Together the rows fix the ranking Success, Declined, Errors, Cancelled. They place the worse
    // status both before and after the milder one, so an outcome taken simply from the first or
    // the last run would fail.
    const std::vector<Case> cases = {
        {"all done", {"ok", "ok"}, ExportStatus::Success, 2},
        {"declined then done", {"declined", "ok"}, ExportStatus::Declined, 2},
        {"failed then done", {"unreadable", "ok"}, ExportStatus::Errors, 2},
        {"done then failed", {"ok", "unreadable"}, ExportStatus::Errors, 2},
        {"failed then declined", {"unreadable", "declined", "ok"}, ExportStatus::Errors, 3},
        {"cancelled first", {"cancel", "ok"}, ExportStatus::Cancelled, 1},
        {"failed then cancelled", {"unreadable", "cancel", "ok"}, ExportStatus::Cancelled, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new presenter for each case, so that a cancel or the counts of one case cannot reach
        // the next. The providers are cleared for the same reason, as their number is checked
        // below.
        m_fixturePresenter = std::make_shared<RecordingPresenter>();
        m_providers.clear();
        std::vector<IAssetStorePtr> stores;
        std::vector<IAssetFolderPtr> folders;
        std::map<const IAssetStore*, Behaviour> behaviours;
        int n = 0;
        // The element is copied into a std::string on purpose: comparing the const char* values
        // with == would compare addresses and not text.
        for (const std::string run : c.runs) {
            auto items = MakeItems(3);
            // The middle one of three items fails, so there are readable items both before and
            // after it.
            if (run == "unreadable") items[1].status = QueryStatus::Unreadable;
            ++n;
            auto store = MakeStore(L"S" + std::to_wstring(n), "/in/" + std::to_string(n) + ".olm", {items});
            if (run == "declined") behaviours[store.get()] = Behaviour::Decline;
            if (run == "cancel") behaviours[store.get()] = Behaviour::Cancel;
            stores.push_back(store);
            for (const auto& f : FoldersOf(store)) folders.push_back(f);
        }
        ExportCommand command = MakeCommand(behaviours);
        const ExportResult r = command.Run(Request(stores, folders), m_fixturePresenter);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(m_providers.size(), c.storesExported);
        // Holds for the cancelled and the failed runs as well: whatever the outcome, a provider is
        // closed exactly once.
        for (const auto& p : m_providers) EXPECT_EQ(p->closeCalls, 1);
        EXPECT_EQ(OutcomeTitle(r.outcome).empty(), false);
    }
}

// The sum of the lost items must stop at the largest int64_t. Plain addition of two such values
// does not fit: it is signed overflow, and on wrapping would come out as -2, which would look like
// fewer than no failures.
TEST_F(ExportCommandTest, TotalsOfSeveralArchivesStayWithinACount) {
    // Two sources each claim the most lost items a count can say.
    std::vector<IAssetStorePtr> stores;
    std::vector<IAssetFolderPtr> folders;
    for (int n = 1; n <= 2; ++n) {
        auto store = MakeStore(L"S" + std::to_wstring(n), "/in/" + std::to_string(n) + ".olm", {MakeItems(1)});
        // Set on the store before the run. The loss is only claimed, so the one real item of each
        // store is still exported, which gives the 2 processed below.
        store->openLostItems = std::numeric_limits<int64_t>::max();
        stores.push_back(store);
        for (const auto& f : FoldersOf(store)) folders.push_back(f);
    }
    ExportCommand command = MakeCommand();
    const ExportResult r = command.Run(Request(stores, folders), m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(r.failed, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(r.processed, 2);
}

// One command serves all rows, so their order matters: a guide is expected the first time its
// format is used and an empty name when that format comes again.
TEST_F(ExportCommandTest, FormatChoosesProviderCodeKindListsAndGuideOncePerCommand) {
    auto store = MakeStore(L"A", "/in/A.olm", {MakeItems(1)});
    struct Case {
        int index;
        bool mergeContacts, mergeCalendar;
        int code;
        std::vector<int> merge, defaults;
        const char* guide;
    };
    // The merge flags put their kinds first, 3 for contacts and 4 for calendar, and the format
    // adds its own after them without removing duplicates: Apple Mail with both flags gives 3, 4
    // and then 3, 4, 5. The indexes 9 and -1 lie outside the named formats and fall back to code
    // 7, the code that Eml gets.
    const std::vector<Case> cases = {
        {OutputFormatIndex::AppleMail, false, false, 1, {3, 4, 5}, {3, 4}, "Apple Import Guide.pdf"},
        {OutputFormatIndex::AppleMail, true, true, 1, {3, 4, 3, 4, 5}, {3, 4}, ""},  // offered already
        {OutputFormatIndex::Eml, true, false, 7, {3}, {}, "Thunderbird Import Guide EML.pdf"},
        {OutputFormatIndex::Eml, false, true, 7, {4}, {}, ""},
        {OutputFormatIndex::Mbox, true, true, 6, {3, 4}, {}, ""},
        {9, false, false, 7, {}, {}, ""},
        {-1, false, false, 7, {}, {}, ""},
    };
    // Made outside the loop, because the command itself remembers which guides it has offered. A
    // new command per row would offer them again.
    ExportCommand command = MakeCommand();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ExportRequest request = Request({store}, FoldersOf(store), c.index);
        request.mergeContacts = c.mergeContacts;
        request.mergeCalendar = c.mergeCalendar;
        const ExportResult r = command.Run(request, m_fixturePresenter);
        EXPECT_EQ(r.outcome, ExportStatus::Success);
        // The list grows by one provider per row, so the last element is the one that belongs to
        // this row.
        EXPECT_EQ(m_providers.back()->formatCode, c.code);
        EXPECT_EQ(m_providers.back()->mergeKinds, c.merge);
        EXPECT_EQ(m_providers.back()->defaultKinds, c.defaults);
        EXPECT_EQ(r.guide, c.guide);
    }

    // Every store of one export gets the same lists; none carries over from the store before.
    auto second = MakeStore(L"B", "/in/B.olm", {MakeItems(1)});
    std::vector<IAssetFolderPtr> folders = FoldersOf(store);
    for (const auto& f : FoldersOf(second)) folders.push_back(f);
    m_providers.clear();
    // Two stores in one run: had the lists been added to instead of built anew, the second
    // provider would see 3, 4, 5, 3, 4, 5.
    const ExportResult both = command.Run(Request({store, second}, folders, OutputFormatIndex::AppleMail), m_fixturePresenter);
    EXPECT_EQ(both.outcome, ExportStatus::Success);
    ASSERT_EQ(m_providers.size(), 2u);
    for (const auto& provider : m_providers) {
        EXPECT_EQ(provider->formatCode, 1);
        EXPECT_EQ(provider->mergeKinds, (std::vector<int>{3, 4, 5}));
        EXPECT_EQ(provider->defaultKinds, (std::vector<int>{3, 4}));
    }
}

TEST_F(ExportCommandTest, ErrorsThatEndTheExportGiveOutcomeTwoWithTheirText) {
    auto store = MakeStore(L"A", "/in/A.olm", {MakeItems(2)});

    // The destination is a file: "Converted Data" cannot be made inside it.
    WriteFileBytes(m_dir / "file", "x");
    ExportRequest request = Request({store}, FoldersOf(store));
    // An ordinary file stands where the destination folder should be, so not even the first folder
    // of the output can be made.
    request.destination = (m_dir / "file").string();
    ExportCommand command = MakeCommand();
    ExportResult r = command.Run(request, m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(r.briefReport),
              "The folder \"" + (m_dir / "file").string() +
                  "\" could not be created: a file is in the way where a folder should be.");
    EXPECT_EQ(r.exportPath, "") << "no path is handed out for output that was never made";
    EXPECT_EQ(r.reportPath, "");
    // The output folder is made before the factory is called, so a failure there leaves no
    // provider to close.
    EXPECT_TRUE(m_providers.empty());

    // Without a factory the package format gets the package provider, the others the
    // general one.
    EXPECT_NE(std::dynamic_pointer_cast<OutputMSEStoreProvider>(ExportCommand::MakeDefaultProvider(
                  (m_dir / "p").string(), StoreType::EntourageArchive, {}, {})),
              nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<OutputMSEStoreProvider>(
                  ExportCommand::MakeDefaultProvider((m_dir / "p").string(), StoreType::Eml, {}, {})),
              nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "p"));  // providers create nothing until the first item
}

// Folders that the system refuses to make, even for root: the message names the
// folder and gives the reason that the system's answer means, with no opening that
// speaks of an exception. /proc answers "no such file or directory" for a new folder
// beside the ones it has; /sys answers "operation not permitted".
TEST_F(ExportCommandTest, FoldersTheSystemRefusesAreNamedWithTheReasonItGave) {
    auto store = MakeStore(L"A", "/in/A.olm", {MakeItems(1)});
    // The process id makes the name one that /proc does not already hold. The path is two levels
    // deep, so that its parent is missing too.
    const std::string deeper = "/proc/menvara-" + std::to_string(::getpid()) + "/sub";
    struct Case {
        std::string destination;
        std::string probe;  // a folder made directly to see what the system answers
        int error;
        std::string message;
    };
    // The message names the first folder that could not be had. For "/proc", which exists, that is
    // "Converted Data" inside it; for the deeper path it is the destination itself, with "/proc"
    // named as the nearest folder that does exist.
    const Case cases[] = {
        {"/proc", "/proc/Converted Data", ENOENT,
         "The folder \"/proc/Converted Data\" could not be created: the system refused to make it in \"/proc\" "
         "(no such file or directory)."},
        {deeper, fs::path(deeper).parent_path().string(), ENOENT,
         "The folder \"" + deeper +
             "\" could not be created: the system refused to make it in \"/proc\" (no such file or directory)."},
        {"/sys", "/sys/Converted Data", EPERM,
         "The folder \"/sys/Converted Data\" could not be created: the system does not permit making folders in "
         "\"/sys\" (operation not permitted)."},
        {(m_dir / "file" / "inside").string(), (m_dir / "file" / "x").string(), ENOTDIR,
         "The folder \"" + (m_dir / "file" / "inside").string() +
             "\" could not be created: a file is in the way where a folder should be."},
    };
    // The table above holds only paths, so the file can be written after it, but it must exist
    // before the loop for the last row to meet ENOTDIR.
    WriteFileBytes(m_dir / "file", "x");
    ExportCommand command = MakeCommand();
    for (const Case& c : cases) {
        errno = 0;
        // The probe asks the system directly, before the command is involved. If the folder can be
        // made after all, it is removed again and the row fails, since its message could not be
        // expected.
        if (::mkdir(c.probe.c_str(), 0700) == 0) {
            ::rmdir(c.probe.c_str());
            ADD_FAILURE() << "the system made " << c.probe;
            continue;
        }
        // Systems may answer differently, in a container for example. Such a row is passed over
        // with a note and the others still run, because the expected text holds only for the
        // listed error.
        if (errno != c.error) {
            std::printf("[ SKIPPED ] %s answers %s here\n", c.probe.c_str(), std::strerror(errno));
            continue;
        }
        ExportRequest request = Request({store}, FoldersOf(store));
        request.destination = c.destination;
        const ExportResult r = command.Run(request, m_fixturePresenter);
        EXPECT_EQ(r.outcome, ExportStatus::Errors);
        EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(r.briefReport), c.message);
        EXPECT_EQ(r.exportPath, "");
        EXPECT_EQ(r.reportPath, "");
    }
    EXPECT_TRUE(m_providers.empty());
}

// An error that escapes the run while its provider holds open output stores
// closes them before the export ends; later stores are not exported.
TEST_F(ExportCommandTest, AnErrorInTheRunClosesTheOutputStoresOpenedSoFar) {
    // Three folders in order: a healthy one whose two items are written, one that throws, and one
    // in a later store that must not be reached.
    auto store = MakeStore(L"A", "/in/A.olm", {MakeItems(2)});
    auto healthy = FoldersOf(store)[0];
    auto broken = std::make_shared<BrokenPathFolder>(L"Broken", store, store->Root(), FolderType::Mail);
    // The special folder type cannot come from MakeStore, so it is built by hand with the same
    // store and root and attached here.
    ASSERT_TRUE(store->Root()->AddChildFolder(broken));
    broken->SetItems(MakeItems(1));
    auto later = MakeStore(L"B", "/in/B.olm", {MakeItems(1)});

    std::vector<IAssetFolderPtr> folders = {healthy, broken, FoldersOf(later)[0]};
    // Switched on only after the store and the request are complete, so that nothing in the
    // preparation trips over it.
    broken->broken = true;
    ExportCommand command = MakeCommand();
    const ExportResult r = command.Run(Request({store, later}, folders), m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(r.briefReport),
              "Exception occurred during export - folder path unreadable");
    // Only the first store got a provider; the error ended the export before the second.
    ASSERT_EQ(m_providers.size(), 1u);
    EXPECT_EQ(m_providers[0]->closeCalls, 1);
    ASSERT_TRUE(m_providers[0]->store);
    // The command's close call must have reached the real output store, which the count of calls
    // alone would not show.
    EXPECT_FALSE(m_providers[0]->store->IsOpen());
    EXPECT_EQ(m_providers[0]->WrittenCount(), 2u);
    // The report says why the export ended and ends with its one outcome.
    const std::string report = ReadText(r.reportPath);
    const std::string ending = "\r\nException occurred during export - folder path unreadable\r\n" +
                               std::string(70, '-') +
                               "\r\nOperation failed. Please look for ERROR in export log emitted above.\r\n\r\n";
    // Without this check a shorter report would make the unsigned subtraction below wrap to a huge
    // position, and substr would throw instead of giving a readable failure.
    ASSERT_GE(report.size(), ending.size()) << report;
    EXPECT_EQ(report.substr(report.size() - ending.size()), ending) << report;
    // find gives the first outcome line in the report. It has to sit at the place the expected
    // ending has it, so an earlier second outcome, such as one written before the error, would
    // fail here.
    EXPECT_EQ(report.find("\r\nOperation "), report.size() - ending.size() + ending.find("\r\nOperation ")) << report;
}

// A chosen folder whose store is gone, and a missing presenter, are reported as
// failures instead of crashing the export.
TEST_F(ExportCommandTest, FoldersOfClosedStoresAndAMissingPresenterAreFailures) {
    auto store = MakeStore(L"A", "/in/A.olm", {MakeItems(2)});
    IAssetFolderPtr orphan;
    {
        // The only owning pointer to this store ends with the block. The folder survives through
        // orphan but does not keep its store alive, which the assertion below confirms before the
        // test relies on it.
        auto gone = MakeStore(L"Gone", "/in/Gone.olm", {MakeItems(1)});
        orphan = FoldersOf(gone)[0];
    }
    ASSERT_FALSE(orphan->GetStore());
    ExportCommand command = MakeCommand();
    // The orphan comes first, to show that the failure does not stop the healthy folder after it:
    // its two items are still processed.
    ExportResult r = command.Run(Request({store}, {orphan, FoldersOf(store)[0]}), m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(r.processed, 2);
    EXPECT_NE(r.briefReport.find(L"ERROR : The store of folder /Folder 1/ is no longer open"), std::wstring::npos);

    // The result variable is reused, but no state is needed from the run before; the same command
    // is simply called without a presenter.
    r = command.Run(Request({store}, FoldersOf(store)), nullptr);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(r.briefReport),
              "Exception occurred during export - no progress presenter was given");

    // An empty destination is refused rather than taken as the working folder.
    ExportRequest nowhere = Request({store}, FoldersOf(store));
    nowhere.destination.clear();
    // The first run of this test has already added providers, so the check is that the number
    // stays the same, not that it is zero.
    const size_t providersBefore = m_providers.size();
    r = command.Run(nowhere, m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(DrovaneStringUtilities::WStringToUTF8(r.briefReport),
              "Exception occurred during export - no destination folder was chosen");
    EXPECT_TRUE(r.exportPath.empty());
    EXPECT_EQ(m_providers.size(), providersBefore);
}

// Stores with no folder to choose are exported all the same: each is named in
// store order with what its opening found, which fails the export, and nothing is
// made for it. A store of them whose folders are chosen after all says it once.
TEST_F(ExportCommandTest, StoresWithoutFoldersAreNamedWithWhatTheirOpeningFound) {
    // Four cases: Damaged lost items on opening, Clean has nothing to report, Full is incomplete
    // but has a folder that is exported, and Unlisted is incomplete and missing from the request's
    // list of stores.
    auto damaged = MakeStore(L"Damaged", "/in/Damaged.olm", {});
    damaged->openProblems = {L"The entry Local/Address Book/Contacts.xml was not read."};
    damaged->openLostItems = 2;
    auto clean = MakeStore(L"Clean", "/in/Clean.olm", {});
    auto full = MakeStore(L"Full", "/in/Full.olm", {MakeItems(3)});
    full->openIncompleteness = L"The archive is incomplete: it ends at byte 99.";
    auto unlisted = MakeStore(L"Unlisted", "/in/Unlisted.olm", {});
    unlisted->openIncompleteness = L"The archive is incomplete: it ends at byte 7.";

    ExportRequest request = Request({clean, damaged, full}, FoldersOf(full));
    // Given in a different order from the stores on purpose. The expected order is that of the
    // request's stores, Clean, Damaged, Full, with Unlisted after them. Full is in both lists and
    // must still be reported once.
    request.storesWithoutFolders = {unlisted, full, damaged, clean};
    ExportCommand command = MakeCommand();
    const ExportResult r = command.Run(request, m_fixturePresenter);

    EXPECT_EQ(r.outcome, ExportStatus::Errors);
    EXPECT_EQ(r.processed, 3);
    // Both failures are the two lost items of Damaged. The incomplete archives add error lines but
    // no items to the count.
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(r.folderTotal, 1);
    // Only the store with a chosen folder has an output.
    ASSERT_EQ(m_providers.size(), 1u);
    EXPECT_EQ(m_providers[0]->storeFolder, (fs::path(r.exportPath) / "Full").string());
    EXPECT_EQ(m_providers[0]->WrittenCount(), 3u);
    EXPECT_FALSE(fs::exists(fs::path(r.exportPath) / "Damaged"));
    // Full is announced to the presenter twice in a row, while the report below names it only
    // once.
    EXPECT_EQ(m_fixturePresenter->filePaths,
              (std::vector<std::wstring>{L"/in/Clean.olm", L"/in/Damaged.olm", L"/in/Full.olm", L"/in/Full.olm",
                                         L"/in/Unlisted.olm"}));

    const std::string report = ReadText(r.reportPath);
    const std::string brief = DrovaneStringUtilities::WStringToUTF8(r.briefReport);
    // Counts occurrences and not mere presence, so that a line written twice is noticed.
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Starting from 0 works for the first name too, because the byte order mark puts its line at
    // position 3. A missing line would give npos, which is also greater, but the count above has
    // already failed then.
    size_t previous = 0;
    for (const char* name : {"Clean", "Damaged", "Full", "Unlisted"}) {
        const std::string line = std::string("Processing Content From: /in/") + name + ".olm\r\n";
        EXPECT_EQ(count(report, line), 1u) << report;
        EXPECT_GT(report.find(line), previous) << report;
        previous = report.find(line);
    }
    EXPECT_EQ(count(report, "ERROR : The entry Local/Address Book/Contacts.xml was not read.\r\n"), 1u) << report;
    EXPECT_EQ(count(brief, "ERROR : 1 damaged part(s) of this source were found"), 1u) << brief;
    EXPECT_EQ(count(brief, "ERROR : The archive is incomplete: it ends at byte 99.\r\n"), 1u) << brief;
    EXPECT_EQ(count(brief, "ERROR : The archive is incomplete: it ends at byte 7.\r\n"), 1u) << brief;
    // The four are the unread entry, the summary of damaged parts and the two incomplete archives.
    // Any further error line, such as a repeat for Full, would make it five.
    EXPECT_EQ(count(report, "ERROR : "), 4u) << report;
    EXPECT_NE(brief.find("Total number of items failed:2 "), std::string::npos) << brief;
    EXPECT_NE(brief.find("Operation failed."), std::string::npos) << brief;

    // A store without folders whose opening found nothing is named and changes nothing.
    m_providers.clear();
    // The request has neither stores nor folders; the clean store comes in only through the other
    // list. The report is compared as a whole, so any additional line would show.
    ExportRequest onlyClean = Request({}, {});
    onlyClean.storesWithoutFolders = {clean};
    const ExportResult c = command.Run(onlyClean, m_fixturePresenter);
    EXPECT_EQ(c.outcome, ExportStatus::Success);
    EXPECT_EQ(ReadText(c.reportPath), "\xEF\xBB\xBF" "Processing Content From: /in/Clean.olm\r\n" +
                                          std::string(70, '-') + "\r\nOperation completed successfully.\r\n\r\n");
    EXPECT_TRUE(m_providers.empty());
}

// An empty request is no error: the output folder and the report are still made, and the report
// holds just the byte order mark, the rule of 70 dashes and the outcome.
TEST_F(ExportCommandTest, NothingChosenEndsSuccessfullyWithOnlyTheSummary) {
    ExportCommand command = MakeCommand();
    const ExportResult r = command.Run(Request({}, {}), m_fixturePresenter);
    EXPECT_EQ(r.outcome, ExportStatus::Success);
    EXPECT_TRUE(fs::is_directory(r.exportPath));
    EXPECT_EQ(ReadText(r.reportPath),
              "\xEF\xBB\xBF" + std::string(70, '-') + "\r\nOperation completed successfully.\r\n\r\n");
    EXPECT_TRUE(m_providers.empty());
}

}  // namespace
