/*
 * Opens the named archives one at a time and prints each tree to standard output, with progress
 * and problems on standard error. A failed archive marks the exit status and the loop goes on.
 * Which folders get a row is decided in FolderHasRow, apart from the printing; the export's folder
 * choice asks it too, so both commands see the same tree. Each store is closed after its tree is
 * printed and before the next archive is opened.
 */
#include "app/CliList.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/ArchiveOpening.h"
#include "app/CliProgressLine.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "engine/IAssetStore.h"

namespace menvara::cli {

namespace {

using namespace DrovaneMIMEEngineCommon;
using DrovaneStringUtilities::WStringToUTF8;

// Shows the opening's progress on one line of the terminal, every text as it comes.
class TerminalProgress : public IProgressPresenter {
public:
    void Reserved1() override {}
    void Reserved2() override {}
    void SetItemTotal(int64_t) override {}
    void SetOverallTotal(int64_t) override {}
    void Advance(int64_t) override {}
    void SetCurrentLabel(const std::wstring& text) override { m_line.Show(text, true); }
    void SetOverallLabel(const std::wstring&) override {}
    void PostMessage(const std::wstring& text) override { m_line.Show(text, true); }
    void PostFilePath(const std::wstring& text) override { m_line.Show(L"Opening " + text, true); }

private:
    // Held by value, so the line is erased when the presenter goes.
    ProgressLine m_line;
};

}  // namespace

const char* ListHelp() {
    return "  list ARCHIVE...   open each .olm archive and print its folder tree, one folder a\n"
           "                    line, indented two spaces per level; a folder holding items\n"
           "                    shows their number as \"  [N]\"; notes and tasks folders are\n"
           "                    left out. The opening's progress goes to standard error when\n"
           "                    it is a terminal. An archive that cannot be opened is reported\n"
           "                    on standard error (\"Error occurred while loading a OLM file\"\n"
           "                    and its path), the others are still listed, and the exit\n"
           "                    status is 2; otherwise 0. An archive that ends early (cut\n"
           "                    before its central directory) is listed as far as it goes and\n"
           "                    named on standard error (\"menvara-cli: PATH: The archive is\n"
           "                    incomplete: ...\"); that alone leaves the exit status 0.\n";
}

std::wstring FolderRowText(const IAssetFolderPtr& folder) {
    std::wstring text;
    if (folder->GetFolderType() == FolderType::StoreRoot) {
        // A root whose store is gone has an empty name; its count is still added.
        if (auto store = folder->GetStore()) text = store->GetDisplayName();
    } else {
        text = folder->GetDisplayName(true);
    }
    const int64_t count = folder->GetItemCount();
    // A negative count is treated like zero and shows nothing.
    if (count > 0) text += L"  [" + std::to_wstring(count) + L"]";
    return text;
}

// Null is answered with false, so callers can pass a root or child on unchecked.
bool FolderHasRow(const IAssetFolderPtr& folder) {
    if (!folder) return false;
    const int type = folder->GetFolderType();
    return type != FolderType::Unassigned && type != FolderType::Notes && type != FolderType::Tasks;
}

void PrintFolderTree(const IAssetFolderPtr& folder, std::ostream& out, int depth) {
    if (!FolderHasRow(folder)) return;
    // Depth 2 gives four spaces. `depth` must not be negative, or the cast to size_t would ask for
    // a huge string. Escaping keeps a line break in a name from splitting its row in two.
    out << std::string(static_cast<size_t>(depth) * 2, ' ')
        << WStringToUTF8(DrovaneStringUtilities::EscapeControlCharacters(FolderRowText(folder))) << '\n';
    for (const IAssetFolderPtr& child : folder->GetChildFolders()) PrintFolderTree(child, out, depth + 1);
}

int RunList(int argc, char** argv) {
    // All arguments are looked at before an archive is opened, so --help wins wherever it stands.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(ListHelp(), stdout);
            return 0;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: menvara-cli list ARCHIVE...\n");
        return 2;
    }
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        menvara::app::OpenedArchive archive;
        {
            // The block ends this function's hold on the presenter before anything is printed
            // below. It stays null when standard error is not a terminal.
            std::shared_ptr<IProgressPresenter> progress;
            if (showProgress) progress = std::make_shared<TerminalProgress>();
            archive = menvara::app::OpenArchiveStore(path, progress, nullptr);
        }
        if (archive.status != OpenStatus::Ok) {
            std::fprintf(stderr, "Error occurred while loading a OLM file: %s\n", path.c_str());
            // Stays 2 even when later archives open well.
            status = 2;
            continue;
        }
        // What is listed of an archive cut short is not all it held.
        const std::wstring incomplete = archive.store->GetOpenIncompleteness();
        if (!incomplete.empty())
            std::fprintf(stderr, "menvara-cli: %s: %s\n", path.c_str(), WStringToUTF8(incomplete).c_str());
        PrintFolderTree(archive.store->GetRootFolder(FolderType::StoreRoot), std::cout);
        archive.store->CloseStore(nullptr, nullptr);
    }
    // Output is buffered, so a failed write may surface only at this flush. The 1 then replaces
    // even the 2 of a failed archive.
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "menvara-cli: cannot write the listing\n");
        return 1;
    }
    return status;
}

}  // namespace menvara::cli
