#include "engine/FolderStateDatabase.h"

#include "engine/DiagnosticStream.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <filesystem>
#include <system_error>

namespace DrovaneMIMEEngineCommon {

namespace FolderStateSQL {
const char* const kCreateSchemaInfo =
    "CREATE TABLE IF NOT EXISTS 'DBSchemaInfo' ('KEY' TEXT PRIMARY KEY, 'VALUE' TEXT);";
const char* const kCreateFolderStateV1 =
    "CREATE TABLE IF NOT EXISTS `AssetStoreBase.FolderStateV1` (\t\t\t\t\t\t\t`NAME`\tTEXT,"
    "\t\t\t\t\t\t\t`FOLDERID`\tTEXT PRIMARY KEY UNIQUE,\t\t\t\t\t\t\t`PARENTFOLDERID`\tTEXT,"
    "\t\t\t\t\t\t\t`DEFAULTTYPE`\tINTEGER);";
}  // namespace FolderStateSQL

namespace {

// Waits for a database locked by another connection for as long as it takes, but
// sleeps between attempts (growing up to 100 ms) instead of spinning on the CPU.
int WaitForLockedDatabase(void*, int attempts) {
    int ms = attempts < 7 ? (1 << attempts) : 100;
    sqlite3_sleep(ms > 100 ? 100 : ms);
    return 1;
}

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
    boost::algorithm::trim(text, std::locale::classic());
    if (text.empty()) return 0;
    try {
        return boost::lexical_cast<int>(text);
    } catch (const boost::bad_lexical_cast&) {
        DV_ERROR("BadCast: on minorVersion in ReadDBSchemaVersion\n");
        return 0;
    }
}

}  // namespace DrovaneMIMEEngineCommon
