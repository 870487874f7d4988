// The folder-state database: opening, the schema-version row and its reading.
#include "engine/FolderStateDatabase.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace DrovaneMIMEEngineCommon;

namespace {

// Lets unique_ptr own a SQLite handle. With sqlite3_close_v2, a statement still unfinalised delays
// the release of the connection instead of making the close fail.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// Takes ownership of whatever handle the engine returns. A failed open leaves the handle null, so
// the result is then empty and callers have to test it before use.
DbPtr Open(const std::string& path, int* status = nullptr) {
    sqlite3* db = nullptr;
    int rc = OpenFolderStateDatabase(path, &db);
    if (status) *status = rc;
    return DbPtr(db);
}

// Writes a database file by hand, as an older or foreign program would have left it.
void MakeDatabaseFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failing ASSERT leaves this helper only, not the test that called it. Passing file.c_str()
    // to sqlite3_open needs a platform whose native path characters are char.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before returning, so the test opens the finished file through a connection of its
    // own.
    sqlite3_close(db);
}

}  // namespace

TEST(FolderStateDatabase, InMemoryDatabaseIsNewAndCarriesTheCurrentVersion) {
    // Starts at a value other than the expected 0, so the check proves that the status was
    // written.
    int rc = -1;
    DbPtr db = Open(":memory:", &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(db);
    EXPECT_EQ(ReadDBSchemaVersion(db.get()), kFolderStateSchemaVersion);
}

TEST(FolderStateDatabase, NewFileGetsVersionRowAndReopeningKeepsIt) {
    auto dir = menvara::test::MakeTempDir();
    auto file = dir / "state.db";
    {
        // The inner block closes this connection before the file is opened again, so the second
        // read must come from what was stored on disk.
        DbPtr db = Open(file.string());
        ASSERT_TRUE(db);
        EXPECT_EQ(ReadDBSchemaVersion(db.get()), kFolderStateSchemaVersion);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    DbPtr again = Open(file.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadDBSchemaVersion(again.get()), kFolderStateSchemaVersion);
    std::filesystem::remove_all(dir);
}

TEST(FolderStateDatabase, UnopenablePathAnswers2AndLeavesNoHandle) {
    // A non-null dummy that is not dereferenced. It shows that a failed open overwrites the output
    // with null; a caller that closes whatever it received would otherwise act on a stale pointer.
    sqlite3* db = reinterpret_cast<sqlite3*>(0x1);
    EXPECT_EQ(OpenFolderStateDatabase("/nonexistent-dir-for-menvara/x/state.db", &db), 2);
    EXPECT_EQ(db, nullptr);
}

TEST(FolderStateDatabase, NullHandleIsNeverHandedToSQLite) {
    // Without a handle the version reads as 0, the same answer as for a database that has no
    // version row, and the other helpers report false.
    EXPECT_EQ(ReadDBSchemaVersion(nullptr), 0);
    EXPECT_FALSE(ExecFolderStateSQL(nullptr, "SELECT 1"));
    std::vector<std::string> rows;
    EXPECT_FALSE(QueryFirstColumn(nullptr, "SELECT 1", rows));
    EXPECT_FALSE(WriteFolderStateSchemaVersion(nullptr));
}

// The stored version text, as found in an existing database file, and what it reads as.
struct StoredVersionCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* setupSql;  // run on a fresh file before it is opened
    int expected;
    // Tells apart cases that all read as 0: text that is not a clean number logs the error line,
    // while a NULL value, a missing row or a missing table stays silent.
    bool badCastLine;
};

class StoredVersion : public testing::TestWithParam<StoredVersionCase> {};

TEST_P(StoredVersion, ReadsAsExpected) {
    const auto& c = GetParam();
    auto dir = menvara::test::MakeTempDir();
    auto file = dir / "state.db";
    MakeDatabaseFile(file, c.setupSql);
    DbPtr db = Open(file.string());
    ASSERT_TRUE(db);
    // Capturing starts after Open, so just the output of the version reader is examined.
    testing::internal::CaptureStderr();
    int version = ReadDBSchemaVersion(db.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(version, c.expected);
    // Compares two booleans, so an unexpected error line fails the test just as a missing one
    // does.
    EXPECT_EQ(err.find("ERROR: BadCast: on minorVersion in ReadDBSchemaVersion\n") != std::string::npos,
              c.badCastLine)
        << err;
    std::filesystem::remove_all(dir);
}

// A string literal, so the compiler joins it with the INSERT text written after it. It creates the
// table without a version row, which on its own is the emptyTable case.
#define SCHEMA "CREATE TABLE 'DBSchemaInfo' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);"
// The whole text must be a number apart from blanks around it: ' 201020 ' with a tab reads as
// 201020, but '201020x' gives 0 and an error, not the leading digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredVersion,
    testing::Values(
        StoredVersionCase{"current", SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','201020');",
                          201020, false},
        StoredVersionCase{"oneBelow", SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','201019');",
                          201019, false},
        StoredVersionCase{"blanksAround",
                          SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR',' 201020 \t');", 201020,
                          false},
        StoredVersionCase{"notANumber", SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','abc');", 0,
                          true},
        StoredVersionCase{"trailingGarbage",
                          SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR','201020x');", 0, true},
        StoredVersionCase{"nullValue", SCHEMA "INSERT INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR',NULL);", 0,
                          false},
        StoredVersionCase{"emptyTable", SCHEMA, 0, false},
        // An existing file is not new: no version row is added on opening.
        StoredVersionCase{"noSchemaTable", "CREATE TABLE other (x INTEGER);", 0, false}),
    [](const testing::TestParamInfo<StoredVersionCase>& info) { return std::string(info.param.name); });
#undef SCHEMA

// ---- Saving and comparing a store's folder tree ------------------------------------------

#include "tests/support/ScriptedStore.h"

using namespace menvara::test;

namespace {

// Builds a small tree with three folders that can be saved (root, Inbox and its sub-folder) and
// three whose type keeps them out. That is where the count of 3 rows in the tests below comes
// from.
class FolderStateTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT macros return from the function, which a constructor does not permit, so the
        // set-up is done here and not in the constructor.
        ASSERT_EQ(store->Open(), OpenStatus::Ok);
        inbox = store->AddFolder(nullptr, L"Inbox");
        sub = store->AddFolder(inbox, L"Entwürfe: alt");  // changed by file-name sanitising
        store->AddFolder(nullptr, L"Tasks", FolderType::Tasks);
        store->AddFolder(nullptr, L"Notes", FolderType::Notes);
        store->AddFolder(nullptr, L"Unassigned", FolderType::Unassigned);
    }
    // Reads the table directly, so what was saved is checked independently of the comparison code.
    // The query's result is ignored; a failed query shows up as missing ids. The backticks make
    // the dotted table name one identifier, not a schema and a table.
    std::vector<std::string> SavedIds() {
        std::vector<std::string> rows;
        QueryFirstColumn(store->GetDatabase(),
                         "SELECT FOLDERID FROM `AssetStoreBase.FolderStateV1` ORDER BY FOLDERID", rows);
        return rows;
    }
    ScriptedSourceStorePtr store = ScriptedSourceStore::Create();
    ScriptedSourceFolderPtr inbox, sub;
};

using Changes = std::vector<FolderStateChange>;

}  // namespace

