#pragma once
// Where an export in the general formats writes each item: mail as MBOX (plain or
// Apple Mail layout) or EML, contacts as vCard, calendar events and tasks as
// iCalendar, notes as text notes, each kind in its own tree below the export
// folder ("Mails", "Contacts", "Calendar", "Notes", "Tasks").
//
// The output store of a kind is made and opened when the first item of that kind
// arrives. A store that cannot be made or opened is not retried: every item of its
// kind is then answered with no folder, so the export run counts and reports each
// of them as failed instead of writing into a store that never opened.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/IAssetStore.h"
#include "engine/IOutputStoreProvider.h"

namespace DrovaneMIMEEngineCommon {

// Makes the (unopened) output store of a kind (2 to 6) rooted at root for an export
// format; merge is true when the kind is written as one file per folder. Answers an
// empty pointer for a kind that has no store. The format stores live in a layer above
// the engine, which passes this in (see formats/GeneralFormatStores.h).
using OutputStoreFactory = std::function<std::shared_ptr<IAssetStoreMutable>(
    int kind, const std::string& root, int exportFormat, bool merge)>;

class OutputGeneralFormatStoreProvider : public IOutputStoreProvider,
                                         public std::enable_shared_from_this<OutputGeneralFormatStoreProvider> {
public:
    // exportFolder: UTF-8 folder below which the five roots are placed; each root is
    // the first free name of "Mails", "Contacts", "Calendar", "Notes", "Tasks" there
    // at construction time. Nothing is created on disk here.
    // exportFormat: StoreType code of the mail output: 1 Apple Mail mailboxes,
    // 6 plain MBOX, anything else EML.
    // mergeKinds: kinds written as one file per folder; defaultFolderKinds: kinds
    // whose items always go to their store's default folder (both taken as sets).
    // perStoreFolders: non-zero gives every source store its own sub-folder below
    // each root. factory makes the output stores (none: no kind has a store).
    // The handles are passed on to every output store's OpenStore.
    OutputGeneralFormatStoreProvider(std::string exportFolder, int exportFormat, std::vector<int> mergeKinds,
                                     std::vector<int> defaultFolderKinds, uint32_t perStoreFolders,
                                     OutputStoreFactory factory, StoreOpenHandle openHandle1 = {},
                                     StoreOpenHandle openHandle2 = {});
    ~OutputGeneralFormatStoreProvider() override;

    std::shared_ptr<IAssetFolderMutable> GetOutputFolder(const std::shared_ptr<IAssetFolder>& sourceFolder,
                                                         const std::shared_ptr<IAsset>& asset,
                                                         bool useDefaultFolders) override;
    // The stores made so far, in the order mail, contacts, calendar, notes, tasks.
    std::vector<std::shared_ptr<IAssetStoreMutable>> GetOutputStores() override;
    // Closes every store made so far (the answers are not looked at); 0.
    int32_t CloseOutputStores(const IProgressPresenterPtr& presenter, const ILoggerPtr& logger) override;

    // The output root of a kind (2 to 6); empty for other kinds.
    std::string GetOutputRoot(int kind) const;

protected:
    // Makes the (unopened) output store for a kind of 2 to 6 through the factory;
    // empty when the kind has no store. Tests replace it.
    virtual std::shared_ptr<IAssetStoreMutable> CreateOutputStore(int kind);

    bool IsMergeKind(int kind) const;
    bool IsDefaultFolderKind(int kind) const;
    int ExportFormat() const { return m_exportFormat; }

private:
    struct KindSlot {
        std::string root;
        std::shared_ptr<IAssetStoreMutable> store;
        bool openFailed = false;
        // Base folder per source store; keyed by the store object's identity.
        std::map<std::shared_ptr<IAssetStore>, std::shared_ptr<IAssetFolderMutable>,
                 std::owner_less<std::shared_ptr<IAssetStore>>>
            baseFolders;
    };
    // Slot of a kind of 2 to 6, else null.
    KindSlot* SlotOf(int kind);
    const KindSlot* SlotOf(int kind) const;
    // Makes and opens the kind's store on first use; false when it is not usable.
    bool EnsureStore(int kind, KindSlot& slot);

    const std::string m_exportFolder;
    const OutputStoreFactory m_factory;
    // Mail, contacts, calendar events, notes, tasks.
    KindSlot m_slots[5];
    const StoreOpenHandle m_openHandle1;
    const StoreOpenHandle m_openHandle2;
    const std::vector<int> m_mergeKinds;
    const std::vector<int> m_defaultFolderKinds;
    const int m_exportFormat;
    const uint32_t m_perStoreFolders;
};

using OutputGeneralFormatStoreProviderPtr = std::shared_ptr<OutputGeneralFormatStoreProvider>;

}  // namespace DrovaneMIMEEngineCommon
