// The general-format provider over the real format stores: the store made per kind
// and format, and what happens when the export folder cannot be made.
#include "engine/DrovaneLogger.h"
#include "engine/ExportRun.h"
#include "engine/OutputGeneralFormatStoreProvider.h"
#include "formats/GeneralFormatStores.h"
#include "tests/engine/output_provider_fixture.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

using GeneralOutputProvider = OutputProviderFixture;

// The provider over the real format stores: the store made per kind and format.
TEST_F(GeneralOutputProvider, RealStoresFollowTheFormatAndTheMergeKinds) {
    // Each row pairs constructor arguments of the provider with the result they must give. format
    // goes in, mailStoreType is the store type that must come out, and the two differ when the
    // format is not a known one.
    struct Case {
        int format;
        int mailStoreType;
        std::vector<int> merge, defaults;
        bool contactToDefault;  // the contact goes to its store's default folder
    };
    // Format 99 stands for an unknown value and must end in an Eml mail store. The Eml row lists 3
    // in merge but nothing in defaults, and the contact still keeps its own folder path; only the
    // first row, with entries in both lists, sends it to the default folder.
    const std::vector<Case> cases = {
        {StoreType::AppleMailMbox, StoreType::AppleMailMbox, {3, 4, 5}, {3, 4}, true},
        {StoreType::Mbox, StoreType::Mbox, {}, {}, false},
        {StoreType::Eml, StoreType::Eml, {3}, {}, false},
        {99, StoreType::Eml, {}, {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The counter is raised before use, so the four rows export to folders 1 to 4 and no row
        // sees directories left by another.
        const fs::path folder = m_dir / std::to_string(++n);
        auto provider = std::make_shared<OutputGeneralFormatStoreProvider>(folder.string(), c.format, c.merge,
                                                                           c.defaults, 0, &MakeGeneralFormatStore);
        auto mail = provider->GetOutputFolder(m_inbox, AssetOf(AssetType::Email), false);
        auto contact = provider->GetOutputFolder(m_contacts, AssetOf(AssetType::Contact), false);
        auto event = provider->GetOutputFolder(m_calendar, AssetOf(AssetType::CalendarEvent), false);
        // The lines below dereference all three folders, so a null one has to end the test here.
        ASSERT_TRUE(mail && contact && event);
        EXPECT_EQ(mail->GetStore()->GetStoreType(), c.mailStoreType);
        EXPECT_EQ(mail->GetStore()->GetPath(), (folder / "Mails").string());
        EXPECT_EQ(mail->GetFullPath(), L"/On My Computer/Inbox/");
        EXPECT_EQ(contact->GetStore()->GetStoreType(), StoreType::VCard);
        // This compares pointers: a merged contact must get the very folder object that its store
        // holds as default, not another one with an equal path.
        if (c.contactToDefault)
            EXPECT_EQ(contact, contact->GetStoreMutable()->GetDefaultFolderMutable(AssetType::Contact, false));
        else
            EXPECT_EQ(contact->GetFullPath(), L"/On My Computer/Contacts/");
        EXPECT_EQ(event->GetStore()->GetStoreType(), StoreType::ICalendar);
        // Mail, contact and event each open one store, whatever the format is; only the mail
        // store's type changes with it.
        EXPECT_EQ(provider->GetOutputStores().size(), 3u);
        EXPECT_TRUE(fs::is_directory(folder / "Mails"));
        EXPECT_EQ(provider->CloseOutputStores(nullptr, nullptr), 0);
    }
}

// An export folder that cannot be made (a file stands in its way): nothing is
// written, and every item of the run counts as failed.
TEST_F(GeneralOutputProvider, ItemsOfStoresThatCannotBeWrittenCountAsFailed) {
    // A regular file takes the place of the parent directory, so creating "file/out" below it has
    // to fail.
    WriteFileBytes(m_dir / "file", "x");
    auto provider = std::make_shared<OutputGeneralFormatStoreProvider>((m_dir / "file" / "out").string(),
                                                                       StoreType::Mbox, std::vector<int>{},
                                                                       std::vector<int>{}, 0,
                                                                       &MakeGeneralFormatStore);
    // The three folders hold 3 + 2 + 2 = 7 items, which is the failed count expected below.
    m_inbox->SetItems(MakeItems(3, AssetType::Email));
    m_contacts->SetItems(MakeItems(2, AssetType::Contact));
    m_calendar->SetItems(MakeItems(2, AssetType::CalendarEvent));
    auto logger = std::make_shared<DrovaneLogger>((m_dir / "log.txt").string(), 0, 0);
    auto presenter = std::make_shared<RecordingPresenter>();
    ExportRunResult result;
    // This figure is 3 while the folders hold 7 items, so the expected failed count follows the
    // items met during the run and not the total passed in.
    const int64_t total = 3;
    int64_t counter = 0;
    RunExport(result, &total, presenter, {m_inbox, m_contacts, m_calendar}, logger, presenter, provider, 0, true,
              &counter);
    provider->CloseOutputStores(presenter, logger);
    // An item counts as either processed or failed: with no writable store the split is 0 and 7,
    // and the status reports errors instead of the run being cut short.
    EXPECT_EQ(result.processed, 0);
    EXPECT_EQ(result.failed, 7);
    EXPECT_EQ(result.status, ExportStatus::Errors);
    EXPECT_FALSE(fs::exists(m_dir / "file" / "out"));
}

}  // namespace
