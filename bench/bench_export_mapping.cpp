// Exports 100,000 items from 1,000 source folders into an output store that writes
// every item as an mbox entry into one file per output folder, and splits the run's
// time into mapping (the provider finding or creating the output folder of each
// item), writing (the output folders' files), writing the conversion log and the
// rest (iteration, progress).
// Mapping must stay a small share: its lookups must not scan the folders per item.
// The output goes to a temp folder that is deleted afterwards. Not run by the tests.
//
//   bench_export_mapping [folders] [items-per-folder] [--nested]
//
// With --nested the source folders sit ten deep below ten top folders instead of
// all below the root.
#include "bench/BenchSupport.h"
#include "engine/AssetFolderBase.h"
#include "engine/AssetStoreBase.h"
#include "engine/DrovaneLogger.h"
#include "engine/ExportRun.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

// The export runs through thin wrappers around the engine's store, folder, logger and provider,
// and each adds the time of its calls to one of these three sums. main builds the source folders
// in memory, opens the output store, and hands both to RunExport with the provider and logger. The
// provider turns a source folder into an output folder, whose file is then opened, appended to and
// closed by the folder class. The sums are read once the run is over, and what they do not cover
// is reported as the rest. They are plain doubles, so timed calls must not run on several threads
// at once.
double g_mappingSeconds = 0;
double g_writingSeconds = 0;
double g_loggingSeconds = 0;

// An output folder that appends each mail item's mbox entry to its own file.
class FileOutputFolder : public AssetFolderBase {
public:
    // The type is set only on folders with a parent; for the root, folderType has no effect and
    // the base class's own setting stays.
    FileOutputFolder(const std::wstring& name, const std::string& path, const std::shared_ptr<IAssetStoreMutable>& store,
                     const std::shared_ptr<AssetFolderBase>& parent, int folderType)
        : AssetFolderBase(name, path, store, parent, false) {
        if (parent) SetFolderType(folderType);
    }

    // Files are named by a running number, 1.mbox, 2.mbox and so on, so equal folder names under
    // different parents cannot share a file. The child has to be added before the base class is
    // called, because that call is given the child's id. The folder must be owned by a shared_ptr,
    // or shared_from_this throws.
    std::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                           const std::string&) override {
        // Every folder's file sits directly in the output folder.
        auto child = std::make_shared<FileOutputFolder>(name, s_dir + "/" + std::to_string(++s_files) + ".mbox",
                                                        GetStoreMutable(), shared_from_this(), folderType);
        if (!AddChildFolder(child)) return nullptr;
        return AssetFolderBase::CreateAssetFolder(name, folderType, child->GetFolderId());
    }
    bool BeginWrite(const std::shared_ptr<IAssetFolder>&, const IProgressPresenterPtr&, const ILoggerPtr&) override {
        const auto start = Clock::now();
        // Append mode keeps earlier entries if the same output folder is begun again. The stream
        // does not create directories, so the output directory must exist by now.
        m_out.open(GetPath(), std::ios::binary | std::ios::app);
        g_writingSeconds += Seconds(start);
        return m_out.is_open();
    }
    int EndWrite(const std::shared_ptr<IAssetFolder>& source, const IProgressPresenterPtr& presenter,
                 const ILoggerPtr& logger) override {
        const auto start = Clock::now();
        // Entries may still sit in the stream's buffer, so closing belongs to the writing time;
        // left out, that cost would show up as rest.
        m_out.close();
        AssetFolderBase::EndWrite(source, presenter, logger);
        g_writingSeconds += Seconds(start);
        return 0;
    }
    AddAssetResult AddAsset(const std::shared_ptr<IAsset>& asset, const IProgressPresenterPtr&, const ILoggerPtr&,
                            const ICancelablePtr&, const std::string&) override {
        const auto start = Clock::now();
        auto mail = std::dynamic_pointer_cast<IEmailAsset>(asset);
        // The tests stop at the first that fails: the asset is not mail, the file is not open, the
        // entry reports a nonzero result, or the stream has gone bad. Each gives NotWritten, and
        // the time spent is counted either way.
        const AddStatus status = mail && m_out.is_open() && mail->WriteMboxEntry(m_out) == 0 && m_out.good()
                                     ? AddStatus::Written
                                     : AddStatus::NotWritten;
        g_writingSeconds += Seconds(start);
        return AddAssetResult{status, std::string()};
    }

    // Must be set before the first folder is created, since CreateAssetFolder builds the file
    // paths from it.
    static inline std::string s_dir;

