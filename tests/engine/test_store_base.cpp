// The store base: open/close life cycle, folder retrieval, mapping of source folders
// onto an output store, item totals and storage locations.
#include "engine/AssetStoreBase.h"

#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;

namespace {

// Keeps the order in which AllFolders lists the tree. The mapping test relies on it giving a
// parent before its children.
std::vector<std::wstring> FullPaths(ScriptedOutputStore& store) {
    std::vector<std::wstring> paths;
    for (const auto& f : store.AllFolders()) paths.push_back(f->GetFullPath());
    return paths;
}

}  // namespace

TEST(StoreBase, OpenAndCloseLifeCycle) {
    auto store = ScriptedSourceStore::Create(L"Src", "/src/a.olm");
    auto presenter = std::make_shared<RecordingPresenter>();
    // Created before the first open, so its counts cover everything the store posts in this test.
    NotificationRecorder recorder;

    EXPECT_FALSE(store->IsOpen());
    // One presenter serves as both the progress and the cancel object. Its recorded paths show
    // that the store's file was announced once.
    EXPECT_EQ(store->OpenStore(presenter, presenter, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(presenter->filePaths, std::vector<std::wstring>{L"/src/a.olm"});
    EXPECT_EQ(store->Open(), OpenStatus::Ok);  // already open: nothing happens
    // Still one after the second Open, which returned Ok without posting again.
    EXPECT_EQ(recorder.Count(AssetStoreOpenNotification::TypeId()), 1u);
    EXPECT_FALSE(store->IsCancelled());  // the open's cancel object is forgotten afterwards

    // Held weakly so the test does not keep the tree alive itself; if the link has expired after
    // the close, the store has really let go of its folders.
    std::weak_ptr<IAssetFolderMutable> root = store->GetRootFolderMutable();
    EXPECT_EQ(store->CloseStore(nullptr, nullptr), 0);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(store->GetRootFolder(FolderType::StoreRoot), nullptr);
    EXPECT_TRUE(root.expired());
    // Closing a closed store succeeds and posts nothing, which is why one close notification is
    // expected after two calls.
    EXPECT_EQ(store->CloseStore(nullptr, nullptr), 0);
    auto closes = recorder.Of<AssetStoreCloseNotification>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]->GetSender(), store);
    // Reopening builds a new tree.
    EXPECT_EQ(store->Open(), OpenStatus::Ok);
    EXPECT_NE(store->GetRootFolder(FolderType::StoreRoot), nullptr);
}

TEST(StoreBase, CancelledOrFailedOpenLeavesTheStoreClosed) {
    auto store = ScriptedSourceStore::Create();
    auto presenter = std::make_shared<RecordingPresenter>();
    // Cancelled before the open begins, so the store has to notice it during the open and drop
    // whatever tree it had started.
    presenter->Cancel();
    NotificationRecorder recorder;
    EXPECT_EQ(store->OpenStore(presenter, presenter, nullptr, false, false, nullptr, nullptr), OpenStatus::Cancelled);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(store->GetRootFolderMutable(), nullptr);

    auto failing = ScriptedSourceStore::Create();
    // A status other than Ok from the build step is passed on to the caller and leaves the open
    // flag unset.
    failing->buildStatus = OpenStatus::Failed;
    EXPECT_EQ(failing->Open(), OpenStatus::Failed);
    EXPECT_FALSE(failing->IsOpen());
    // The recorder has watched both stores, so this one check covers the cancelled and the failed
    // open.
    EXPECT_EQ(recorder.Count(AssetStoreOpenNotification::TypeId()), 0u);
}

TEST(StoreBase, BaseOpenKeepsTheCancelObjectUntilTheOpenEnds) {
    auto store = ScriptedSourceStore::Create();
    auto cancel = std::make_shared<RecordingPresenter>();
    // The qualified call bypasses the derived store's override, which would forget the cancel
    // object on return. That leaves the base's state visible right after its own step.
    EXPECT_EQ(store->AssetStoreBase::OpenStore(nullptr, cancel, nullptr, false, false, nullptr, nullptr),
              OpenStatus::Ok);
    EXPECT_FALSE(store->IsOpen());  // the base never sets the open flag
    EXPECT_FALSE(store->IsCancelled());
    cancel->Cancel();
    // The cancel came after the base call had returned, so the store must be asking the object
    // itself and not a value saved earlier.
    EXPECT_TRUE(store->IsCancelled());
    cancel.reset();  // only a weak link is kept
    EXPECT_FALSE(store->IsCancelled());
}

