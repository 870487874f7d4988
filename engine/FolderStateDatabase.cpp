/*
 * Saves a store's folder tree in SQLite and tells how the current tree differs from the saved one.
 * OpenDatabase sets m_database, which the other store operations use; opening writes only the
 * version row, so the folder table has to exist before a save can succeed. SaveFolderState
 * replaces the saved rows in one transaction. GetFolderStateChanges walks the tree against a
 * scratch copy of them and marks the folders it meets, so that the rows left unmarked are the
 * folders that went away.
 */
#include "engine/FolderStateDatabase.h"

#include "common/StringUtilities.h"
#include "engine/AssetStoreBase.h"
#include "common/DiagnosticStream.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace DrovaneMIMEEngineCommon {

namespace FolderStateSQL {
const char* const kCreateSchemaInfo =
    "CREATE TABLE IF NOT EXISTS 'DBSchemaInfo' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);";
// The table name contains a dot, so it must stay quoted: bare, SQLite would read it as a table
// FolderStateV1 in a database AssetStoreBase.
const char* const kCreateFolderStateV1 =
    "CREATE TABLE IF NOT EXISTS `AssetStoreBase.FolderStateV1` (\t\t\t\t\t\t\t`NAME`\tTEXT,"
    "\t\t\t\t\t\t\t`FOLDERID`\tTEXT PRIMARY KEY UNIQUE,\t\t\t\t\t\t\t`PARENTFOLDERID`\tTEXT,"
    "\t\t\t\t\t\t\t`DEFAULTTYPE`\tINTEGER);";
}  // namespace FolderStateSQL

namespace {

// Waits for a database locked by another connection for as long as it takes, but
// sleeps between attempts (growing up to 100 ms) instead of spinning on the CPU.
int WaitForLockedDatabase(void*, int attempts) {
    // Attempts count from 0, so the waits are 1, 2, 4 and so on up to 64 ms for attempt 6, then
    // 100 ms each. The bound of 7 also keeps the shift small however long the wait lasts.
    int ms = attempts < 7 ? (1 << attempts) : 100;
    sqlite3_sleep(ms > 100 ? 100 : ms);
    // A nonzero answer makes SQLite try again; 0 would end the wait with SQLITE_BUSY.
    return 1;
}

// Must be asked before the database is opened, because opening creates the file. A path whose
// status can't be read counts as new too.
bool IsNewDatabase(const std::string& path) {
    if (path == ":memory:") return true;
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return ec || st.type() == std::filesystem::file_type::not_found;
}

}  // namespace

bool ExecFolderStateSQL(sqlite3* handle, const std::string& sql) {
    if (handle == nullptr) return false;
    return sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool QueryFirstColumn(sqlite3* handle, const std::string& sql, std::vector<std::string>& rows) {
    if (handle == nullptr) return false;
    // SQLite calls this once per row, and a nonzero answer would abort the query. Rows are
    // appended, so a caller that reuses its vector clears it first.
    auto collect = [](void* out, int columns, char** values, char**) -> int {
        auto* list = static_cast<std::vector<std::string>*>(out);
        list->emplace_back(columns > 0 && values[0] != nullptr ? values[0] : "");
        return 0;
    };
    return sqlite3_exec(handle, sql.c_str(), collect, &rows, nullptr) == SQLITE_OK;
}

bool WriteFolderStateSchemaVersion(sqlite3* handle) {
    bool ok = ExecFolderStateSQL(handle, FolderStateSQL::kCreateSchemaInfo);
    ok = ExecFolderStateSQL(handle, "INSERT OR REPLACE INTO DBSchemaInfo VALUES('DB_SCHEMA_MINOR', '" +
                                        std::to_string(kFolderStateSchemaVersion) + "');") &&
         ok;
    return ok;
}

int OpenFolderStateDatabase(const std::string& path, sqlite3** handle) {
    *handle = nullptr;
    const bool isNew = IsNewDatabase(path);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a connection object even on failure; it must be released.
        sqlite3_close_v2(db);
        return 2;
    }
    if (isNew) WriteFolderStateSchemaVersion(db);
    sqlite3_busy_handler(db, WaitForLockedDatabase, nullptr);
    *handle = db;
    return 0;
}

int ReadDBSchemaVersion(sqlite3* handle) {
    std::string text;
    std::vector<std::string> rows;
    if (!QueryFirstColumn(handle, "SELECT VALUE from  'DBSchemaInfo' WHERE KEY='DB_SCHEMA_MINOR'", rows))
        return 0;
    for (const auto& r : rows) text += r;
    // lexical_cast accepts no surrounding blanks: " 201020 " would throw without the trim, and
    // "201020a" still does.
    boost::algorithm::trim(text, std::locale::classic());
    if (text.empty()) return 0;
    try {
        return boost::lexical_cast<int>(text);
    } catch (const boost::bad_lexical_cast&) {
        DV_ERROR("BadCast: on minorVersion in ReadDBSchemaVersion\n");
        return 0;
    }
}