private:
    static inline unsigned s_files = 0;
    std::ofstream m_out;
};

// A store whose folder tree starts as a bare root and grows as the export maps source folders into
// it.
class FileOutputStore : public AssetStoreBase {
public:
    static std::shared_ptr<FileOutputStore> Create(const std::string& path) {
        // Inherited constructors keep the access they have in the base class. Calling new inside
        // the class also reaches a protected one, which make_shared could not.
        return std::shared_ptr<FileOutputStore>(new FileOutputStore(path, L"Output", StoreType::Mbox, ""));
    }
    OpenStatus OpenStore(const IProgressPresenterPtr& presenter, const ICancelablePtr& cancel, const ILoggerPtr& logger,
                         bool createFolders, bool secondFlag, const StoreOpenHandle& handle1,
                         const StoreOpenHandle& handle2) override {
        return OpenStoreWithProtocol(presenter, cancel, logger, createFolders, secondFlag, handle1, handle2, nullptr);
    }
    OpenStatus BuildFolderTree(const IProgressPresenterPtr&, const ICancelablePtr&, const ILoggerPtr&) override {
        // An existing root is kept, so building the tree again does not drop the folders below it.
        // The root's path is the output directory itself; mail goes to the files of the folders
        // below.
        if (!GetRootFolderMutable())
            SetRootFolder(std::make_shared<FileOutputFolder>(L"", GetPath(), shared_from_this(), nullptr,
                                                             FolderType::StoreRoot));
        return OpenStatus::Ok;
    }
    // No folder is turned away for its type.
    bool SupportsFolderType(int) const override { return true; }

protected:
    using AssetStoreBase::AssetStoreBase;
};

// The conversion log, timed.
class TimingLogger : public ILogger {
public:
    // The real logger is wrapped so that Log can be timed; the other calls are passed on untimed
    // and would count as rest.
    explicit TimingLogger(const std::string& path) : m_logger(path, 0, 0) {}
    void Log(const std::wstring& text, bool toBrief, bool toFile) override {
        const auto start = Clock::now();
        m_logger.Log(text, toBrief, toFile);
        g_loggingSeconds += Seconds(start);
    }
    DVDataReadablePtr GetCompressedLog() override { return m_logger.GetCompressedLog(); }
    std::string GetPath() const override { return m_logger.GetPath(); }
    std::wstring GetTail(size_t count) override { return m_logger.GetTail(count); }

private:
    DrovaneLogger m_logger;
};

// Maps like the general-format provider: the mirrored source folder below the root.
class TimingProvider : public IOutputStoreProvider {
public:
    explicit TimingProvider(std::shared_ptr<FileOutputStore> store) : m_store(std::move(store)) {}
    // The asset and the flag play no part: the result depends on the source folder alone, looked
    // up from the store's root. The store must therefore be open and have its root before the
    // export starts.
    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const std::shared_ptr<IAsset>&, bool) override {
        const auto start = Clock::now();
        std::shared_ptr<IAssetFolderMutable> base = m_store->GetRootFolderMutable();
        auto folder = m_store->MapAssetFolderRelative(sourceFolder, base, true);
        g_mappingSeconds += Seconds(start);
        return folder;
    }
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override { return {m_store}; }
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override {
        return m_store->CloseStore(presenter, logger);
    }

private:
    std::shared_ptr<FileOutputStore> m_store;
};

}  // namespace