namespace DrovaneMIMEEngineCommon {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// FolderStateChange. Without it a failed comparison would print raw bytes.
void PrintTo(const FolderStateChange& c, std::ostream* os) {
    *os << "{" << c.folderId << ", " << c.value << ", " << c.kind << "}";
}
}  // namespace DrovaneMIMEEngineCommon

// The folders from SetUp exist but are not reported as new, because there is no earlier state to
// compare them with.
TEST_F(FolderStateTest, NothingSavedMeansNoChanges) {
    EXPECT_EQ(store->GetFolderStateChanges(), Changes{});
}

TEST_F(FolderStateTest, SavedTreeWithoutChangesReportsNothing) {
    ASSERT_EQ(store->SaveFolderState(), 0);
    // Notes, tasks and unassigned folders take no part.
    EXPECT_EQ(SavedIds(), (std::vector<std::string>{"%2F", "%2FInbox%2F", "%2FInbox%2FEntw%C3%BCrfe%3A%20alt%2F"}));
    EXPECT_EQ(store->GetFolderStateChanges(), Changes{});
    // Saving twice replaces the rows.
    ASSERT_EQ(store->SaveFolderState(), 0);
    EXPECT_EQ(SavedIds().size(), 3u);
    EXPECT_EQ(store->GetFolderStateChanges(), Changes{});
}