// Stores whose folder-state database is missing, unreadable or too old do not open.
TEST(StoreBase, DatabaseStatesDecideWhetherTheStoreOpens) {
    auto dir = MakeTempDir();
    struct Case {
        const char* name;
        std::string databasePath;
        const char* setupSql;  // written into the file first, when not null
        OpenStatus expected;
    };
    // The two versioned files differ by one, 201020 against 201019, and so pin the lowest accepted
    // version. A file with tables but no version table is refused, while a brand new file is
    // accepted.
    const Case cases[] = {
        {"memory", "", nullptr, OpenStatus::Ok},
        {"newFile", (dir / "new.db").string(), nullptr, OpenStatus::Ok},
        {"current", (dir / "cur.db").string(),
         "CREATE TABLE DBSchemaInfo (KEY TEXT PRIMARY KEY, VALUE TEXT);"
         "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','201020');",
         OpenStatus::Ok},
        {"oneBelow", (dir / "old.db").string(),
         "CREATE TABLE DBSchemaInfo (KEY TEXT PRIMARY KEY, VALUE TEXT);"
         "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','201019');",
         OpenStatus::Failed},
        {"noVersionTable", (dir / "bare.db").string(), "CREATE TABLE x (y INTEGER);", OpenStatus::Failed},
        {"unopenable", (dir / "missing-dir" / "x.db").string(), nullptr, OpenStatus::Failed},
    };
    for (const auto& c : cases) {
        // The file is prepared through a separate connection and closed again before the store
        // looks at it.
        if (c.setupSql) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(c.databasePath.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, c.setupSql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        auto store = ScriptedSourceStore::Create(L"S", "/s", c.databasePath);
        // Asked before Open, and true for each database that will be refused, including the one
        // whose directory does not exist.
        EXPECT_EQ(store->IsUpgradeNeeded(), c.expected != OpenStatus::Ok) << c.name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(store->Open(), c.expected) << c.name;
        // The upgrade line is below the fixed diagnostic level.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(store->IsOpen(), c.expected == OpenStatus::Ok) << c.name;
        if (c.expected == OpenStatus::Ok) {
            std::vector<std::string> rows;
            // A successful open must also have set up the folder-state table in the database,
            // whether the file was new or already there.
            EXPECT_TRUE(QueryFirstColumn(store->GetDatabase(),
                                         "SELECT name FROM sqlite_master WHERE name='AssetStoreBase.FolderStateV1'",
                                         rows));
            EXPECT_EQ(rows.size(), 1u) << c.name;
        }
    }
    // An old database can be brought to the current version explicitly.
    auto old = ScriptedSourceStore::Create(L"S", "/s", (dir / "old.db").string());
    EXPECT_EQ(old->WriteDBSchemaVersion(), 0);
    EXPECT_EQ(old->Open(), OpenStatus::Ok);
    std::filesystem::remove_all(dir);
}

TEST(StoreBase, RetrieveFoldersByIdAndPath) {
    auto store = ScriptedSourceStore::Create();
    auto inbox = store->AddFolder(nullptr, L"Inbox");
    auto year = store->AddFolder(inbox, L"2019");
    // A folder's id here is its full path with each slash written as %2F, so "/Inbox/2019/"
    // becomes "%2FInbox%2F2019%2F" and the root's "/" becomes "%2F".
    EXPECT_EQ(store->RetrieveFolder("%2FInbox%2F2019%2F"), year);
    EXPECT_EQ(store->RetrieveFolder("%2F"), store->Root());
    EXPECT_EQ(store->RetrieveFolder("%2Fnothing%2F"), nullptr);
    // A path with no names stops where the walk starts, at the root. A name that is missing at the
    // first or the last level ends the walk with null.
    EXPECT_EQ(store->RetrieveFolderByPath({}), store->Root());
    EXPECT_EQ(store->RetrieveFolderByPath({L"Inbox", L"2019"}), year);
    EXPECT_EQ(store->RetrieveFolderByPath({L"Inbox", L"2020"}), nullptr);
    EXPECT_EQ(store->RetrieveFolderByPath({L"Nope", L"2019"}), nullptr);

    auto made = store->CreateAssetFolderUnder("%2FInbox%2F", L"2019", FolderType::Mail, year->GetFolderId());
    EXPECT_EQ(made, year);  // the base creation answers the existing child of that id
    // An unknown parent id gives null; the missing parent is not created on the way.
    EXPECT_EQ(store->CreateAssetFolderUnder("%2FMissing%2F", L"x", FolderType::Mail, "x"), nullptr);

    // Takes away the starting point of the search. The lookup then logs an error and answers null
    // instead of following an empty pointer.
    store->SetRootFolder(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(store->RetrieveFolder("%2F"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: RetrieveFolderMutableLocal got a null folder to look\n"),
              std::string::npos);
}

TEST(StoreBase, DefaultFolderAndReservedOperationsOfTheBase) {
    auto store = ScriptedSourceStore::Create();
    // Caught by hand instead of with EXPECT_THROW because the message text is compared as well.
    // FAIL catches the case where nothing is thrown.
    try {
        store->GetDefaultFolder(AssetType::Email);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "IAssetFolderMutable::GetDefaultFolderMutable : Not implemented.");
    }
    try {
        store->StoreReservedF();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Need to implement in derived class.");
    }
    // Qualified to ask the base itself, since the scripted stores may answer differently.
    EXPECT_FALSE(store->AssetStoreBase::UsesFolderIds());
    // Source and output stores share one sender type id, so it identifies the store interface and
    // not the concrete class.
    EXPECT_EQ(store->GetSenderTypeId(), ScriptedOutputStore::Create()->GetSenderTypeId());
}

TEST(StoreBase, StoreWithoutSharedOwnerCannotPostNotifications) {
    // Lives on the stack, so no shared_ptr owns it. Posting needs a shared pointer to the store as
    // sender, and asking for one without an owner throws std::bad_weak_ptr.
    struct Loose : AssetStoreBase {
        Loose() : AssetStoreBase("/p", L"n", 7, "") {}
        bool SupportsFolderType(int) const override { return true; }
    } loose;
    EXPECT_THROW(loose.PostOpenNotification(), std::bad_weak_ptr);
}

TEST(StoreBase, SetStorageLocations) {
    auto store = ScriptedOutputStore::Create(L"Out", "/old");
    EXPECT_EQ(store->SetStorageLocations({}), 2);
    // A location of the bare base type carries no storage path, so it is refused with the same
    // code as an empty list.
    EXPECT_EQ(store->SetStorageLocations({std::make_shared<ILocationBase>()}), 2);
    // The first location wins and the rest are ignored, still with a result of 0.
    EXPECT_EQ(store->SetStorageLocations({std::make_shared<StorageLocation>("/new"),
                                          std::make_shared<StorageLocation>("/ignored")}),
              0);
    EXPECT_EQ(store->GetPath(), "/new");
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    // The path can be changed only while the store is closed. Once open, the call returns 2 and
    // the earlier path stays.
    EXPECT_EQ(store->SetStorageLocations({std::make_shared<StorageLocation>("/later")}), 2);
    EXPECT_EQ(store->GetPath(), "/new");
}

TEST(StoreBase, TotalItemCount) {
    auto store = ScriptedSourceStore::Create();
    auto mail = store->AddFolder(nullptr, L"Mail", FolderType::Mail, MakeItems(3));
    store->AddFolder(mail, L"Sub", FolderType::Mail, MakeItems(2));
    store->AddFolder(nullptr, L"Contacts", FolderType::Contacts, MakeItems(4, AssetType::Contact));
    auto uncounted = store->AddFolder(nullptr, L"Uncounted", FolderType::Mail);
    // An item count of -1 means not counted and must be left out of the sum. Added as a number, it
    // would turn the total of 9 into 8 and the mail total of 5 into 4.
    uncounted->SetItemCountForTest(-1);

    EXPECT_EQ(store->GetTotalItemCount(AssetType::Any), 0);  // closed
    ASSERT_EQ(store->Open(), OpenStatus::Ok);
    // Mail is 3 in the parent plus 2 in its subfolder, which shows that the walk goes below the
    // top level. Contacts add 4, giving 9 for Any.
    const std::pair<int, int64_t> cases[] = {
        {AssetType::Any, 9}, {AssetType::Email, 5}, {AssetType::Contact, 4}, {AssetType::CalendarEvent, 0}};
    for (const auto& [kind, total] : cases) EXPECT_EQ(store->GetTotalItemCount(kind), total) << kind;

    // While another thread holds the store mutex, the last total is answered at once.
    EXPECT_EQ(store->GetTotalItemCount(AssetType::Any), 9);
    // Raises the true total to 19 before the mutex is taken, so an answer of 9 can only be the
    // remembered one.
    store->AddFolder(nullptr, L"More", FolderType::Mail, MakeItems(10));
    std::promise<void> locked, release;
    std::thread holder([&] {
        // The mutex is recursive, so it has to be held by another thread; this thread could lock
        // it twice and would never meet the busy case.
        std::lock_guard<std::recursive_mutex> lock(store->StoreMutexForTest());
        locked.set_value();
        release.get_future().wait();
    });
    // Waits until the holder really has the mutex. Without this step the count could run first and
    // return 19.
    locked.get_future().wait();
    EXPECT_EQ(store->GetTotalItemCount(AssetType::Any), 9);
    // The holder must let go and finish before the next count, which then takes the mutex and
    // computes 9 + 10.
    release.set_value();
    holder.join();
    EXPECT_EQ(store->GetTotalItemCount(AssetType::Any), 19);
    store->CloseStore(nullptr, nullptr);
    EXPECT_EQ(store->GetTotalItemCount(AssetType::Any), 0);
}

// ---- Mapping source folders onto an output store ----------------------------------------

class MapFolderTest : public testing::Test {
protected:
    // Both stores are opened and the source gets the chain /A/B/C/, while the output starts with
    // nothing but its root. The mapping tests work from this state.
    void SetUp() override {
        ASSERT_EQ(source->Open(), OpenStatus::Ok);
        ASSERT_EQ(output->Open(), OpenStatus::Ok);
        a = source->AddFolder(nullptr, L"A", FolderType::Ordinary);
        b = source->AddFolder(a, L"B", FolderType::Ordinary);
        c = source->AddFolder(b, L"C", FolderType::Mail);
    }
    ScriptedSourceStorePtr source = ScriptedSourceStore::Create(L"Archive");
    ScriptedOutputStorePtr output = ScriptedOutputStore::Create(L"Out", "/out");
    ScriptedSourceFolderPtr a, b, c;
};

TEST_F(MapFolderTest, SourceRootMapsToOutputRootAndCreatesNothing) {
    // The root maps to the root itself, with no extra level named after the source store.
    EXPECT_EQ(output->MapAssetFolder(source->Root(), true), output->Root());
    EXPECT_EQ(output->Root()->GetChildFolderCount(), 0u);
}

TEST_F(MapFolderTest, MissingLevelsAreCreatedWhenAsked) {
    // Without permission to create, a missing level makes the whole mapping null and leaves the
    // output untouched.
    EXPECT_EQ(output->MapAssetFolder(c, false), nullptr);
    EXPECT_EQ(output->Root()->GetChildFolderCount(), 0u);

    NotificationRecorder recorder;
    auto mapped = output->MapAssetFolder(c, true);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->GetFullPath(), L"/A/B/C/");
    EXPECT_EQ(mapped->GetFolderType(), FolderType::Mail);
    EXPECT_EQ(FullPaths(*output), (std::vector<std::wstring>{L"/", L"/A/", L"/A/B/", L"/A/B/C/"}));
    // One notification for each of the levels A, B and C; the output root existed already.
    EXPECT_EQ(recorder.Count(AssetFolderCreateNotification::TypeId()), 3u);
    // Mapping again finds the same folders.
    EXPECT_EQ(output->MapAssetFolder(c, false), mapped);
    // B was created on the way to C, so mapping it alone must find C's parent. The tree stays at
    // four folders, counting the root.
    EXPECT_EQ(output->MapAssetFolder(b, true), mapped->GetParentFolder());
    EXPECT_EQ(output->AllFolders().size(), 4u);
}

TEST_F(MapFolderTest, RelativeMappingConsumesTheBaseFolder) {
    auto base = output->Root()->CreateAssetFolder(L"Base", FolderType::Ordinary, "");
    ASSERT_NE(base, nullptr);
    // The call takes the base pointer by reference and empties it, so a second reference is kept
    // for the later call.
    auto keep = base;
    auto mapped = output->MapAssetFolderRelative(b, base, true);
    EXPECT_EQ(base, nullptr);
    ASSERT_NE(mapped, nullptr);
    // The source chain is rebuilt below the base folder, not below the output root.
    EXPECT_EQ(mapped->GetFullPath(), L"/Base/A/B/");
    std::shared_ptr<IAssetFolderMutable> empty;
    EXPECT_EQ(output->MapAssetFolderRelative(nullptr, keep, true), nullptr);
}

TEST_F(MapFolderTest, StoreRootTypeFolderInTheChainIsNamedAfterItsStore) {
    // A folder that was built without a live parent keeps type 9 when attached later.
    auto account = std::make_shared<ScriptedSourceFolder>(L"ignored", source, nullptr, FolderType::StoreRoot);
    ASSERT_TRUE(source->Root()->AddChildFolder(account));
    auto inner = source->AddFolder(account, L"Inner");
    auto mapped = output->MapAssetFolder(inner, true);
    ASSERT_NE(mapped, nullptr);
    // The level takes the source store's name "Archive", not the folder's own name "ignored".
    EXPECT_EQ(mapped->GetFullPath(), L"/Archive/Inner/");
}

TEST_F(MapFolderTest, StoresUsingFolderIdsMatchByIdNotName) {
    output->usesFolderIds = true;
    auto made = output->Root()->CreateAssetFolder(L"A", FolderType::Ordinary, "");
    ASSERT_NE(made, nullptr);
    // Same name and same path, so the same id: found, not created again.
    EXPECT_EQ(output->MapAssetFolder(a, false), made);
    // The name and path still match the folder made above, but the id no longer does. A lookup by
    // name would find it; with ids in use the answer is null.
    a->fixedId = "account-1";
    EXPECT_EQ(output->MapAssetFolder(a, false), nullptr);
}

TEST_F(MapFolderTest, RefusedCreationFallsBackToTheDefaultFolder) {
    // Refusing at the root blocks the first missing level, so the mapping has to continue inside
    // the default folder, giving /Default 1/A/.
    output->Root()->refuseCreate = true;
    testing::internal::CaptureStderr();
    auto mapped = output->MapAssetFolder(a, true);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->GetFullPath(), L"/Default 1/A/");
    EXPECT_NE(err.find("ERROR: CreateAssetFolder failed - creating the folder in defaultfolder instead\n"),
              std::string::npos);

    // With the fallback gone too, the failure at A ends the mapping of the whole chain down to C,
    // and a second, different error is logged.
    output->noDefaultFolders = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(output->MapAssetFolder(c, true), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: CreateAssetFolder failed - unable to get default folder\n"), std::string::npos);
}

TEST_F(MapFolderTest, SourceFolderCutOffFromItsRootStillMaps) {
    // Never attached to the source's root, so walking up from the child ends here. The failure to
    // reach the root is logged, and the levels found so far are still mapped; this one has the
    // store root type and so becomes "Archive".
    auto loose = std::make_shared<ScriptedSourceFolder>(L"Loose", source, nullptr, FolderType::StoreRoot);
    auto child = std::make_shared<ScriptedSourceFolder>(L"Child", source, loose, FolderType::Mail);
    ASSERT_TRUE(loose->AddChildFolder(child));
    testing::internal::CaptureStderr();
    auto mapped = output->MapAssetFolder(child, true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: Failed to traverse to root in MapAssetFolderRelative\n"), std::string::npos);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->GetFullPath(), L"/Archive/Child/");

    // A folder whose store is gone.
    auto orphanStore = ScriptedSourceStore::Create(L"Gone");
    auto orphan = orphanStore->AddFolder(nullptr, L"Orphan");
    // The folder outlives its store through the local pointer, so mapping must cope with a store
    // link that leads nowhere and use the folder's own name.
    orphanStore.reset();
    testing::internal::CaptureStderr();
    mapped = output->MapAssetFolder(orphan, true);
    // Ends the capture and discards the text, because this case checks the resulting path and not
    // what was logged.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->GetFullPath(), L"/Orphan/");
}