int main(int argc, char** argv) {
    int folderCount = 1000;
    int itemsPerFolder = 100;
    bool nested = false;
    // Numbers count by position, wherever --nested stands: "--nested 200 50" means 200 folders of
    // 50 items. Text that is not a number becomes 0, keeps its place and leaves that default as it
    // was.
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nested") == 0)
            nested = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    if (numbers.size() > 0 && numbers[0] > 0) folderCount = numbers[0];
    if (numbers.size() > 1 && numbers[1] > 0) itemsPerFolder = numbers[1];

    const fs::path work = MakeTempDir("menvara-bench-export");
    auto source = ScriptedSourceStore::Create();
    std::vector<IAssetFolderPtr> folders;
    std::vector<std::shared_ptr<ScriptedSourceFolder>> tops;
    for (int f = 0; f < folderCount; ++f) {
        std::vector<ScriptedItem> items(static_cast<size_t>(itemsPerFolder));
        for (int i = 0; i < itemsPerFolder; ++i) {
            items[i].description = L"Message " + std::to_wstring(i) + L" of folder " + std::to_wstring(f);
            items[i].body = "Subject: message " + std::to_string(i) + "\n\n" + std::string(400, 'x');
        }
        std::shared_ptr<AssetFolderBase> parent;
        if (nested) {
            // The first ten rounds each add a top folder, and later ones reuse them in turn:
            // folder 3 goes below Top 3, and so does folder 13. The top folders hold no items and
            // are not put in the list to export; they only give the mapping a longer path.
            if (tops.size() < 10) tops.push_back(source->AddFolder(nullptr, L"Top " + std::to_wstring(tops.size())));
            parent = tops[static_cast<size_t>(f) % tops.size()];
        }
        folders.push_back(source->AddFolder(parent, L"Folder " + std::to_wstring(f), FolderType::Mail, std::move(items)));
    }

    FileOutputFolder::s_dir = (work / "out").string();
    auto output = FileOutputStore::Create(FileOutputFolder::s_dir);
    fs::create_directories(work / "out");
    // Opening comes before the clock starts, as does generating the source items, so neither
    // counts in the run.
    output->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr);
    auto provider = std::make_shared<TimingProvider>(output);
    auto logger = std::make_shared<TimingLogger>((work / "Detailed Conversion Report.txt").string());
    auto presenter = std::make_shared<RecordingPresenter>();

    ExportRunResult result;
    int64_t total = folderCount, counter = 0;
    const auto start = Clock::now();
    RunExport(result, &total, presenter, folders, logger, presenter, provider, 0, true, &counter);
    const double seconds = Seconds(start);

    // This holds only while timed spans do not nest, since time counted in two sums would be
    // subtracted twice.
    const double rest = seconds - g_mappingSeconds - g_writingSeconds - g_loggingSeconds;
    std::printf("%d folders%s x %d items: status %d, %lld written, %lld failed\n", folderCount,
                nested ? " (nested)" : "", itemsPerFolder, StatusCode(result.status),
                static_cast<long long>(result.processed),
                static_cast<long long>(result.failed));
    std::printf("%-40s %8.3f s\n", "whole run", seconds);
    std::printf("%-40s %8.3f s  %5.1f %%\n", "mapping (GetOutputFolder)", g_mappingSeconds,
                100 * g_mappingSeconds / seconds);
    std::printf("%-40s %8.3f s  %5.1f %%\n", "writing (Begin/EndWrite, AddAsset)", g_writingSeconds,
                100 * g_writingSeconds / seconds);
    std::printf("%-40s %8.3f s  %5.1f %%\n", "writing the log", g_loggingSeconds, 100 * g_loggingSeconds / seconds);
    std::printf("%-40s %8.3f s  %5.1f %%\n", "rest (iteration, progress)", rest, 100 * rest / seconds);
    // For example, 0.5 s of mapping over 100,000 written items is 5 us each. The division is in
    // floating point, so a run that wrote nothing prints a non-finite value instead of stopping
    // the program.
    std::printf("%-40s %8.2f us\n", "mapping per item", 1e6 * g_mappingSeconds / static_cast<double>(result.processed));

    // The store is closed before its files are deleted, and the folder is removed whatever the
    // outcome; the exit code alone tells a caller whether the export succeeded.
    output->CloseStore(nullptr, nullptr);
    fs::remove_all(work);
    return result.status == ExportStatus::Success ? 0 : 1;
}
