/*
 * Pins down the contracts callers of the asset model lean on: fixed codes, the mapping from folder
 * type to asset kind, the agreement between an asset's reported kind and the interface it casts
 * to, and type ids handed out once per slot. Small concrete assets fill in what the partial base
 * classes leave open and are then used through IAsset pointers, as a writer would use them. The id
 * counters and the installed PST converter are process-wide, so the id tests compare values with
 * one another, and the converter test uninstalls its converter before it ends.
 */
#include "engine/AssetModel.h"
#include "engine/PSTConversionHooks.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <cstddef>
#include <vector>

using namespace DrovaneMIMEEngineCommon;

namespace {

// The last four rows are plain numbers, a negative and a very large one among them. They must give
// Any, so a lookup that indexes an array needs a bounds test at both ends.
TEST(FolderKindTable, MapsEveryFolderTypeToItsKind) {
    const struct {
        int folderType;
        int kind;
    } cases[] = {
        {FolderType::Calendar, AssetType::CalendarEvent},
        {FolderType::Contacts, AssetType::Contact},
        {FolderType::Unassigned, AssetType::Unassigned},
        {FolderType::Mail, AssetType::Email},
        {FolderType::Notes, AssetType::Note},
        {FolderType::Tasks, AssetType::Task},
        {FolderType::Ordinary, AssetType::Any},
        {FolderType::OnMyComputer, AssetType::Any},
        {FolderType::StoreRoot, AssetType::Any},
        {0, AssetType::Any},
        {10, AssetType::Any},
        {-1, AssetType::Any},
        {1 << 30, AssetType::Any},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderKindTable(c.folderType), c.kind) << "folder type " << c.folderType;
    // Evaluated while compiling, so FolderKindTable has to stay constexpr, and a change to either
    // mapping stops the build.
    static_assert(FolderKindTable(3) == 7 && FolderKindTable(4) == 2);
}

// The codes are compared with literals, so renumbering a constant fails here even though code that
// uses the names would still compile.
TEST(KindCodes, HaveTheirFixedValues) {
    EXPECT_EQ(AssetType::Any, 1);
    EXPECT_EQ(AssetType::Email, 2);
    EXPECT_EQ(AssetType::Note, 6);
    EXPECT_EQ(FolderType::StoreRoot, 9);
    EXPECT_EQ(StoreType::AppleMailMbox, 1);
    EXPECT_EQ(StoreType::EntourageArchive, 2);
    EXPECT_EQ(StoreType::Mbox, 6);
    EXPECT_EQ(StoreType::Eml, 7);
    EXPECT_EQ(StoreType::OlmArchive, 8);
    EXPECT_EQ(StoreType::VCard, 11);
    EXPECT_EQ(StoreType::ICalendar, 12);
}

// Minimal concrete assets over the partial implementations.
class TestMail : public EmailAssetBase {
public:
    // The base class getters answer from these members; the tests read the same values back
    // through IAsset.
    TestMail() {
        m_description = L"From : a\r\nDate : b\r\nSubject : c";
        m_messageId = "<id@x>";
        m_fileName = L"c";
    }
    int64_t GetSize() const override { return 10; }
    int WriteMboxEntry(std::ostream&) override { return 0; }
    int WriteTo(const DVDataStreamOutPtr&) override { return 0; }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }
};

class TestContact : public ContactAssetBase {
public:
    int64_t GetSize() const override { return 0; }
    int WriteVCard(std::ostream&, int) override { return 0; }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }
};

class TestEvent : public CalendarAssetBase {
public:
    int64_t GetSize() const override { return 0; }
    int WriteICS(std::ostream&, int) override { return 0; }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }
};

class TestTask : public TaskAssetBase {
public:
    int64_t GetSize() const override { return 0; }
    int WriteICS(std::ostream&, int, int) override { return 2; }
    int ConvertToPST(PSTConversionContext&, const PSTMessagePtr&) override { return 2; }
};

// Derives straight from the interface, so it supplies description, file name and XML conversion
// itself. Its ConvertToXML returns 2 instead of throwing, which is why the test of the refusal
// texts has no row for it.
class TestNote : public INoteAsset {
public:
    std::wstring GetDescription() const override { return L""; }
    std::wstring GetFileName() const override { return L"note"; }
    int64_t GetSize() const override { return 0; }
    int ConvertToXML(std::ostream&) override { return 2; }
    // A stream converts to true while neither its fail nor its bad bit is set, so a failed write
    // gives false.
    bool WriteNote(std::ostream& out) override { return static_cast<bool>(out << "text"); }
};

