/*
 * Turns an argument list into one export over several archives: parse the options, open the
 * archives, choose folders from their trees, run the request, then print the outcome and answer it
 * as the exit status. The progress view's atomic flag ties cancelling together: the signal handler
 * raises it and the opening polls it, while the export's presenter is built on the same view.
 * Folders can be chosen only after opening, since the choice walks the opened stores, and those
 * stores are closed only after the export has run. Results go to standard output, progress and
 * errors to standard error.
 */
#include "app/CliExport.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ArchiveOpening.h"
#include "app/CliList.h"
#include "app/CliProgressLine.h"
#include "app/ExportCommand.h"
#include "app/ExportProgressPresenter.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"

namespace menvara::cli {

namespace {

using namespace DrovaneMIMEEngineCommon;
using DrovaneStringUtilities::UTF8ToWString;
using DrovaneStringUtilities::WStringToUTF8;
using menvara::app::ExportCommand;
using menvara::app::ExportProgressPresenter;
using menvara::app::IExportProgressView;
namespace OutputFormatIndex = menvara::app::OutputFormatIndex;

// ---- Cancel by Ctrl-C ---------------------------------------------------------------

std::atomic<bool>* g_cancelFlag = nullptr;

// Runs as a signal handler, so it keeps to what is allowed there: a lock-free atomic store and
// signal(). Raising the flag stops nothing by itself; the work ends when it next polls.
extern "C" void OnInterrupt(int) {
    if (g_cancelFlag != nullptr) g_cancelFlag->store(true);
    // A second Ctrl-C ends the program at once.
    signal(SIGINT, SIG_DFL);
}

// Sets `flag` on Ctrl-C while it lives.
class InterruptCancels {
public:
    // One instance at a time: the pointer is global, and the destructor sets it to null, not to an
    // earlier value. `flag` must outlive the object.
    explicit InterruptCancels(std::atomic<bool>& flag) {
        // An atomic built on a lock could deadlock if the signal arrived while the lock was held,
        // so such a platform does not compile.
        static_assert(std::atomic<bool>::is_always_lock_free);
        // Set before the handler is installed, so that a Ctrl-C right after sigaction already
        // finds the flag.
        g_cancelFlag = &flag;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previous);
    }
    ~InterruptCancels() {
        // The reverse of the constructor's order: the old handler is back before the pointer is
        // cleared. This also replaces the default action that a first Ctrl-C left behind.
        sigaction(SIGINT, &m_previous, nullptr);
        g_cancelFlag = nullptr;
    }
    // A copy's destructor would put the old handler back while the first object is still in use.
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    struct sigaction m_previous {};
};

// The export's progress view: "label [ done / total ]  Overall: Items [ n / m ]".
class CliProgressView : public IExportProgressView {
public:
    explicit CliProgressView(ProgressLine& line) : m_line(line) {}
    void PostProgressMessage(const std::wstring&) override {}
    // Forced past the line's rate limit, so a path shows even right after another text.
    void PostFilePath(const std::wstring& text) override { m_line.Show(L"Exporting " + text, true); }
    // Only kept here: it reaches the terminal in front of the next items label.
    void PostCurrentProgressLabel(const std::wstring& text) override { m_current = text; }
    void PostCurrentProgressValue(double) override {}
    void PostOverallFoldersLabel(const std::wstring&) override {}
    // Not forced, so a quick run of item updates is thinned to about ten a second.
    void PostOverallItemsLabel(const std::wstring& text) override { m_line.Show(m_current + L"  " + text); }
    void PostOverallProgressValue(double) override {}

private:
    ProgressLine& m_line;
    std::wstring m_current;
};

// Progress and cancel while the archives are opened.
class LoadingProgress : public ICancelableProgressPresenter {
public:
    LoadingProgress(ProgressLine& line, std::atomic<bool>& cancel) : m_line(line), m_cancel(cancel) {}
    void Reserved1() override {}
    void Reserved2() override {}
    void SetItemTotal(int64_t) override {}
    void SetOverallTotal(int64_t) override {}
    void Advance(int64_t) override {}
    void SetCurrentLabel(const std::wstring& text) override { m_line.Show(text); }
    void SetOverallLabel(const std::wstring&) override {}
    void PostMessage(const std::wstring& text) override { m_line.Show(text); }
    void PostFilePath(const std::wstring& text) override { m_line.Show(L"Opening " + text, true); }
    // Polled during the opening; the flag is the one Ctrl-C raises.
    bool IsCancelled() override { return m_cancel.load(); }
    void Cancel() override { m_cancel.store(true); }

private:
    ProgressLine& m_line;
    std::atomic<bool>& m_cancel;
};

// ---- Selection -----------------------------------------------------------------------

std::string Trimmed(std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Inner slashes stay: "//a/b/" gives "a/b". A lone "/" gives "", which equals the path of a
    // store row and so names the whole tree.
    return path;
}

// The folder's display path below its store row ("" for the row itself).
std::string DisplayPath(const IAssetFolderPtr& folder) { return Trimmed(WStringToUTF8(folder->GetFullPath())); }

// A folder can be named by its path, by the store's name for the root row, or by both joined. In a
// store "Work", "Work/Inbox" has its '/' at index 4 and the rest equals the path "Inbox";
// "Workshop" has 's' there and does not match.
bool Names(const std::string& wanted, const std::string& storeName, const std::string& path) {
    if (wanted == path) return true;
    // A folder directly below the root that bears the store's name has already matched above, so
    // one text can name both it and the root row.
    if (wanted == storeName) return path.empty();
    // The size test comes first and keeps the index of the '/' inside the string.
    return wanted.size() > storeName.size() && wanted.compare(0, storeName.size(), storeName) == 0 &&
           wanted[storeName.size()] == '/' && wanted.substr(storeName.size() + 1) == path;
}

// Walks the tree parents first. `inTree` is handed down, so once a folder is named, everything
// below it counts as named too. A folder dropped for its kind is still walked, because a wanted
// one may lie below it.
void Collect(const IAssetFolderPtr& folder, const std::string& storeName, const std::vector<int>& kindFolderTypes,
             const std::vector<std::string>& folderPaths, bool inNamedTree, std::vector<bool>& matched,
             std::vector<IAssetFolderPtr>& out) {
    // Ends the branch for a null folder or one without a row: nothing below it is chosen or
    // compared with the paths.
    if (!FolderHasRow(folder)) return;
    const std::string path = DisplayPath(folder);
    bool inTree = inNamedTree || folderPaths.empty();
    // No early exit: "Inbox" and "Work/Inbox" may name the same folder, and both must be marked as
    // matched. The folder is still added once.
    for (size_t i = 0; i < folderPaths.size(); ++i) {
        if (Names(folderPaths[i], storeName, path)) {
            // Marked before the kind is looked at, so a path to a folder of an unwanted kind is
            // not reported as missing.
            matched[i] = true;
            inTree = true;
        }
    }
    const int type = folder->GetFolderType();
    // With only contacts wanted, an Ordinary folder stays while a Mail folder is dropped.
    const bool groupsOthers = type == FolderType::Ordinary || type == FolderType::OnMyComputer;
    const bool kindWanted = kindFolderTypes.empty() || groupsOthers ||
                            std::find(kindFolderTypes.begin(), kindFolderTypes.end(), type) != kindFolderTypes.end();
    if (inTree && kindWanted && type != FolderType::StoreRoot) out.push_back(folder);
    for (const IAssetFolderPtr& child : folder->GetChildFolders())
        Collect(child, storeName, kindFolderTypes, folderPaths, inTree, matched, out);
}

// Adds to `types` without clearing it, so several --kinds options add up. A kind named twice is
// entered twice, which does not change a search for it. After an unknown kind, the types read
// before it remain.
bool ParseKinds(const std::string& list, std::vector<int>& types, std::string& error) {
    size_t start = 0;
    // The `<=` makes a trailing comma count: for "mail," `start` becomes 5, the length of the
    // list, and the empty last entry is refused as an unknown kind.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string kind = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (kind == "mail") types.push_back(FolderType::Mail);
        else if (kind == "contacts") types.push_back(FolderType::Contacts);
        else if (kind == "calendar") types.push_back(FolderType::Calendar);
        else if (kind == "tasks") types.push_back(FolderType::Tasks);
        else if (kind == "notes") types.push_back(FolderType::Notes);
        else {
            error = "unknown kind '" + kind + "' (kinds: mail, contacts, calendar, tasks, notes)";
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Opens the archives, chooses their folders and exports them; answers the outcome.
ExportStatus ExportArchives(const ExportArguments& args);

// A path as the terminal shows it: control characters escaped.
std::string Shown(const std::string& path) {
    return WStringToUTF8(DrovaneStringUtilities::EscapeControlCharacters(UTF8ToWString(path)));
}

// Erases only the '\r' of each pair; `at` then stands on the '\n' and the search goes on from
// there. A lone '\r' stays.
std::string WithUnixLineEnds(const std::wstring& text) {
    std::string out = WStringToUTF8(text);
    std::string::size_type at = 0;
    while ((at = out.find("\r\n", at)) != std::string::npos) out.erase(at, 1);
    return out;
}

}  // namespace

const char* ExportHelp() {
    return "  export --format apple-mail|entourage|mbox|eml --to DIR [--merge-contacts] [--merge-calendar]\n"
           "         [--kinds mail,contacts,calendar,tasks,notes] [--folder PATH]... ARCHIVE...\n"
           "                    open each .olm archive as `list` does and export the folders\n"
           "                    its tree shows (or the sub-trees whose display paths --folder\n"
           "                    names, e.g. \"On My Computer/Inbox\", optionally preceded by the\n"
           "                    archive's name; only the kinds --kinds names) into a new folder\n"
           "                    \"Converted Data\" inside DIR, one sub-folder per archive, with\n"
           "                    \"Detailed Conversion Report.txt\" beside them. Contacts go to\n"
           "                    vCard files, calendars and tasks to iCalendar files, one file\n"
           "                    per item unless merged into one per folder (apple-mail always\n"
           "                    merges); entourage writes one package \"Converted Entourage\n"
           "                    Archive.rge\" per archive with Mail, Contacts and Calendar\n"
           "                    folders. Progress goes to standard error when it is a terminal;\n"
           "                    Ctrl-C cancels. Prints the outcome, the brief report and where\n"
           "                    the output and the report are. Exit status: 0 done, 1 cancelled,\n"
           "                    2 failed (also when an archive did not open), 3 done but some\n"
           "                    items not written.\n";
}

// `error` must come in empty, since the answer at the end is read from it. When --format or --to
// is repeated the last one counts, while --kinds, --folder and archives add up. After a failure
// `out` holds what was read so far.
bool ParseExportArguments(const std::vector<std::string>& args, ExportArguments& out, std::string& error) {
    out = ExportArguments{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and moves `i` past it, so that the loop
        // does not read it again. The value may look like an option: "--to --format" makes
        // "--format" the destination. A missing or empty value is refused.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (arg == "--format") {
            std::string format;
            if (!value(format)) return false;
            if (format == "apple-mail") out.formatIndex = OutputFormatIndex::AppleMail;
            else if (format == "entourage") out.formatIndex = OutputFormatIndex::Entourage;
            else if (format == "mbox") out.formatIndex = OutputFormatIndex::Mbox;
            else if (format == "eml") out.formatIndex = OutputFormatIndex::Eml;
            else {
                error = "unknown format '" + format + "' (formats: apple-mail, entourage, mbox, eml)";
                return false;
            }
        } else if (arg == "--to") {
            if (!value(out.destination)) return false;
        } else if (arg == "--merge-contacts") {
            out.mergeContacts = true;
        } else if (arg == "--merge-calendar") {
            out.mergeCalendar = true;
        } else if (arg == "--kinds") {
            std::string kinds;
            if (!value(kinds) || !ParseKinds(kinds, out.kindFolderTypes, error)) return false;
        } else if (arg == "--folder") {
            std::string folder;
            if (!value(folder)) return false;
            out.folders.push_back(Trimmed(folder));
        } else if (arg == "--") {
            // After "--" everything is an archive, even a name starting with '-'. The + 1 skips
            // the "--" itself; when it comes last, nothing is added.
            out.archives.insert(out.archives.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
            return false;
        } else {
            // A lone "-" also ends up here, as an archive's path.
            out.archives.push_back(arg);
        }
    }
    // Options may come in any order, so this waits until all are read. Only the first thing
    // missing is reported; `formatIndex` is still -1 when no --format was given.
    if (out.formatIndex < 0) error = "--format is required";
    else if (out.destination.empty()) error = "--to is required";
    else if (out.archives.empty()) error = "no archive given";
    return error.empty();
}

std::vector<IAssetFolderPtr> SelectExportFolders(const std::vector<IAssetStorePtr>& stores,
                                                 const std::vector<int>& kindFolderTypes,
                                                 const std::vector<std::string>& folderPaths,
                                                 std::vector<std::string>& unmatched) {
    std::vector<IAssetFolderPtr> selected;
    // One entry per path, shared by all stores: "Inbox" is chosen in each store that has it, and
    // counts as unmatched only when none does.
    std::vector<bool> matched(folderPaths.size(), false);
    for (const IAssetStorePtr& store : stores) {
        if (!store) continue;
        Collect(store->GetRootFolder(FolderType::StoreRoot), WStringToUTF8(store->GetDisplayName()),
                kindFolderTypes, folderPaths, false, matched, selected);
    }
    for (size_t i = 0; i < folderPaths.size(); ++i)
        if (!matched[i]) unmatched.push_back(folderPaths[i]);
    return selected;
}

// Looks at the direct children only, since a child without a row hides everything below it. The
// user's --folder and --kinds play no part: a store whose folders were merely not chosen is not
// answered here.
std::vector<IAssetStorePtr> StoresWithoutFolders(const std::vector<IAssetStorePtr>& stores) {
    std::vector<IAssetStorePtr> without;
    for (const IAssetStorePtr& store : stores) {
        if (!store) continue;
        const IAssetFolderPtr root = store->GetRootFolder(FolderType::StoreRoot);
        // A missing root gives an empty list; FolderHasRow is false for it, so that store is
        // answered too.
        const std::vector<IAssetFolderPtr> children = root ? root->GetChildFolders() : std::vector<IAssetFolderPtr>();
        if (!FolderHasRow(root) || std::none_of(children.begin(), children.end(), FolderHasRow))
            without.push_back(store);
    }
    return without;
}

int RunExportCommand(int argc, char** argv) {
    // Searched before parsing, so that --help works beside missing or unusable options. Behind
    // "--" it is an archive's name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(ExportHelp(), stdout);
            return 0;
        }
    }
    ExportArguments args;
    std::string error;
    if (!ParseExportArguments(std::vector<std::string>(argv + 1, argv + argc), args, error)) {
        std::fprintf(stderr, "menvara-cli export: %s\nusage: menvara-cli export --format apple-mail|entourage|mbox|eml --to DIR "
                             "[--merge-contacts] [--merge-calendar] [--kinds KINDS] [--folder PATH]... ARCHIVE...\n",
                     error.c_str());
        return 2;
    }
    return StatusCode(ExportArchives(args));
}

