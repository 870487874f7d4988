// The general-format output provider's routing: which output store each kind goes
// to, where below it, when stores are made, and what happens when one cannot open.
// The output stores here are scripted; the real format stores are exercised by
// tests/formats/test_general_format_stores.cpp and the export tests in tests/app.
#include "engine/DrovaneLogger.h"
#include "engine/ExportRun.h"
#include "engine/OutputGeneralFormatStoreProvider.h"
#include "tests/engine/output_provider_fixture.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// An output store whose opening fails.
class UnopenableStore : public ScriptedOutputStore {
public:
    UnopenableStore() : ScriptedOutputStore("/nowhere", L"", StoreType::Eml, "") {}
    OpenStatus OpenStore(const IProgressPresenterPtr&, const ICancelablePtr&, const ILoggerPtr&, bool, bool,
                         const StoreOpenHandle&, const StoreOpenHandle&) override {
        // Counted so a test can prove that a failed opening is not tried again for later items.
        ++openCalls;
        return OpenStatus::Failed;
    }
    int openCalls = 0;
};

// The provider over scripted stores: every kind gets a ScriptedOutputStore at its root.
class ScriptedStoreProvider : public OutputGeneralFormatStoreProvider {
public:
    using OutputGeneralFormatStoreProvider::OutputGeneralFormatStoreProvider;

    std::map<int, int> created;                     // kind -> stores made
    std::map<int, std::shared_ptr<UnopenableStore>> unopenable;  // kinds whose store fails to open
    std::set<int> throwing;                         // kinds whose store cannot be set up

protected:
    // Replaces the provider's store factory. The count goes up before anything can fail, so a kind
    // whose store throws is still recorded as tried; the throwing set is checked before the
    // unopenable map.
    std::shared_ptr<IAssetStoreMutable> CreateOutputStore(int kind) override {
        ++created[kind];
        if (throwing.count(kind) != 0) throw std::runtime_error("Unable to init");
        if (auto it = unopenable.find(kind); it != unopenable.end()) return it->second;
        // Placing the store at its kind's root lets tests recognise it later by comparing GetPath
        // with GetOutputRoot.
        return ScriptedOutputStore::Create(L"", GetOutputRoot(kind));
    }
};

class GeneralOutputProvider : public OutputProviderFixture {
protected:
    // The defaults give plain mirroring with all source stores sharing one tree. A perStore of 1
    // puts each source store under a subfolder of its own.
    std::shared_ptr<ScriptedStoreProvider> Make(int format, std::vector<int> merge = {},
                                                std::vector<int> defaults = {}, uint32_t perStore = 0) {
        return std::make_shared<ScriptedStoreProvider>(m_dir.string(), format, merge, defaults, perStore, nullptr);
    }
};

TEST_F(GeneralOutputProvider, RootsAreFreeNamesJudgedAtConstructionAndNothingIsCreated) {
    // These must exist before Make, because the free names are chosen in the constructor.
    fs::create_directory(m_dir / "Mails");
    fs::create_directory(m_dir / "Mails (1)");
    fs::create_directory(m_dir / "Tasks");
    auto provider = Make(StoreType::Eml);
    // "Mails" and "Mails (1)" are both taken, so the search goes on to "Mails (2)". "Tasks" is
    // taken once and becomes "Tasks (1)", while the other kinds keep their plain names.
    EXPECT_EQ(provider->GetOutputRoot(AssetType::Email), (m_dir / "Mails (2)").string());
    EXPECT_EQ(provider->GetOutputRoot(AssetType::Contact), (m_dir / "Contacts").string());
    EXPECT_EQ(provider->GetOutputRoot(AssetType::CalendarEvent), (m_dir / "Calendar").string());
    EXPECT_EQ(provider->GetOutputRoot(AssetType::Note), (m_dir / "Notes").string());
    EXPECT_EQ(provider->GetOutputRoot(AssetType::Task), (m_dir / "Tasks (1)").string());
    // Any is not a kind with an output of its own, so it has no root.
    EXPECT_EQ(provider->GetOutputRoot(AssetType::Any), "");
    // Choosing a name neither creates its directory nor makes a store; both wait until an item
    // needs them.
    EXPECT_FALSE(fs::exists(m_dir / "Contacts"));
    EXPECT_TRUE(provider->GetOutputStores().empty());
}