TEST_F(FolderStateTest, NewGoneRenamedAndMovedFolders) {
    auto fixed = store->AddFolder(inbox, L"Keep");
    auto other = store->AddFolder(nullptr, L"Other");
    ASSERT_TRUE(fixed->GetFolderId() == "%2FInbox%2FKeep%2F");
    // Saved rows and live folders are matched by id. With an id built from the path, a rename or
    // move would look like one folder gone and another new; the fixed id lets it be recognised as
    // the same folder.
    fixed->fixedId = "keep-id";  // an id that does not follow name or place
    ASSERT_EQ(store->SaveFolderState(), 0);

    auto added = store->AddFolder(inbox, L"Added");
    ASSERT_EQ(other->Delete(), 0);
    ASSERT_EQ(fixed->Rename(L"Kept"), 0);
    // Renamed and moved since the save, so this one folder yields two entries.
    ASSERT_EQ(fixed->MoveTo(sub), 0);
    auto hidden = store->AddFolder(nullptr, L"Tasks2", FolderType::Tasks);  // takes no part

    // The meaning of value depends on the kind: the new name for a rename, the id of the new
    // parent for a move, the folder's own id for a new folder, and empty for one that is gone.
    // Folders that are gone come after those still in the tree.
    EXPECT_EQ(store->GetFolderStateChanges(),
              (Changes{{"%2FInbox%2FAdded%2F", "%2FInbox%2FAdded%2F", FolderStateChange::kNew},
                       {"keep-id", "Kept", FolderStateChange::kRenamed},
                       {"keep-id", sub->GetFolderId(), FolderStateChange::kMoved},
                       {"%2FOther%2F", "", FolderStateChange::kGone}}));
}

TEST_F(FolderStateTest, ExcludedFoldersAreNotSaved) {
    // Excluding Inbox also leaves out the folder below it, so the root's row is the only one
    // saved. The comparison still visits both, hence two changes.
    inbox->SetAttributes(FolderAttribute::ExcludeFromSavedState);
    ASSERT_EQ(store->SaveFolderState(), 0);
    EXPECT_EQ(SavedIds(), (std::vector<std::string>{"%2F"}));
    // ...and so show up as new when compared.
    auto changes = store->GetFolderStateChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, FolderStateChange::kNew);
    EXPECT_EQ(changes[1].folderId, sub->GetFolderId());
}

TEST_F(FolderStateTest, SavedRowWithoutParentDoesNotCrash) {
    ASSERT_EQ(store->SaveFolderState(), 0);
    ASSERT_TRUE(ExecFolderStateSQL(store->GetDatabase(),
                                   "UPDATE `AssetStoreBase.FolderStateV1` SET PARENTFOLDERID=NULL, NAME=NULL "
                                   "WHERE FOLDERID='%2FInbox%2F'"));
    // The NULL columns count as differing from the live name and parent, so the row is reported as
    // renamed and moved. The sub-folder's own row is untouched and stays out of the result.
    EXPECT_EQ(store->GetFolderStateChanges(),
              (Changes{{"%2FInbox%2F", "Inbox", FolderStateChange::kRenamed},
                       {"%2FInbox%2F", "%2F", FolderStateChange::kMoved}}));
}

