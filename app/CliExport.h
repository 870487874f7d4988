#pragma once
// menvara-cli export: opens archives as `list` does, chooses their folders and runs
// the export command with a progress line on standard error.
#include <string>
#include <vector>

#include "engine/IAssetFolder.h"
#include "engine/IAssetStore.h"

namespace menvara::cli {

struct ExportArguments {
    int formatIndex = -1;  // OutputFormatIndex of the --format value
    std::string destination;
    bool mergeContacts = false;
    bool mergeCalendar = false;
    // Folder types of the kinds named by --kinds; empty when every kind is wanted.
    std::vector<int> kindFolderTypes;
    // --folder display paths, in the order given.
    std::vector<std::string> folders;
    std::vector<std::string> archives;
};

// Reads the arguments after "export". False with a message in `error` when they
// are not usable.
bool ParseExportArguments(const std::vector<std::string>& args, ExportArguments& out, std::string& error);

// The folders the tree would show for the stores (store rows themselves excepted),
// in tree order, restricted to the sub-trees named by `folderPaths` (when any) and
// to folders of `kindFolderTypes` (when any; folders that only group others stay).
// A display path is the folder names from below the store row joined by "/", with
// or without the store's name in front. Paths that name no folder are put in
// `unmatched`.
std::vector<DrovaneMIMEEngineCommon::IAssetFolderPtr> SelectExportFolders(
    const std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr>& stores, const std::vector<int>& kindFolderTypes,
    const std::vector<std::string>& folderPaths, std::vector<std::string>& unmatched);

// The stores whose tree shows no folder below the store row: none of their folders
// can be chosen, and each is exported as a source without folders, so that what
// its opening found (damage, lost items, an archive cut short) is reported.
std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> StoresWithoutFolders(
    const std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr>& stores);

// The command; argv[0] is "export". Answers the exit status: the export's outcome
// (0 done, 1 cancelled, 2 failed, 3 done with items not written), 2 also for an
// archive that did not open and for a usage error.
int RunExportCommand(int argc, char** argv);

// The command's lines of the program's --help text.
const char* ExportHelp();

}  // namespace menvara::cli