// Where each kind lands, by output format: the mirrored source path or the
// store's default folder.
TEST_F(GeneralOutputProvider, KindsMirrorTheSourceTreeOrGoToDefaultFolders) {
    struct Case {
        const char* name;
        int format;
        std::vector<int> merge, defaults;
        bool useDefaultFolders;
        std::map<int, std::wstring> expected;  // kind -> full path of the answer
    };
    // The apple mail case tells the two lists apart: contacts (3) and calendar (4) stand in both
    // and go to default folders, while tasks (5) stand in merge alone and still mirror the source.
    // Notes (6) stand in neither and mirror too. The repeated 3 in defaults has no effect on the
    // result.
    const std::vector<Case> cases = {
        {"eml", StoreType::Eml, {}, {}, false,
         {{AssetType::Email, L"/On My Computer/Inbox/"},
          {AssetType::Contact, L"/On My Computer/Inbox/"},
          {AssetType::CalendarEvent, L"/On My Computer/Inbox/"},
          {AssetType::Task, L"/On My Computer/Inbox/"},
          {AssetType::Note, L"/On My Computer/Inbox/"}}},
        {"apple mail", StoreType::AppleMailMbox, {3, 4, 5}, {3, 4, 3, 3}, false,
         {{AssetType::Email, L"/On My Computer/Inbox/"},
          {AssetType::Contact, L"/Default 3/"},
          {AssetType::CalendarEvent, L"/Default 4/"},
          {AssetType::Task, L"/On My Computer/Inbox/"},
          {AssetType::Note, L"/On My Computer/Inbox/"}}},
        {"default folders asked", StoreType::Mbox, {}, {}, true,
         {{AssetType::Email, L"/Default 2/"},
          {AssetType::Contact, L"/Default 3/"},
          {AssetType::CalendarEvent, L"/Default 4/"},
          {AssetType::Task, L"/Default 5/"},
          {AssetType::Note, L"/Default 6/"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = Make(c.format, c.merge, c.defaults);
        for (const auto& [kind, path] : c.expected) {
            // Each kind is asked with the same mail folder as its source, so the choice of store
            // has to come from the asset's kind and not from the folder's type.
            auto folder = provider->GetOutputFolder(m_inbox, AssetOf(kind), c.useDefaultFolders);
            ASSERT_TRUE(folder) << kind;
            EXPECT_EQ(folder->GetFullPath(), path) << kind;
            EXPECT_EQ(folder->GetStore()->GetPath(), provider->GetOutputRoot(kind));
        }
        // One store per kind, made once, listed mail, contacts, calendar, notes, tasks.
        for (int kind : {2, 3, 4, 5, 6}) provider->GetOutputFolder(m_contacts, AssetOf(kind), c.useDefaultFolders);
        for (int kind : {2, 3, 4, 5, 6}) EXPECT_EQ(provider->created[kind], 1) << kind;
        std::vector<std::string> paths;
        for (const auto& store : provider->GetOutputStores()) paths.push_back(store->GetPath());
        // The order is fixed by kind and is not the order of creation: the loop over the map asked
        // for tasks (5) before notes (6), yet notes are listed first.
        EXPECT_EQ(paths, (std::vector<std::string>{provider->GetOutputRoot(2), provider->GetOutputRoot(3),
                                                   provider->GetOutputRoot(4), provider->GetOutputRoot(6),
                                                   provider->GetOutputRoot(5)}));
        EXPECT_EQ(provider->CloseOutputStores(nullptr, nullptr), 0);
        // Closing leaves the stores in the list, so they can still be inspected afterwards.
        for (const auto& store : provider->GetOutputStores()) EXPECT_FALSE(store->IsOpen());
    }
}

TEST_F(GeneralOutputProvider, OnlyTheKindsMetAreMadeAndClosed) {
    auto provider = Make(StoreType::Mbox);
    auto first = provider->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false);
    auto again = provider->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false);
    ASSERT_TRUE(first);
    // The second request must return the same folder object, not a new one with an equal path.
    EXPECT_EQ(first, again);
    ASSERT_EQ(provider->GetOutputStores().size(), 1u);
    auto store = provider->GetOutputStores()[0];
    EXPECT_TRUE(store->IsOpen());
    provider->CloseOutputStores(nullptr, nullptr);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_EQ(provider->GetOutputStores().size(), 1u);  // the slot keeps its store
}

TEST_F(GeneralOutputProvider, TwoSourceStoresShareATreeOrGetTheirOwnSubFolders) {
    auto second = ScriptedSourceStore::Create(L"Archive", "/in/other/Archive.olm");
    ASSERT_EQ(second->Open(), OpenStatus::Ok);
    // Builds the same path that m_inbox has in the fixture's own source store, so the two inboxes
    // collide when both map into one tree.
    auto otherInbox = second->AddFolder(second->AddFolder(nullptr, L"On My Computer", FolderType::OnMyComputer),
                                        L"Inbox", FolderType::Mail);

    auto shared = Make(StoreType::Eml);
    auto a = shared->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false);
    auto b = shared->GetOutputFolder(otherInbox, AssetOf(AssetType::Email), false);
    // With perStore at 0 the source store plays no part in the path, so both inboxes merge into
    // one output folder.
    EXPECT_EQ(a, b);

    auto separate = Make(StoreType::Eml, {}, {}, 1);
    a = separate->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false);
    b = separate->GetOutputFolder(otherInbox, AssetOf(AssetType::Email), false);
    auto contact = separate->GetOutputFolder(m_contacts, AssetOf(AssetType::Contact), false);
    ASSERT_TRUE(a && b && contact);
    EXPECT_EQ(a->GetFullPath(), L"/Archive/On My Computer/Inbox/");
    // Both source stores ask for a subfolder called "Archive". The first to arrive gets the plain
    // name and the second gets " (1)", the same numbering as for the roots.
    EXPECT_EQ(b->GetFullPath(), L"/Archive (1)/On My Computer/Inbox/");
    // The first source store is "Archive" in the contacts output as well, although this request
    // came after the second source had been given its numbered name.
    EXPECT_EQ(contact->GetFullPath(), L"/Archive/On My Computer/Contacts/");
    // Two levels above Inbox is the subfolder made for the source store. Its type follows the
    // output it sits in: ordinary in the mail store, contacts in the contacts store.
    EXPECT_EQ(a->GetParentFolder()->GetParentFolder()->GetFolderType(), FolderType::Ordinary);
    EXPECT_EQ(contact->GetParentFolder()->GetParentFolder()->GetFolderType(), FolderType::Contacts);
}