TEST(Assets, KindComesFromTheKindInterfaceAndConvertsBack) {
    const std::vector<std::pair<std::shared_ptr<IAsset>, int>> cases = {
        {std::make_shared<TestMail>(), AssetType::Email},
        {std::make_shared<TestContact>(), AssetType::Contact},
        {std::make_shared<TestEvent>(), AssetType::CalendarEvent},
        {std::make_shared<TestTask>(), AssetType::Task},
        {std::make_shared<TestNote>(), AssetType::Note},
    };
    // Comparing two booleans checks both directions. For TestMail the Email line needs a
    // successful cast, and the other four need a null one, so an asset that also implemented a
    // second kind's interface would fail.
    for (const auto& [asset, kind] : cases) {
        EXPECT_EQ(asset->GetAssetType(), kind);
        EXPECT_EQ(asset->GetAssetFlags(), 0);
        // A writer tells the kind and converts to the matching interface.
        EXPECT_EQ(kind == AssetType::Email, std::dynamic_pointer_cast<IEmailAsset>(asset) != nullptr);
        EXPECT_EQ(kind == AssetType::Contact, std::dynamic_pointer_cast<IContactAsset>(asset) != nullptr);
        EXPECT_EQ(kind == AssetType::CalendarEvent, std::dynamic_pointer_cast<ICalendarEventAsset>(asset) != nullptr);
        EXPECT_EQ(kind == AssetType::Task, std::dynamic_pointer_cast<ITaskAsset>(asset) != nullptr);
        EXPECT_EQ(kind == AssetType::Note, std::dynamic_pointer_cast<INoteAsset>(asset) != nullptr);
    }
}

TEST(Assets, EmailBaseAnswersTheValuesTheConstructorSet) {
    auto mail = std::make_shared<TestMail>();
    std::shared_ptr<IAsset> asset = mail;
    EXPECT_EQ(asset->GetDescription(), L"From : a\r\nDate : b\r\nSubject : c");
    EXPECT_EQ(asset->GetFileName(), L"c");
    EXPECT_EQ(mail->GetMessageId(), "<id@x>");
}

