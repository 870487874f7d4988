// The Entourage archive package: the description files and their template, the
// package's folders and item file names, mailboxes closed after writing, reopening a
// package and the output provider (the sample archives exported to a package are read
// back in tests/app/test_entourage_samples.cpp).
#include "formats/MSEAssetStore.h"
#include "formats/OutputMSEStoreProvider.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Bundle.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/ExportRun.h"
#include "tests/formats/entourage_test_support.h"
#include "tests/formats/mail_store_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using namespace mailtest;
using menvara::test::MakeScriptedAsset;
using menvara::test::MakeTempDir;
using menvara::test::RecordingPresenter;
using menvara::test::ScriptedItem;
using menvara::test::ScriptedSourceStore;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// A caller that passes answer gets the status to judge for itself and nothing is checked here;
// without it anything but Ok fails the test. Create is true for a new package and false to open
// what is on disk.
std::shared_ptr<MSEAssetStore> OpenPackage(const fs::path& path, bool create, OpenStatus* answer = nullptr) {
    auto store = std::make_shared<MSEAssetStore>(path.string(), L"", ":memory:");
    const OpenStatus result = store->OpenStore(nullptr, nullptr, nullptr, create, false, nullptr, nullptr);
    if (answer) *answer = result;
    else EXPECT_EQ(result, OpenStatus::Ok);
    return store;
}

// The description is the same for each item, so tests tell items apart by their body; for a
// calendar event the body text turns up as its SUMMARY.
std::shared_ptr<IAsset> Asset(int kind, const std::string& body) {
    ScriptedItem item;
    item.kind = kind;
    item.body = body;
    item.description = L"item";
    return MakeScriptedAsset(item);
}

AddAssetResult Write(const std::shared_ptr<IAssetFolderMutable>& folder, const std::shared_ptr<IAsset>& asset) {
    return folder->AddAsset(asset, nullptr, nullptr, nullptr, "");
}

// Lists directories as well as files, which the provider test needs because packages are
// directories. The result is sorted, so tests can refer to names by position.
std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class EntouragePackage : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("menvara-entourage");
        // Requests recorded by an earlier test would otherwise be counted in a test that expects
        // exactly one.
        ClearRecordedTypeAndCreatorRequests();
    }
    // Runs after a failed ASSERT as well, so tests of this fixture need no cleanup of their own.
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

// ---- Description files ----------------------------------------------------------------

TEST(EntourageTemplate, IsOneFrameWithoutSizeHoldingTheBundleTexts) {
    const auto frame = ArchivePackageTemplate();
    // The frame does not say how large its content is, so a reader cannot size its buffer from it
    // and has to decompress as a stream, as done below.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    // The first frame is as long as the whole data: nothing follows it, neither a second frame nor
    // padding.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());

    // Expanded independently of the package writer, the three ranges are the texts the
    // bundle carries for the same files.
    std::string expanded(4096, '\0');
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer out{expanded.data(), expanded.size(), 0};
    // Zero means that the frame has been read to its end and its output written out completely; a
    // positive value would mean there is more to come.
    EXPECT_EQ(ZSTD_decompressStream(context, &out, &in), 0u);
    ZSTD_freeDCtx(context);
    // Cuts off the unused part of the buffer, so that the size check at the end sees the real
    // length of the content.
    expanded.resize(out.pos);
    const std::pair<const char*, const char*> resources[] = {
        {"Entourage_Archive", "xml"}, {"Entourage_Info", "plist"}, {"Entourage_PkgInfo", ""}};
    for (size_t i = 0; i < 3; ++i) {
        // The table of ranges and the resource list run in parallel: entry i must name the same
        // file in both.
        const auto& file = kArchivePackageFiles[i];
        EXPECT_EQ(expanded.substr(file.offset, file.length), *GetBundleResource(resources[i].first, resources[i].second))
            << file.relativePath;
    }
    // The sizes add up: 269 for Archive.xml, 424 for Info.plist and 8 for PkgInfo make 701, so the
    // three ranges can fill the content without a gap. A changed resource needs a new template and
    // new ranges.
    EXPECT_EQ(expanded.size(), 701u);
}