TEST_F(FolderStateTest, FailedSaveKeepsThePreviousState) {
    ASSERT_EQ(store->SaveFolderState(), 0);
    // Make every insert fail.
    ASSERT_TRUE(ExecFolderStateSQL(store->GetDatabase(),
                                   "CREATE TRIGGER refuse BEFORE INSERT ON `AssetStoreBase.FolderStateV1` "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // A fourth folder to save, so a state that had been partly replaced would not pass for the old
    // one.
    store->AddFolder(nullptr, L"Later");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store->SaveFolderState(), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: SaveFolderState"), std::string::npos);
    // Saving replaces the old rows, so removing them and inserting the new ones must succeed or
    // fail together. Otherwise the refused insert would leave the table empty.
    EXPECT_EQ(SavedIds().size(), 3u);
}

TEST_F(FolderStateTest, LegacyRowsAreMigratedWithNewIds) {
    sqlite3* db = store->GetDatabase();
    ASSERT_TRUE(ExecFolderStateSQL(db,
                                   "CREATE TABLE `AssetStoreBase.FolderState` (NAME TEXT, FOLDERID TEXT PRIMARY KEY, "
                                   "PARENTFOLDERID TEXT, DEFAULTTYPE INTEGER);"
                                   "INSERT INTO `AssetStoreBase.FolderState` VALUES('Root','old-root',NULL,9),"
                                   "('Inbox','old-inbox','old-root',4),('Keep','same','old-inbox',7);"));
    // The map is applied to both id columns. 'same' is not in it and keeps its id, but its parent
    // 'old-inbox' still becomes "%2FInbox%2F".
    EXPECT_EQ(store->MigrateLegacyFolderState({{"old-root", "%2F"}, {"old-inbox", "%2FInbox%2F"}}), 0);
    std::vector<std::string> rows;
    // QueryFirstColumn yields one column, so id and parent are joined into one text. IFNULL is
    // needed because joining with NULL would make the root's whole row NULL.
    ASSERT_TRUE(QueryFirstColumn(db,
                                 "SELECT FOLDERID || '|' || IFNULL(PARENTFOLDERID,'-') FROM "
                                 "`AssetStoreBase.FolderStateV1` ORDER BY FOLDERID",
                                 rows));
    EXPECT_EQ(rows, (std::vector<std::string>{"%2F|-", "%2FInbox%2F|%2F", "same|%2FInbox%2F"}));
    rows.clear();
    // Counts the legacy table itself, not its rows: a completed migration drops it, which is also
    // why the next call finds nothing to do.
    QueryFirstColumn(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='AssetStoreBase.FolderState'", rows);
    EXPECT_EQ(rows, std::vector<std::string>{"0"});
    // Nothing left to migrate.
    EXPECT_EQ(store->MigrateLegacyFolderState({}), 0);
}

TEST_F(FolderStateTest, MigrationThatCannotCompleteKeepsTheLegacyTable) {
    sqlite3* db = store->GetDatabase();
    ASSERT_EQ(store->SaveFolderState(), 0);
    // A legacy row whose id is already saved makes the copy fail.
    ASSERT_TRUE(ExecFolderStateSQL(db,
                                   "CREATE TABLE `AssetStoreBase.FolderState` (NAME TEXT, FOLDERID TEXT, "
                                   "PARENTFOLDERID TEXT, DEFAULTTYPE INTEGER);"
                                   "INSERT INTO `AssetStoreBase.FolderState` VALUES('Inbox','%2FInbox%2F','%2F',4);"));
    testing::internal::CaptureStderr();
    // With an empty map the legacy id stays "%2FInbox%2F" and collides with the saved row. The
    // legacy table may be dropped only after a complete copy, so its row and the three saved ones
    // must still be there.
    EXPECT_EQ(store->MigrateLegacyFolderState({}), 2);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> rows;
    QueryFirstColumn(db, "SELECT COUNT(*) FROM `AssetStoreBase.FolderState`", rows);
    EXPECT_EQ(rows, std::vector<std::string>{"1"});
    EXPECT_EQ(SavedIds().size(), 3u);
}

TEST(FolderStateStore, StoreWithoutDatabaseAnswersFailures) {
    // The directory does not exist, so the database cannot be opened, but the store object is
    // still created and has to work with a null handle.
    auto store = ScriptedSourceStore::Create(L"S", "/s", "/nonexistent-dir-for-menvara/state.db");
    EXPECT_EQ(store->GetDatabase(), nullptr);
    EXPECT_EQ(store->SaveFolderState(), 2);
    EXPECT_EQ(store->WriteDBSchemaVersion(), 2);
    EXPECT_EQ(store->GetFolderStateChanges(), Changes{});
    // Without a database there is no legacy table to migrate, so this counts as success, unlike
    // the two writes above.
    EXPECT_EQ(store->MigrateLegacyFolderState({}), 0);
}
