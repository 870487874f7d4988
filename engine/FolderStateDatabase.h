#pragma once
// The folder-state database every store owns: a small SQLite database holding the
// schema version and, for stores that keep state between runs, one row per folder
// (name, id, parent id, folder type). The store-level operations (opening, the
// version check, comparing and saving the tree) are members of AssetStoreBase; this
// header holds the pieces they share and that tests use directly.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DrovaneMIMEEngineCommon {

// The schema version written into new databases and required by OpenStore.
constexpr int kFolderStateSchemaVersion = 201020;

// One difference between the saved folder state and the current tree.
struct FolderStateChange {
    enum Kind : int {
        kNew = 0,      // the folder has no saved row; value = its own id
        kGone = 1,     // a saved row matched no folder of the tree; value empty
        kRenamed = 2,  // value = the current display name in UTF-8
        kMoved = 3,    // value = the current parent's folder id
    };
    std::string folderId;
    std::string value;
    int kind = kNew;

    bool operator==(const FolderStateChange&) const = default;
};

namespace FolderStateSQL {
extern const char* const kCreateSchemaInfo;
extern const char* const kCreateFolderStateV1;
}  // namespace FolderStateSQL

// Opens (creating when needed) the database at `path` in SQLite's full-mutex mode.
// A database that did not exist before (":memory:" counts as new) receives the
// schema-version row. Installs a busy handler that waits for a locked database
// without limit. Answers 0 with *handle set, or 2 with *handle null.
int OpenFolderStateDatabase(const std::string& path, sqlite3** handle);

// Creates DBSchemaInfo when needed and writes the current schema version into it.
// Answers true when both statements succeeded. A null handle answers false.
bool WriteFolderStateSchemaVersion(sqlite3* handle);

// The stored schema version; 0 when the table or row is missing, the handle is
// null, or the value is not a number (then an error line is written).
int ReadDBSchemaVersion(sqlite3* handle);

// Runs `sql` (one or more statements) and answers whether it succeeded. A null
// handle answers false without calling SQLite.
bool ExecFolderStateSQL(sqlite3* handle, const std::string& sql);

// Runs `sql` and collects the first column of every row (NULL becomes "").
// Answers false when the statement failed or the handle is null.
bool QueryFirstColumn(sqlite3* handle, const std::string& sql, std::vector<std::string>& rows);

}  // namespace DrovaneMIMEEngineCommon
