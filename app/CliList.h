#pragma once
// menvara-cli list ARCHIVE...: opens each archive as a store and prints its
// folder tree.
#include <ostream>
#include <string>

#include "engine/IAssetFolder.h"

namespace menvara::cli {

// The text of a folder's row in a tree: the store's display name for a store
// root, else the folder's display name; then "  [N]" when the folder holds
// N > 0 items.
std::wstring FolderRowText(const DrovaneMIMEEngineCommon::IAssetFolderPtr& folder);

// Whether a folder gets a row: notes, tasks and unassigned folders (and all
// below them) are left out of the tree.
bool FolderHasRow(const DrovaneMIMEEngineCommon::IAssetFolderPtr& folder);

// Writes the rows of `folder` and of the folders below it, one a line (UTF-8),
// indented two spaces per level starting at `depth`.
void PrintFolderTree(const DrovaneMIMEEngineCommon::IAssetFolderPtr& folder, std::ostream& out, int depth = 0);

// The command; argv[0] is "list". Answers the exit status: 0 when every
// archive was listed, 2 when one failed to open or on a usage error.
int RunList(int argc, char** argv);

// The command's lines of the program's --help text.
const char* ListHelp();

}  // namespace menvara::cli