namespace {

ExportStatus ExportArchives(const ExportArguments& args) {
    // The order of these four matters: each later one is built on an earlier one. They go in
    // reverse, so the signal handler is restored while the flag still exists, and the line goes
    // last.
    ProgressLine line;
    CliProgressView view(line);
    auto presenter = std::make_shared<ExportProgressPresenter>(view);
    InterruptCancels interrupts(view.cancelProgress);

    // Open the archives one after another; a cancel leaves the rest unopened.
    std::vector<std::string> unopened;
    std::vector<IAssetStorePtr> stores;
    {
        auto loading = std::make_shared<LoadingProgress>(line, view.cancelProgress);
        for (const std::string& path : args.archives) {
            // An archive named twice is opened once (paths compared element by element).
            const bool open = std::any_of(stores.begin(), stores.end(), [&](const IAssetStorePtr& s) {
                // The comparison is by text, without asking the disk: "a.olm" and "./a.olm" are
                // the same archive, while a link to it or its absolute path is another. Only
                // opened stores are compared, so a failing archive named twice is tried and
                // reported twice.
                return std::filesystem::path(s->GetPath()).lexically_normal() ==
                       std::filesystem::path(path).lexically_normal();
            });
            if (open) continue;
            // Progress only when it is shown; the cancel object always.
            const menvara::app::OpenedArchive archive =
                menvara::app::OpenArchiveStore(path, line.Enabled() ? loading : nullptr, loading);
            if (archive.status == OpenStatus::Ok) {
                stores.push_back(archive.store);
                continue;
            }
            // The messages go to the same terminal as the progress line, so it is erased first.
            line.Clear();
            if (archive.status == OpenStatus::Cancelled) {
                std::fprintf(stderr, "%s\n",
                             WStringToUTF8(menvara::app::OutcomeTitle(ExportStatus::Cancelled)).c_str());
                // The export command has not run yet, so no output folder exists.
                return ExportStatus::Cancelled;
            }
            std::fprintf(stderr, "Error occurred while loading a OLM file: %s\n", Shown(path).c_str());
            // The others are still opened. Handing the path on gets it named in the report and
            // makes the outcome Errors, unless a cancel outranks that.
            unopened.push_back(path);
        }
    }
    line.Clear();
    // With no store there is no export, and so no report; the messages above have named the
    // archives.
    if (stores.empty()) return ExportStatus::Errors;

    std::vector<std::string> unmatched;
    const auto folders = SelectExportFolders(stores, args.kindFolderTypes, args.folders, unmatched);
    for (const std::string& path : unmatched)
        std::fprintf(stderr, "menvara-cli export: no folder %s\n", Shown(path).c_str());
    // One mistyped path stops everything before output is made, after all such paths have been
    // listed.
    if (!unmatched.empty()) return ExportStatus::Errors;

    menvara::app::ExportRequest request;
    request.stores = stores;
    request.folders = folders;
    request.storesWithoutFolders = StoresWithoutFolders(stores);
    request.outputFormatIndex = args.formatIndex;
    request.mergeContacts = args.mergeContacts;
    request.mergeCalendar = args.mergeCalendar;
    request.destination = args.destination;
    request.unopenedSources = unopened;

    ExportCommand command;
    // Errors during the export come back as a result, not as an exception, so the stores below are
    // closed after a failed run as well.
    const menvara::app::ExportResult result = command.Run(request, presenter);
    line.Clear();
    for (const IAssetStorePtr& store : stores) store->CloseStore(nullptr, nullptr);

    std::printf("%s\n%s", WStringToUTF8(menvara::app::OutcomeTitle(result.outcome)).c_str(),
                WithUnixLineEnds(result.briefReport).c_str());
    // The text of an export ended by an error has no line end of its own, and the next line must
    // not run on from it.
    if (!result.briefReport.empty() && result.briefReport.back() != L'\n') std::printf("\n");
    // Only output that exists is pointed to.
    if (!result.exportPath.empty())
        std::printf("Converted Data is saved at following path:\n%s\n", Shown(result.exportPath).c_str());
    if (!result.reportPath.empty() && result.reportComplete)
        std::printf("A detailed Log Report is saved at following path:\n%s\n", Shown(result.reportPath).c_str());
    // With an empty path the message ends at "could not be written"; a report that exists but lost
    // lines adds " completely: " and its path.
    if (!result.reportComplete) {
        std::fprintf(stderr, "menvara-cli: the detailed report could not be written%s%s\n",
                     result.reportPath.empty() ? "" : " completely: ", Shown(result.reportPath).c_str());
    }
    // printf may only fill a buffer, so a full disk can show up as late as this flush. A result
    // that could not be printed counts as a failure even when the export went well.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "menvara-cli: cannot write the report\n");
        return ExportStatus::Errors;
    }
    // The export's outcome already counts archives that did not open.
    return result.outcome;
}

}  // namespace

}  // namespace menvara::cli