// ---- Store operations on the folder-state database ----------------------------------

namespace {

// A prepared statement that finalizes itself; empty when preparing failed.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db != nullptr && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

    // Parameters count from 1, the columns of ColumnText from 0. SQLITE_TRANSIENT makes SQLite
    // take its own copy, so `text` may go away before Step.
    void BindText(int index, const std::string& text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // Steps once and answers the result code; a row it gives stays readable until Reset.
    int Step() { return sqlite3_step(m_stmt); }
    // A stepped statement must be reset before it takes new bindings, and a reset alone keeps the
    // old ones.
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // Answers a copy, because SQLite's own text is valid only until the next step or reset. NULL
    // reads as an empty string.
    std::string ColumnText(int column) const {
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

const char* const kCountSaved = "SELECT COUNT(*) FROM `AssetStoreBase.FolderStateV1`";
// An ordinary table in the same database, so one left by an interrupted comparison is dropped
// first. PROCESSED starts at 0 for every saved row, and kMarkSeen sets it to 1.
const char* const kMakeTemp =
    "DROP TABLE IF EXISTS `AssetStoreBase.FolderStateTemp`;\t\t\t\t\t\tCREATE TABLE "
    "`AssetStoreBase.FolderStateTemp` (\t\t\t\t\t\t`NAME`\tTEXT,\t\t\t\t\t\t`FOLDERID`\tTEXT UNIQUE,"
    "\t\t\t\t\t\t`PARENTFOLDERID`\tTEXT,\t\t\t\t\t\t`DEFAULTTYPE`\tINTEGER,\t\t\t\t\t\t`PROCESSED` INTEGER,"
    "\t\t\t\t\t\tPRIMARY KEY(FOLDERID));\t\t\t\t\t\tINSERT INTO `AssetStoreBase.FolderStateTemp` SELECT "
    "`NAME`,`FOLDERID`,`PARENTFOLDERID`,`DEFAULTTYPE`, 0 from `AssetStoreBase.FolderStateV1`;";
const char* const kMarkSeen = "UPDATE `AssetStoreBase.FolderStateTemp` SET PROCESSED=1 WHERE FOLDERID = ?1";
const char* const kSelectSaved =
    "SELECT NAME, PARENTFOLDERID, DEFAULTTYPE FROM `AssetStoreBase.FolderStateTemp` WHERE FOLDERID = ?1";
const char* const kSelectUnseen = "SELECT FOLDERID FROM `AssetStoreBase.FolderStateTemp` WHERE PROCESSED=0;";
const char* const kDropTemp = "DROP TABLE IF EXISTS `AssetStoreBase.FolderStateTemp`;";
const char* const kDeleteSaved = "DELETE FROM `AssetStoreBase.FolderStateV1`;";
// When two folders of the tree share an id, the one saved later replaces the earlier row instead
// of failing the save.
const char* const kInsertSaved =
    "INSERT OR REPLACE INTO `AssetStoreBase.FolderStateV1` (`NAME`,`FOLDERID`,`PARENTFOLDERID`,`DEFAULTTYPE`) "
    "VALUES(?1,?2, ?3, ?4)";

// Both walks stop at such a folder, so its subfolders are left out with it.
bool TakesNoPartInState(int folderType) {
    return folderType == FolderType::Unassigned || folderType == FolderType::Notes || folderType == FolderType::Tasks;
}

}  // namespace

// Prepared once and reused for the whole walk. The scratch table must exist by then, since SQLite
// resolves table names when it prepares.
struct AssetStoreBase::CompareStatements {
    explicit CompareStatements(sqlite3* db) : mark(db, kMarkSeen), select(db, kSelectSaved) {}
    Statement mark;
    Statement select;
};

int AssetStoreBase::OpenDatabase() {
    if (m_database != nullptr || m_databasePath.empty()) return 0;
    return OpenFolderStateDatabase(m_databasePath, &m_database);
}

// A missing or non-numeric version reads as 0 and so asks for an upgrade, as does a database that
// is not open. A version above 201020 does not.
bool AssetStoreBase::IsUpgradeNeeded() { return ReadDBSchemaVersion(m_database) < kFolderStateSchemaVersion; }

int AssetStoreBase::WriteDBSchemaVersion() {
    std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
    return WriteFolderStateSchemaVersion(m_database) ? 0 : 2;
}

// The root goes by the id the walk was started with, both as a folder and as the parent of others,
// so that the two uses match.
std::string AssetStoreBase::SavedIdOf(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId) {
    return folder->GetFolderType() == FolderType::StoreRoot ? rootId : folder->GetFolderId();
}

// Answers an empty list when nothing was saved yet, so a first run does not report every folder as
// new; a comparison table that can't be prepared gives the same answer. Otherwise the changes come
// in tree order, parents before children, followed by the folders that are gone.
std::vector<FolderStateChange> AssetStoreBase::GetFolderStateChanges() {
    std::lock_guard<std::recursive_mutex> storeLock(m_storeMutex);
    std::lock_guard<std::recursive_mutex> rootLock(m_rootMutex);
    std::vector<FolderStateChange> changes;
    std::vector<std::string> rows;
    if (!QueryFirstColumn(m_database, kCountSaved, rows) || rows.empty() || std::atoll(rows[0].c_str()) == 0)
        return changes;
    if (!ExecFolderStateSQL(m_database, kMakeTemp)) {
        // Logged before the drop, which would replace the message sqlite3_errmsg answers.
        DV_ERROR("GetFolderStateChanges: could not prepare the comparison table: %s\n", sqlite3_errmsg(m_database));
        ExecFolderStateSQL(m_database, kDropTemp);
        return changes;
    }
    if (m_root) {
        CompareStatements statements(m_database);
        CompareFolder(m_root, m_root->GetFolderId(), statements, changes);
    }
    // Without a root nothing was marked, so every saved row is reported as gone.
    rows.clear();
    QueryFirstColumn(m_database, kSelectUnseen, rows);
    for (auto& id : rows) changes.push_back({std::move(id), std::string(), FolderStateChange::kGone});
    ExecFolderStateSQL(m_database, kDropTemp);
    return changes;
}

void AssetStoreBase::CompareFolder(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId,
                                   CompareStatements& statements, std::vector<FolderStateChange>& changes) {
    std::lock_guard<std::recursive_mutex> rootLock(m_rootMutex);
    if (!folder || TakesNoPartInState(folder->GetFolderType())) return;
    const std::string id = SavedIdOf(folder, rootId);
    const auto children = folder->GetChildFolders();

    // The root is saved as a row too, so it is marked like the others, or it would be listed as
    // gone. The lookup below skips it: the root is not reported as new, renamed or moved.
    if (statements.mark) {
        statements.mark.BindText(1, id);
        statements.mark.Step();
        statements.mark.Reset();
    }
    if (id != rootId && statements.select) {
        statements.select.BindText(1, id);
        if (statements.select.Step() == SQLITE_ROW) {
            // Compared in the form SaveFolder writes, so an unchanged folder is never
            // reported as renamed. A missing saved parent reads as "no parent".
            const std::string savedName = statements.select.ColumnText(0);
            const std::string savedParent = statements.select.ColumnText(1);
            auto parent = folder->GetParentFolder();
            const std::string currentParent = parent ? SavedIdOf(parent, rootId) : std::string();
            const std::string currentName = DrovaneStringUtilities::WStringToUTF8(folder->GetDisplayName(true));
            // Both can apply: a folder saved as "Inbox" under "a" and now "Mail" under "b" gives
            // kRenamed with "Mail" and kMoved with "b".
            if (savedName != currentName) changes.push_back({id, currentName, FolderStateChange::kRenamed});
            if (savedParent != currentParent) changes.push_back({id, currentParent, FolderStateChange::kMoved});
        } else {
            changes.push_back({id, id, FolderStateChange::kNew});
        }
        // Must come before the recursion, in which the children bind and step this same statement.
        statements.select.Reset();
    }
    for (const auto& child : children) CompareFolder(child, rootId, statements, changes);
}

// Takes the locks in the order of GetFolderStateChanges, store before root; reversing them in one
// of the two could deadlock. Without a root the save succeeds and leaves an empty state.
int AssetStoreBase::SaveFolderState() {
    std::lock_guard<std::recursive_mutex> storeLock(m_storeMutex);
    std::lock_guard<std::recursive_mutex> rootLock(m_rootMutex);
    if (m_database == nullptr) return 2;
    // One transaction: a failed save leaves the previous state as it was.
    if (!ExecFolderStateSQL(m_database, "BEGIN IMMEDIATE;")) return 2;
    bool ok = ExecFolderStateSQL(m_database, kDeleteSaved);
    if (ok && m_root) {
        Statement insert(m_database, kInsertSaved);
        ok = insert && SaveFolder(m_root, m_root->GetFolderId(), insert.get());
    }
    if (ok) ok = ExecFolderStateSQL(m_database, "COMMIT;");
    if (!ok) {
        DV_ERROR("SaveFolderState: the folder state was not saved: %s\n", sqlite3_errmsg(m_database));
        ExecFolderStateSQL(m_database, "ROLLBACK;");
        return 2;
    }
    return 0;
}

// Writes the folder's row, then those of its subfolders. A folder left out answers true, since
// leaving it out is no failure, and its subtree is not visited.
bool AssetStoreBase::SaveFolder(const std::shared_ptr<IAssetFolder>& folder, const std::string& rootId,
                                sqlite3_stmt* insert) {
    std::lock_guard<std::recursive_mutex> rootLock(m_rootMutex);
    // Folders the comparison leaves out are not saved either, or they would come
    // back as "gone" from every comparison.
    if (!folder || (folder->GetAttributes() & FolderAttribute::ExcludeFromSavedState) != 0 ||
        TakesNoPartInState(folder->GetFolderType()))
        return true;
    const std::string name = DrovaneStringUtilities::WStringToUTF8(folder->GetDisplayName(true));
    const std::string id = SavedIdOf(folder, rootId);
    auto parent = folder->GetParentFolder();
    const std::string parentId = parent ? SavedIdOf(parent, rootId) : std::string();
    sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    // A folder without a parent gets NULL, which ColumnText reads back as "", the text
    // CompareFolder uses for no parent.
    if (parent)
        sqlite3_bind_text(insert, 3, parentId.data(), static_cast<int>(parentId.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(insert, 3);
    sqlite3_bind_int(insert, 4, folder->GetFolderType());
    bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    // The call stands before `ok`, so the siblings are still visited after a failure; the false
    // answer then makes SaveFolderState roll everything back.
    for (const auto& child : folder->GetChildFolders()) ok = SaveFolder(child, rootId, insert) && ok;
    return ok;
}

// Moves the rows of the older table into FolderStateV1 and gives them their new ids. Answers 0
// when there is no older table. FolderStateV1 must exist already and hold none of the ids being
// moved, or the insert fails and everything is rolled back.
int AssetStoreBase::MigrateLegacyFolderState(const std::map<std::string, std::string>& oldToNewIds) {
    std::vector<std::string> rows;
    if (!QueryFirstColumn(m_database,
                          "SELECT COUNT(*) FROM sqlite_master WHERE TYPE='table' AND name='AssetStoreBase.FolderState'",
                          rows) ||
        rows.empty() || std::atoll(rows[0].c_str()) != 1)
        return 0;
    // One transaction: the old table is dropped only when every row has moved.
    if (!ExecFolderStateSQL(m_database, "BEGIN IMMEDIATE;")) return 2;
    bool ok = ExecFolderStateSQL(
        m_database,
        "INSERT INTO `AssetStoreBase.FolderStateV1` (`NAME`,`FOLDERID`, `PARENTFOLDERID`, `DEFAULTTYPE`) SELECT "
        "`NAME`,`FOLDERID`, `PARENTFOLDERID`, `DEFAULTTYPE` FROM `AssetStoreBase.FolderState`;");
    // Ids and parent ids change in two passes over the same map: with "a" mapped to "x", the row
    // of "a" becomes "x", and then its children's parent id does too. Ids not in the map stay as
    // they are.
    for (const char* sql : {"UPDATE 'AssetStoreBase.FolderStateV1' SET FOLDERID = ?1 where FOLDERID= ?2;",
                            "UPDATE 'AssetStoreBase.FolderStateV1' SET PARENTFOLDERID = ?1 where PARENTFOLDERID= ?2;"}) {
        if (!ok) break;
        Statement update(m_database, sql);
        ok = static_cast<bool>(update);
        for (auto it = oldToNewIds.begin(); ok && it != oldToNewIds.end(); ++it) {
            update.BindText(1, it->second);
            update.BindText(2, it->first);
            // An id that matches no row still ends with SQLITE_DONE, so spare map entries do not
            // fail the migration.
            ok = update.Step() == SQLITE_DONE;
            update.Reset();
        }
    }
    if (ok) ok = ExecFolderStateSQL(m_database, "DROP TABLE 'AssetStoreBase.FolderState'");
    if (ok) ok = ExecFolderStateSQL(m_database, "COMMIT;");
    if (!ok) {
        DV_ERROR("MigrateLegacyFolderState: the old folder state was kept: %s\n", sqlite3_errmsg(m_database));
        ExecFolderStateSQL(m_database, "ROLLBACK;");
        return 2;
    }
    return 0;
}

}  // namespace DrovaneMIMEEngineCommon