TEST_F(EntouragePackage, NewPackageHasItsFoldersAndExactDescriptionFiles) {
    // The directory deep does not exist yet, so opening has to make the parents of the package
    // too.
    const fs::path p = m_dir / "deep" / "Converted Entourage Archive.rge";
    auto store = OpenPackage(p, true);
    ASSERT_TRUE(store->IsOpen());
    EXPECT_EQ(store->GetStoreType(), StoreType::EntourageArchive);
    EXPECT_EQ(store->GetDisplayName(), L"Entourage Archive");
    for (const char* dir : {"Mail", "Contacts", "Calendar", "Contents"}) EXPECT_TRUE(fs::is_directory(p / dir)) << dir;

    const std::string archive = ReadFile(p / "Archive.xml");
    const std::string info = ReadFile(p / "Contents" / "Info.plist");
    EXPECT_EQ(archive.size(), 269u);
    EXPECT_EQ(info.size(), 424u);
    // Two codes of four characters each: the type is rge with a trailing space, the creator OPIM.
    // Info.plist repeats them as separate values below, so the space must not be trimmed.
    EXPECT_EQ(ReadFile(p / "Contents" / "PkgInfo"), "rge OPIM");
    EXPECT_EQ(archive.substr(0, 142),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    // Line ends are counted because the files are compared as bytes elsewhere: LF throughout and
    // no CR, whatever changes the resources go through.
    EXPECT_EQ(Occurrences(archive, "\n"), 10u);
    EXPECT_EQ(Occurrences(info, "\n"), 14u);
    EXPECT_EQ(Occurrences(archive + info, "\r"), 0u);
    // A plist parser reads both files, which checks that they are well formed and not merely of
    // the right length.
    EXPECT_EQ(RunPython(kPlistReader, {(p / "Archive.xml").string(), (p / "Contents" / "Info.plist").string()}),
              "Type='All';Version=1\n"
              "CFBundleDevelopmentRegion='English';CFBundleInfoDictionaryVersion='6.0';"
              "CFBundlePackageType='rge ';CFBundleSignature='OPIM'\n");

    // Archive.xml is asked for its type and creator; nothing else is yet.
    const auto requests = RecordedTypeAndCreatorRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, (p / "Archive.xml").string());
    EXPECT_EQ(requests[0].type, kHFSTypeText);
    EXPECT_EQ(requests[0].creator, kHFSCreatorOPIM);

    // The tree: a root over the package with Mail, Contacts and Calendar.
    auto root = store->GetRootFolderMutable();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetFolderType(), FolderType::StoreRoot);
    // The root is named after the package directory without its extension.
    EXPECT_EQ(root->GetDisplayName(true), L"Converted Entourage Archive");
    std::set<std::wstring> names;
    for (const auto& child : root->GetChildFolders()) names.insert(child->GetDisplayName(true));
    EXPECT_EQ(names, (std::set<std::wstring>{L"Mail", L"Contacts", L"Calendar"}));

    auto mail = store->GetDefaultFolderMutable(AssetType::Email, false);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->GetDisplayName(true), L"Mail");
    // Being the default folder is a property of the base class and not of the interface, hence the
    // cast.
    EXPECT_TRUE(std::dynamic_pointer_cast<AssetFolderBase>(mail)->IsDefaultFolder());
    // Kinds without a folder of their own, and 0 for no kind, are answered with Mail. That does
    // not mean Mail will take them: a task written into a mail folder is refused.
    for (int kind : {AssetType::Task, AssetType::Note, 0}) EXPECT_EQ(store->GetDefaultFolderMutable(kind, false), mail);
    // The default folders are the very objects in the tree, not second ones over the same
    // directory, which would each keep a count of their own.
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, false), root->GetChildFolderMutable(L"Contacts"));
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::CalendarEvent, false), root->GetChildFolderMutable(L"Calendar"));
    EXPECT_TRUE(store->SupportsFolderType(FolderType::Calendar));
    EXPECT_TRUE(store->SupportsFolderType(FolderType::Contacts));
    EXPECT_FALSE(store->SupportsFolderType(FolderType::Mail));
}