TEST(Assets, PartialImplementationsRefuseXmlWithTheirTexts) {
    const std::vector<std::pair<std::shared_ptr<IAsset>, std::string>> cases = {
        {std::make_shared<TestMail>(), "EmailAssetBase::ConvertToXML : Not Implemented."},
        {std::make_shared<TestContact>(), "ContactAssetBase::ConvertToXML : Not Implemented."},
        {std::make_shared<TestEvent>(), "CalendarAssetBase::ConvertToXML : Not Implemented."},
        {std::make_shared<TestTask>(), "Implement in derived class."},
    };
    for (const auto& [asset, text] : cases) {
        std::ostringstream out;
        try {
            asset->ConvertToXML(out);
            // Reached only if ConvertToXML returned normally. ADD_FAILURE records that and lets
            // the loop go on to the remaining types.
            ADD_FAILURE() << "no exception for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        // The refusal comes before any output, so a caller that catches it finds no half-written
        // XML in its stream.
        EXPECT_TRUE(out.str().empty());
    }
}

// No constructor argument carries the disposition, so Handle has to come from the class itself. A
// null asset is valid input, and the count, text and status given with it are kept.
TEST(QueryResult, KeepsItsValuesAndAlwaysAsksToHandleTheItem) {
    auto asset = std::make_shared<TestMail>();
    const struct {
        std::shared_ptr<IAsset> asset;
        uint64_t count;
        std::string text;
        QueryStatus status;
    } cases[] = {
        {asset, 1, "", QueryStatus::Ok},
        {asset, 4096, "from-line", QueryStatus::Ok},
        {nullptr, 0, "", QueryStatus::Unreadable},  // end of items
        {nullptr, 1, "bad", QueryStatus::UnreadableStop},
    };
    for (const auto& c : cases) {
        std::shared_ptr<IAssetQueryResult> result = std::make_shared<NewAssetQueryResult>(c.asset, c.count, c.text, c.status);
        EXPECT_EQ(result->GetAsset(), c.asset);
        EXPECT_EQ(result->GetCount(), c.count);
        EXPECT_EQ(result->GetText(), c.text);
        EXPECT_EQ(result->GetStatus(), c.status);
        EXPECT_EQ(result->GetDisposition(), QueryDisposition::Handle);
    }
}

// A slot holding 0 counts as unset: the first call stores the counter's next value in it and
// returns that, and later calls return what the slot holds.
TEST(TypeIdRegistry, FillsASlotOnceWithTheNextValue) {
    uint64_t first = 0, second = 0;
    uint64_t a = NextNotificationTypeId(&first);
    uint64_t b = NextNotificationTypeId(&second);
    // Other tests in this process may have drawn ids already, so the first value has only a lower
    // bound.
    EXPECT_GE(a, 1u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(first, a);
    EXPECT_EQ(NextNotificationTypeId(&first), a) << "a slot once set never changes";

    // Any value other than 0 is returned as it stands, even one the counter never gave out.
    uint64_t preset = 12345;
    EXPECT_EQ(NextInterfaceId(&preset), 12345u);
}

// The calls alternate to expose a shared counter: starting from 1 it would give n1 = 1, i1 = 2, n2
// = 3, and n2 would not be n1 + 1.
TEST(TypeIdRegistry, TheTwoCountersAreIndependent) {
    uint64_t n1 = 0, i1 = 0, n2 = 0, i2 = 0;
    NextNotificationTypeId(&n1);
    NextInterfaceId(&i1);
    NextNotificationTypeId(&n2);
    NextInterfaceId(&i2);
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_EQ(i2, i1 + 1);
}

// All threads walk the same slots in the same order, which makes them likely to meet on a slot
// that is still 0.
TEST(TypeIdRegistry, ThreadsRacingForSlotsGetOneIdPerSlot) {
    constexpr int kSlots = 64, kThreads = 6;
    std::vector<uint64_t> slots(kSlots, 0);
    std::vector<std::vector<uint64_t>> seen(kThreads, std::vector<uint64_t>(kSlots));
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while threads run. Each
    // thread writes only its own row of seen, so recording needs no lock.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int s = 0; s < kSlots; ++s) seen[t][s] = NextNotificationTypeId(&slots[s]);
        });
    for (auto& th : threads) th.join();
    // Ids given to two slots would collapse in the set and leave fewer than 64 values.
    std::set<uint64_t> distinct(slots.begin(), slots.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kSlots));
    EXPECT_EQ(distinct.count(0), 0u);
    // A thread that loses the race for a slot must return the winner's id, not one it drew itself.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], slots);
}

TEST(TypeIdRegistry, StoresAndFoldersHaveOneSenderIdEach) {
    uint64_t store = AssetStoreInterfaceId(), folder = AssetFolderInterfaceId();
    EXPECT_NE(store, 0u);
    EXPECT_NE(folder, 0u);
    EXPECT_NE(store, folder);
    EXPECT_EQ(AssetStoreInterfaceId(), store);
    EXPECT_EQ(AssetFolderInterfaceId(), folder);
}

}  // namespace

// ---- The way to the PST converters ----------------------------------------------

namespace {
IAsset* g_seenAsset = nullptr;
// Answers 0, where 2 is the answer with no converter installed, so the result alone tells whether
// it ran.
int RecordingConverter(PSTConversionContext&, IAsset& asset, const PSTMessagePtr&) {
    g_seenAsset = &asset;
    return 0;
}
}  // namespace

TEST(PSTConversionHooks, AssetsReachTheInstalledConverterOnly) {
    TestEvent event;
    // RecordingConverter ignores its context, so a zeroed buffer with the strictest alignment
    // takes its place. A converter that looked inside would need a real context.
    alignas(std::max_align_t) unsigned char storage[64] = {};
    PSTConversionContext& context = *reinterpret_cast<PSTConversionContext*>(storage);
    EXPECT_EQ(ConvertAssetToPST(context, event, nullptr), 2);
    SetPSTAssetConverter(&RecordingConverter);
    EXPECT_EQ(ConvertAssetToPST(context, event, nullptr), 0);
    // Equal addresses show that the converter received the caller's own object and not a copy.
    EXPECT_EQ(g_seenAsset, &event);
    // Null uninstalls the converter. Without this call it would stay in place for whatever runs
    // later in the process.
    SetPSTAssetConverter(nullptr);
    EXPECT_EQ(ConvertAssetToPST(context, event, nullptr), 2);
}
