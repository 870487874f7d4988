// The folder-state database: opening, the schema-version row and its reading.
#include "engine/FolderStateDatabase.h"

#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace DrovaneMIMEEngineCommon;

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

DbPtr Open(const std::string& path, int* status = nullptr) {
    sqlite3* db = nullptr;
    int rc = OpenFolderStateDatabase(path, &db);
    if (status) *status = rc;
    return DbPtr(db);
}

// Writes a database file by hand, as an older or foreign program would have left it.
void MakeDatabaseFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

TEST(FolderStateDatabase, InMemoryDatabaseIsNewAndCarriesTheCurrentVersion) {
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
    sqlite3* db = reinterpret_cast<sqlite3*>(0x1);
    EXPECT_EQ(OpenFolderStateDatabase("/nonexistent-dir-for-menvara/x/state.db", &db), 2);
    EXPECT_EQ(db, nullptr);
}

TEST(FolderStateDatabase, NullHandleIsNeverHandedToSQLite) {
    EXPECT_EQ(ReadDBSchemaVersion(nullptr), 0);
    EXPECT_FALSE(ExecFolderStateSQL(nullptr, "SELECT 1"));
    std::vector<std::string> rows;
    EXPECT_FALSE(QueryFirstColumn(nullptr, "SELECT 1", rows));
    EXPECT_FALSE(WriteFolderStateSchemaVersion(nullptr));
}

// The stored version text, as found in an existing database file, and what it reads as.
struct StoredVersionCase {
    const char* name;
    const char* setupSql;  // run on a fresh file before it is opened
    int expected;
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
    testing::internal::CaptureStderr();
    int version = ReadDBSchemaVersion(db.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(version, c.expected);
    EXPECT_EQ(err.find("ERROR: BadCast: on minorVersion in ReadDBSchemaVersion\n") != std::string::npos,
              c.badCastLine)
        << err;
    std::filesystem::remove_all(dir);
}

#define SCHEMA "CREATE TABLE 'DBSchemaInfo' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);"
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