TEST_F(EntouragePackage, DescriptionFilesAreRewrittenWhole) {
    const fs::path p = m_dir / "P.rge";
    // Each old file is longer than its new text, so writing without cutting the file first would
    // leave a tail behind. PkgInfo even starts with the right text, so just its length gives it
    // away.
    WriteFile(p / "Archive.xml", std::string(5000, 'x'));
    WriteFile(p / "Contents" / "Info.plist", std::string(900, 'y'));
    WriteFile(p / "Contents" / "PkgInfo", "rge OPIM and more");
    // The store is gone at the end of this statement; the files must be complete without an
    // explicit close.
    OpenPackage(p, true);
    EXPECT_EQ(ReadFile(p / "Archive.xml"), *GetBundleResource("Entourage_Archive", "xml"));
    EXPECT_EQ(ReadFile(p / "Contents" / "Info.plist"), *GetBundleResource("Entourage_Info", "plist"));
    EXPECT_EQ(ReadFile(p / "Contents" / "PkgInfo"), "rge OPIM");

    // A description file that cannot be written does not keep the package from opening.
    const fs::path q = m_dir / "Q.rge";
    // A directory in the place of Archive.xml makes writing that file impossible. The package must
    // open all the same, and PkgInfo must still be written.
    fs::create_directories(q / "Archive.xml");
    auto store = OpenPackage(q, true);
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(ReadFile(q / "Contents" / "PkgInfo"), "rge OPIM");
}

// ---- Item files -------------------------------------------------------------------------

TEST_F(EntouragePackage, ItemFilesAreNumberedWithLettersAndNeverAppendedTo) {
    const fs::path p = m_dir / "P.rge";
    auto store = OpenPackage(p, true);
    auto contacts = store->GetDefaultFolderMutable(AssetType::Contact, true);
    auto calendar = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    ASSERT_TRUE(contacts && calendar);
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, true), contacts);  // made once

    // A file already at the third name: the writer steps past it.
    WriteFile(p / "Contacts" / "OUTLOOKEXPORTEDADR0000000C", "foreign");
    for (int i = 0; i < 11; ++i) ASSERT_EQ(Write(contacts, Asset(AssetType::Contact, "c" + std::to_string(i))).status, AddStatus::Written);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Write(calendar, Asset(AssetType::CalendarEvent, "e" + std::to_string(i))).status, AddStatus::Written);

    EXPECT_EQ(ReadFile(p / "Contacts" / "OUTLOOKEXPORTEDADR0000000C"), "foreign");
    const auto names = FileNames(p / "Contacts");
    // Eleven contacts and the foreign file. The contacts take 0 and 1, skip 2, go on from 3 to 9
    // and end with 10 and 11, so the last name ends in BB.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "OUTLOOKEXPORTEDADR0000000A");
    EXPECT_EQ(names[9], "OUTLOOKEXPORTEDADR0000000J");
    // The sorted order agrees with the numbers here because the character 0 sorts before the
    // letters, which puts 0000000J ahead of 000000BA.
    EXPECT_EQ(names[10], "OUTLOOKEXPORTEDADR000000BA");
    EXPECT_EQ(names[11], "OUTLOOKEXPORTEDADR000000BB");
    for (const auto& name : names) {
        if (name == "OUTLOOKEXPORTEDADR0000000C") continue;
        // Exactly one card in each file shows that a later contact was not added to an earlier
        // file.
        EXPECT_EQ(Occurrences(ReadFile(p / "Contacts" / name), "BEGIN:VCARD"), 1u) << name;
    }
    EXPECT_EQ(FileNames(p / "Calendar"),
              (std::vector<std::string>{"OUTLOOKEXPORTEDCAL0000000A", "OUTLOOKEXPORTEDCAL0000000B"}));
    const std::string event = ReadFile(p / "Calendar" / "OUTLOOKEXPORTEDCAL0000000B");
    EXPECT_EQ(Occurrences(event, "BEGIN:VCALENDAR"), 1u);
    EXPECT_NE(event.find("SUMMARY:e1"), std::string::npos);
    // The comparison stops right after the product name, so the text that follows it may change
    // without breaking the test.
    EXPECT_EQ(event.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Menvara//Menvara ", 0), 0u) << event;

    // A second export into the same package continues after the files there; items
    // of other kinds are refused by these folders.
    store->CloseStore(nullptr, nullptr);
    auto again = OpenPackage(p, false);
    auto contacts2 = again->GetDefaultFolderMutable(AssetType::Contact, false);
    ASSERT_TRUE(contacts2);
    // The foreign file counts too. Numbering starts at 0, so a count of 12 is also the next
    // number: digits 1 and 2, written BC.
    EXPECT_EQ(contacts2->GetItemCount(), 12);
    ASSERT_EQ(Write(contacts2, Asset(AssetType::Contact, "late")).status, AddStatus::Written);
    EXPECT_TRUE(fs::exists(p / "Contacts" / "OUTLOOKEXPORTEDADR000000BC"));
    EXPECT_EQ(Write(contacts2, Asset(AssetType::Email, "mail")).status, AddStatus::NotWritten);
}