// A store that cannot be made or opened is tried once; every item of its kind is
// then answered with no folder (the run counts each as failed), other kinds go on.
TEST_F(GeneralOutputProvider, AStoreThatCannotOpenFailsEveryItemOfItsKindOnly) {
    auto provider = Make(StoreType::Eml);
    auto unopenable = std::make_shared<UnopenableStore>();
    provider->unopenable[AssetType::Email] = unopenable;
    // Covers the other way to fail: here the factory throws, while the mail store is created and
    // then refuses to open. Both must come back as an empty folder, with no exception reaching the
    // caller.
    provider->throwing.insert(AssetType::Contact);
    // Three rounds with the kinds interleaved show that a failure is remembered, since the counts
    // below stay at 1, and that calendar items still find their folder after each failure.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(provider->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false));
        EXPECT_FALSE(provider->GetOutputFolder(m_contacts, AssetOf(AssetType::Contact), false));
        EXPECT_TRUE(provider->GetOutputFolder(m_calendar, AssetOf(AssetType::CalendarEvent), false));
    }
    EXPECT_EQ(unopenable->openCalls, 1);
    EXPECT_EQ(provider->created[AssetType::Email], 1);
    EXPECT_EQ(provider->created[AssetType::Contact], 1);
    // Without an asset there is no kind to route by, so the answer is no folder.
    EXPECT_FALSE(provider->GetOutputFolder(m_inbox, nullptr, false));
}

}  // namespace