TEST_F(EntouragePackage, DefaultFoldersMadeLaterCountWhatTheirDirectoryHolds) {
    const fs::path p = m_dir / "P.rge";
    fs::create_directories(p / "Mail");
    // Opened without creating: Mail is there, but neither the missing folders nor the description
    // files are made, and asking without create gives null.
    auto store = OpenPackage(p, false);
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, false), nullptr);
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::CalendarEvent, false), nullptr);
    EXPECT_FALSE(fs::exists(p / "Archive.xml"));

    // Put there after the package was opened, so the count of 1 can come just from reading the
    // directory when the folder is made. Starting from 0 would aim at the name already taken.
    WriteFile(p / "Contacts" / "OUTLOOKEXPORTEDADR0000000A", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    auto contacts = store->GetDefaultFolderMutable(AssetType::Contact, true);
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->GetItemCount(), 1);
    // The folder made later has to be hung into the tree as well, or a walk from the root would
    // miss it.
    EXPECT_EQ(store->GetRootFolderMutable()->GetChildFolderMutable(L"Contacts"), contacts);
    ASSERT_EQ(Write(contacts, Asset(AssetType::Contact, "x")).status, AddStatus::Written);
    EXPECT_TRUE(fs::exists(p / "Contacts" / "OUTLOOKEXPORTEDADR0000000B"));
    // The package's description files come with the first folder made.
    EXPECT_EQ(ReadFile(p / "Contents" / "PkgInfo"), "rge OPIM");

    // Calendar folder on first demand, starting at A.
    auto calendar = store->GetDefaultFolderMutable(AssetType::CalendarEvent, true);
    ASSERT_TRUE(calendar);
    ASSERT_EQ(Write(calendar, Asset(AssetType::CalendarEvent, "e")).status, AddStatus::Written);
    EXPECT_EQ(FileNames(p / "Calendar"), std::vector<std::string>{"OUTLOOKEXPORTEDCAL0000000A"});

    // A closed store makes nothing.
    auto closed = std::make_shared<MSEAssetStore>((m_dir / "closed.rge").string(), L"", ":memory:");
    EXPECT_EQ(closed->GetDefaultFolderMutable(AssetType::Contact, true), nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "closed.rge"));
}

// ---- Mail folders -----------------------------------------------------------------------

TEST_F(EntouragePackage, MailFoldersMirrorTheSourceAndCloseTheirMailboxWhenWritingEnds) {
    const fs::path p = m_dir / "P.rge";
    auto store = OpenPackage(p, true);
    auto source = ScriptedSourceStore::Create(L"Archive");
    ASSERT_EQ(source->Open(), OpenStatus::Ok);
    auto inbox = source->AddFolder(nullptr, L"Inbox");
    auto work = source->AddFolder(inbox, L"Work");
    auto dotted = source->AddFolder(nullptr, L"Mr. Smith");
    auto people = source->AddFolder(nullptr, L"People", FolderType::Contacts);
    auto dates = source->AddFolder(nullptr, L"Dates", FolderType::Calendar);

    // Contact and calendar folders of the source lose their names and places: People and Dates
    // lead to the single Contacts and Calendar folders of the package.
    EXPECT_EQ(store->MapAssetFolder(people, true), store->GetDefaultFolderMutable(AssetType::Contact, false));
    EXPECT_EQ(store->MapAssetFolder(dates, true), store->GetDefaultFolderMutable(AssetType::CalendarEvent, false));

    // Just Work is asked for, but its parent Inbox is mapped on the way and gets its directory and
    // mailbox too.
    auto out = store->MapAssetFolder(work, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFolderType(), FolderType::Mail);
    // A mail folder is a directory with a mailbox of the same name inside; subfolders are
    // directories beside that mailbox.
    const fs::path workBox = p / "Mail" / "Inbox" / "Work" / "Work.mbox";
    EXPECT_TRUE(fs::exists(workBox));  // made with the folder, empty
    EXPECT_TRUE(fs::exists(p / "Mail" / "Inbox" / "Inbox.mbox"));
    EXPECT_EQ(store->MapAssetFolder(work, true), out);
    auto smith = store->MapAssetFolder(dotted, true);
    // Taking the part after the dot for an extension would shorten the name to Mr, and the second
    // request would not find the first folder.
    EXPECT_EQ(store->MapAssetFolder(dotted, true), smith);  // a dot in the name makes no second folder
    EXPECT_EQ(smith->GetDisplayName(true), L"Mr. Smith");
    EXPECT_TRUE(fs::exists(p / "Mail" / "Mr. Smith" / "Mr. Smith.mbox"));

    auto box = std::dynamic_pointer_cast<MSEMailAssetFolder>(out);
    ASSERT_TRUE(box);
    // The second pass opens the mailbox again after it was closed and must add to its end; the
    // content check below expects both messages in order.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(out->BeginWrite(work, nullptr, nullptr));
        // BeginWrite alone opens nothing. The file is opened by the first message, so a folder
        // that gets none costs no file handle.
        EXPECT_FALSE(box->IsMboxFileOpen());
        ASSERT_EQ(Write(out, Asset(AssetType::Email, "message " + std::to_string(pass))).status, AddStatus::Written);
        EXPECT_TRUE(box->IsMboxFileOpen());
        // This is what closes the mailbox. A caller that leaves it out keeps the file open after
        // the last message.
        out->EndWrite(work, nullptr, nullptr);
        EXPECT_FALSE(box->IsMboxFileOpen());
    }
    EXPECT_TRUE(RequestedFor(workBox, kHFSTypeMbox));
    EXPECT_EQ(ReadFile(workBox), "From scripted\nmessage 0\nFrom scripted\nmessage 1\n");

    // A contact, event or task reaching a mail folder: contacts and events go to their
    // folders, a task has no place in a package.
    EXPECT_EQ(Write(out, Asset(AssetType::Contact, "c")).status, AddStatus::Written);
    EXPECT_EQ(Write(out, Asset(AssetType::CalendarEvent, "e")).status, AddStatus::Written);
    EXPECT_EQ(Write(out, Asset(AssetType::Task, "t")).status, AddStatus::NotWritten);
    EXPECT_EQ(FileNames(p / "Contacts"), std::vector<std::string>{"OUTLOOKEXPORTEDADR0000000A"});
    EXPECT_EQ(FileNames(p / "Calendar"), std::vector<std::string>{"OUTLOOKEXPORTEDCAL0000000A"});

    // The Mail folder's own mailbox exists only once something was written into it.
    auto mail = store->GetDefaultFolderMutable(AssetType::Email, false);
    // Ending a write that never began must not create the mailbox, nor ask for a type on a file
    // that does not exist.
    mail->EndWrite(nullptr, nullptr, nullptr);
    EXPECT_FALSE(fs::exists(p / "Mail" / "Mail.mbox"));
    EXPECT_FALSE(RequestedFor(p / "Mail" / "Mail.mbox", kHFSTypeMbox));
}

TEST_F(EntouragePackage, ManyFoldersWrittenInTurnHoldNoFilesOpen) {
    const fs::path p = m_dir / "P.rge";
    auto store = OpenPackage(p, true);
    auto source = ScriptedSourceStore::Create(L"Archive");
    ASSERT_EQ(source->Open(), OpenStatus::Ok);
    // Keeps the folders alive until the check at the end. Otherwise a mailbox closed by the
    // folder's destructor would pass as one closed by EndWrite.
    std::vector<std::shared_ptr<MSEMailAssetFolder>> written;
    for (int i = 0; i < 40; ++i) {
        auto folder = source->AddFolder(nullptr, L"F" + std::to_wstring(i));
        auto out = std::dynamic_pointer_cast<MSEMailAssetFolder>(store->MapAssetFolder(folder, true));
        ASSERT_TRUE(out);
        out->BeginWrite(folder, nullptr, nullptr);
        ASSERT_EQ(Write(out, Asset(AssetType::Email, "m")).status, AddStatus::Written);
        out->EndWrite(folder, nullptr, nullptr);
        written.push_back(out);
    }
    // The check comes after the last folder so that no mailbox may stay open or be opened again by
    // work on a later folder.
    for (const auto& folder : written) EXPECT_FALSE(folder->IsMboxFileOpen()) << folder->MboxFilePath();
}

TEST_F(EntouragePackage, ReopenedPackageFindsEveryMailDirectory) {
    const fs::path p = m_dir / "P.rge";
    WriteFile(p / "Mail" / "A" / "A.mbox", "From x\nSubject: a\n\nhi\n\n");
    // B and C have no mailbox, so a scan that looked for mailbox files alone would stop at A. They
    // must be found as mail folders by their directories.
    fs::create_directories(p / "Mail" / "A" / "B" / "C");  // no mailbox files below A
    WriteFile(p / "Calendar" / "OUTLOOKEXPORTEDCAL0000000A", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    auto store = OpenPackage(p, false);
    EXPECT_FALSE(fs::exists(p / "Contacts"));
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, false), nullptr);
    auto source = ScriptedSourceStore::Create(L"Archive");
    ASSERT_EQ(source->Open(), OpenStatus::Ok);
    auto people = source->AddFolder(nullptr, L"People", FolderType::Contacts);
    // Without permission to create, a missing Contacts folder gives null; nothing is made in its
    // place. The next call may create it and does.
    EXPECT_EQ(store->MapAssetFolder(people, false), nullptr);
    auto contacts = store->MapAssetFolder(people, true);
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->GetPath(), (p / "Contacts").string());
    // Mapping a source folder and asking for the default folder must end at one object, whichever
    // of the two comes first.
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, false), contacts);
    auto calendar = store->GetDefaultFolderMutable(AssetType::CalendarEvent, false);
    ASSERT_TRUE(calendar);
    // The count is taken from the directory as the package opens, so new events will continue
    // after the one already there.
    EXPECT_EQ(calendar->GetItemCount(), 1);

    auto c = store->RetrieveFolderMutableByPath({L"Mail", L"A", L"B", L"C"});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetFolderType(), FolderType::Mail);
    auto a = store->RetrieveFolderMutableByPath({L"Mail", L"A"});
    ASSERT_TRUE(a);
    // How many items A reports is left open; what matters is that its existing mailbox is not
    // taken for empty.
    EXPECT_GT(a->GetItemCount(), 0);
    EXPECT_EQ(store->GetRootFolderMutable()->GetFolderType(), FolderType::StoreRoot);
}

// ---- Provider ---------------------------------------------------------------------------

TEST_F(EntouragePackage, ProviderMakesOnePackageAndANewOneBesideAnExistingOne) {
    auto source = ScriptedSourceStore::Create(L"Archive");
    ASSERT_EQ(source->Open(), OpenStatus::Ok);
    auto inbox = source->AddFolder(nullptr, L"Inbox");
    auto other = ScriptedSourceStore::Create(L"Other", "/source/other.olm");
    ASSERT_EQ(other->Open(), OpenStatus::Ok);
    auto otherInbox = other->AddFolder(nullptr, L"Inbox");

    // The two flags are per-store folders and per-store packages. Both off, as here, puts each
    // source into one shared package.
    auto provider = std::make_shared<OutputMSEStoreProvider>(m_dir.string(), L"Converted Entourage Archive", false, false);
    // The package is made on the first request for a folder. An export that finds nothing to write
    // leaves no empty package behind, and closing early is harmless.
    EXPECT_TRUE(provider->GetOutputStores().empty());
    EXPECT_EQ(provider->CloseOutputStores(nullptr, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(m_dir));

    auto out = provider->GetOutputFolder(inbox, Asset(AssetType::Email, "m"), false);
    ASSERT_TRUE(out);
    const fs::path first = m_dir / "Converted Entourage Archive.rge";
    EXPECT_EQ(out->GetPath(), (first / "Mail" / "Inbox").string());
    // Both sources have an Inbox, and with one shared package they are merged into the same
    // folder.
    EXPECT_EQ(provider->GetOutputFolder(otherInbox, Asset(AssetType::Email, "m"), false), out);
    // The kind of the item decides, not the source folder: a contact lying in Inbox goes to
    // Contacts, an event to Calendar.
    EXPECT_EQ(provider->GetOutputFolder(inbox, Asset(AssetType::Contact, "c"), false)->GetPath(),
              (first / "Contacts").string());
    EXPECT_EQ(provider->GetOutputFolder(inbox, Asset(AssetType::CalendarEvent, "e"), false)->GetPath(),
              (first / "Calendar").string());
    // With the last argument true the source's folders are not rebuilt and mail goes straight into
    // the Mail folder.
    EXPECT_EQ(provider->GetOutputFolder(inbox, Asset(AssetType::Email, "m"), true)->GetPath(), (first / "Mail").string());
    ASSERT_EQ(provider->GetOutputStores().size(), 1u);
    // Held on to before closing, so that its state can still be asked for afterwards.
    auto package = provider->GetOutputStores()[0];
    EXPECT_EQ(package->GetDisplayName(), L"Converted Entourage Archive.rge");
    EXPECT_EQ(provider->CloseOutputStores(nullptr, nullptr), 0);
    EXPECT_FALSE(package->IsOpen());

    // Per source store: each store its own package, numbered.
    const fs::path perStoreDir = m_dir / "per-store";
    OutputMSEStoreProvider perStore(perStoreDir.string(), L"Pkg", false, true);
    perStore.GetOutputFolder(inbox, Asset(AssetType::Email, "m"), false);
    perStore.GetOutputFolder(otherInbox, Asset(AssetType::Email, "m"), false);
    // The first source again: it must get the package it already has, so the number stays at two.
    perStore.GetOutputFolder(inbox, Asset(AssetType::Email, "m"), false);
    EXPECT_EQ(perStore.GetOutputStores().size(), 2u);
    // The second package finds the name taken and gets a number. It sorts first because a space
    // comes before a dot.
    EXPECT_EQ(FileNames(perStoreDir), (std::vector<std::string>{"Pkg (1).rge", "Pkg.rge"}));

    // Per-store folders in one package lie inside it, below Mail.
    OutputMSEStoreProvider subfolders((m_dir / "sub").string(), L"Pkg", true, false);
    auto a = subfolders.GetOutputFolder(inbox, Asset(AssetType::Email, "m"), false);
    auto b = subfolders.GetOutputFolder(otherInbox, Asset(AssetType::Email, "m"), false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetPath(), (m_dir / "sub" / "Pkg.rge" / "Mail" / "Archive" / "Inbox").string());
    EXPECT_EQ(b->GetPath(), (m_dir / "sub" / "Pkg.rge" / "Mail" / "Other" / "Inbox").string());
}

TEST_F(EntouragePackage, PackageThatCannotBeMadeFailsItsItems) {
    auto source = ScriptedSourceStore::Create(L"Archive");
    ASSERT_EQ(source->Open(), OpenStatus::Ok);
    auto inbox = source->AddFolder(nullptr, L"Inbox");
    // A plain file stands where the export directory would have to be, so no package can be made
    // below it.
    WriteFile(m_dir / "blocked", "a file where the export folder should be");
    OutputMSEStoreProvider provider((m_dir / "blocked").string(), L"Pkg", false, false);
    for (int kind : {AssetType::Email, AssetType::Contact, AssetType::CalendarEvent}) {
        SCOPED_TRACE(kind);
        auto out = provider.GetOutputFolder(inbox, Asset(kind, "x"), false);
        // The provider gives a folder even though its package cannot exist. The failure then shows
        // up in the result of each item as NotWritten, and the caller needs no separate path for a
        // missing folder.
        ASSERT_TRUE(out);
        EXPECT_EQ(Write(out, Asset(kind, "x")).status, AddStatus::NotWritten);
    }
    // The failed attempts must not remove or replace the file in order to make room for the
    // directory.
    EXPECT_EQ(ReadFile(m_dir / "blocked"), "a file where the export folder should be");
}
