// The archive store: entry tree, folder tree, item folders and their iterators,
// over small fixture archives and the two sample archives.
#include "olm/OLMArchiveFolders.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"

#include "common/DVDate.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "engine/MimeHelpers.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMContact.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"
#include "common/DVContainerData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::test;
using DrovaneStringUtilities::UTF8ToWString;
using DrovaneStringUtilities::WStringToUTF8;

namespace {

// The path has no trailing slash, because the code below joins entry names to it with "/" and
// hands it to AddMessage, which takes a folder path in that form.
const std::string kInbox = std::string(kOlmLocalMessages) + "/Inbox";

// The store is built with make_shared because OpenStore fails on a store that no shared pointer
// owns, as NoExceptionLeavesOpenStore shows. It is returned even when the open fails, so a test
// can ask a failed store for its reason. The presenter, null by default, fills both of the first
// two parameters of OpenStore.
std::shared_ptr<OLMArchiveStore> OpenArchive(const std::filesystem::path& path, OpenStatus& answer,
                                             const std::shared_ptr<RecordingPresenter>& presenter = nullptr) {
    auto store = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    answer = store->OpenStore(presenter, presenter, nullptr, false, false, nullptr, nullptr);
    return store;
}

// One line per folder: indentation, display name, type and item count.
void DescribeTree(const IAssetFolderPtr& folder, std::string& out, int depth = 0) {
    // Folders that hold no items of their own print n-1, which sets them apart from an empty mail
    // folder with n0. The type is printed as its number, so a folder of type 7 at depth 1 without
    // items reads "  Work t7 n-1". A parent's line comes before its children's lines, so the text
    // also fixes the order of the children.
    out += std::string(depth * 2, ' ') + WStringToUTF8(folder->GetDisplayName(true)) + " t" +
           std::to_string(folder->GetFolderType()) + " n" + std::to_string(folder->GetItemCount()) + "\n";
    for (const auto& child : folder->GetChildFolders()) DescribeTree(child, out, depth + 1);
}

// A store without a root gives an empty string, so a comparison with the expected tree fails with
// a readable difference instead of a null access.
std::string DescribeStore(OLMArchiveStore& store) {
    std::string out;
    if (auto root = store.GetRootFolder(FolderType::StoreRoot)) DescribeTree(root, out);
    return out;
}

// The results stay in the vector after the iterator has moved on and gone, and tests read their
// assets later. Unreadable items are collected like the others, so the size of the vector is the
// number of positions visited, not the number of items that could be read.
std::vector<IAssetQueryResultPtr> IterateAll(const IAssetFolderPtr& folder) {
    std::vector<IAssetQueryResultPtr> results;
    auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
    // A folder that offers no iterator looks the same here as a folder without items. Tests that
    // care about the difference call CreateIterator themselves.
    if (!it) return results;
    EXPECT_EQ(it->Begin(), 0);
    while (it->IsValid()) {
        results.push_back(it->Current());
        it->Increment();
    }
    // Past the last item Current() still returns an object, with the same status as an item that
    // could not be read and with no asset. The loop above therefore has to stop on IsValid():
    // stopping on the status would end the walk at the first unreadable item. Each test that
    // iterates through this helper checks this end state too.
    EXPECT_EQ(it->Current()->GetStatus(), QueryStatus::Unreadable);
    EXPECT_EQ(it->Current()->GetAsset(), nullptr);
    return results;
}

// The path is made of display names, not of entry names: the archive's "Local" folder is found as
// "On My Computer", and the com.microsoft.__Messages level does not occur in it. EXPECT only
// records a missing folder, since ASSERT cannot be used in a function that returns a value, so the
// null pointer still reaches the caller.
IAssetFolderPtr Folder(OLMArchiveStore& store, std::vector<std::wstring> path) {
    auto folder = store.RetrieveFolderByPath(path);
    EXPECT_TRUE(folder) << WStringToUTF8(path.back());
    return folder;
}

OlmMessage Message(const std::string& subject, std::vector<OlmAttachment> attachments = {}) {
    OlmMessage m;
    m.subject = subject;
    m.messageId = subject + "@example.com";
    m.from = {"Ann", "ann@example.com"};
    m.to = {{"Ben", "ben@example.com"}};
    m.body = "Body of " + subject + "\n";
    m.attachments = std::move(attachments);
    return m;
}

// GoogleTest makes a new fixture object for each test, so each test gets a directory of its own
// and may reuse file names. The stores are locals of the test bodies and are destroyed before
// TearDown removes the directory they were opened from.
class ArchiveStoreFixture : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-archive"); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Returns the full path, so the call can stand directly as the argument of OpenArchive. Loops
    // write the same name in each round, and their stores live inside the loop body, so the
    // previous store is gone before its file is replaced.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) {
        WriteFileBytes(m_dir / name, bytes);
        return m_dir / name;
    }

    std::filesystem::path m_dir;
};

// ---- Paths and texts --------------------------------------------------------------------

TEST(ArchivePaths, SplitSkipsEmptyComponentsAndMarksTheLast) {
    // Only the last component takes its kind from the flag; the ones before it are folders by
    // position. A trailing slash does not decide it: "Accounts/A/Notes.xml" with the flag set ends
    // in a folder. In "/Local//Inbox/m.xml" the leading and the doubled slash give no component,
    // which leaves Local, Inbox and m.xml. A path of slashes alone gives none at all.
    struct Case {
        std::string path;
        bool lastIsFolder;
        std::string expected;  // components joined by "|", folders marked with "/"
    } cases[] = {
        {"Local/com.microsoft.__Messages/Inbox/m.xml", false, "Local/|com.microsoft.__Messages/|Inbox/|m.xml"},
        {"Local/Inbox/", true, "Local/|Inbox/"},
        {"Accounts/A/Notes.xml", true, "Accounts/|A/|Notes.xml/"},
        {"/Local//Inbox/m.xml", false, "Local/|Inbox/|m.xml"},
        {"", false, ""},
        {"/", true, ""},
        {"//", false, ""},
        {"m.xml", false, "m.xml"},
    };
    for (const Case& c : cases) {
        std::vector<ArchivePathComponent> components;
        SplitArchivePath(c.path, components, c.lastIsFolder);
        std::string joined;
        for (const auto& component : components)
            joined += (joined.empty() ? "" : "|") + std::string(component.component) + (component.isFolder ? "/" : "");
        EXPECT_EQ(joined, c.expected) << c.path;
    }
}

// Where the reader looks: what lies elsewhere is named as not exported.
TEST(ArchivePaths, LayoutPlacesWhatTheReaderLooksAt) {
    // The pairs fix where the borders lie. The root name is compared without regard to case, but
    // one other letter, as in "Mocal", puts the entry outside. An account level is needed below
    // Accounts: "Accounts/Work/Contacts.xml" has a place and "Accounts/Contacts.xml" has none. A
    // message needs a folder below com.microsoft.__Messages, and that level may not sit deeper
    // than directly under Local or under the account.
    const struct {
        const char* path;
        bool folder;
        bool placed;
    } cases[] = {
        {"Local/com.microsoft.__Messages/Inbox/message_00001.xml", false, true},
        {"LOCAL/com.microsoft.__Messages/Inbox/Sub/notes.txt", false, true},  // read, and named if no mail
        {"Accounts/Work/com.microsoft.__Messages/Inbox/message_00000.xml", false, true},
        {"Local/com.microsoft.__Messages/Inbox/com.microsoft.__Attachments/id_0000", false, true},
        {"Local/Calendar/com.microsoft.__Attachments/id_0000", false, true},
        {"Local/Address Book/Contacts.xml", false, true},
        {"Accounts/Work/Contacts.xml", false, true},
        {"Categories.xml", false, true},
        {"Local/Inbox/", true, true},
        {"Accounts/", true, true},
        {"Mocal/com.microsoft.__Messages/Inbox/message_00001.xml", false, false},
        {"Bccounts/Work/Calendar/Calendar.xml", false, false},
        {"Accounts/Contacts.xml", false, false},
        {"Local/com.microsoft.__Messages/message_00001.xml", false, false},
        {"Local/Sub/com.microsoft.__Messages/Inbox/message_00001.xml", false, false},
        {"Local/Address Book/Contacts.xmm", false, false},
        {"Local/Address Book/abc", false, false},
        {"Other.xml", false, false},
        {"Mocal/Inbox/", true, false},
    };
    for (const auto& c : cases) {
        std::vector<ArchivePathComponent> components;
        SplitArchivePath(c.path, components, c.folder);
        EXPECT_EQ(ArchiveLayoutPlaces(components), c.placed) << c.path;
    }
}

TEST(ArchivePaths, ProgressTextShortensMessageEntries) {
    // Three steps show in this case: the com.microsoft.__Messages level is dropped,
    // "__message_attachment__" becomes "Email-", and ".xml" goes.
    EXPECT_EQ(ArchiveProgressText("Local/com.microsoft.__Messages/Inbox/__message_attachment__12.xml"),
              "Local/Inbox/Email-12");
    EXPECT_EQ(ArchiveProgressText("Local/Address Book/Contacts.xml"), "Local/Address Book/Contacts");
    // One ".xml" is removed, the first one found, even when it is not at the end of the path:
    // "a.xml/b.xml" keeps the second.
    EXPECT_EQ(ArchiveProgressText("a.xml/b.xml"), "a/b.xml");
    EXPECT_EQ(ArchiveProgressText("Categories"), "Categories");
}

// The names are added out of order and one of them twice, so the table must both order them and
// settle the duplicate: position 30, added after 10, is the answer for "b". Lookups come after
// Seal(). A name that is only the beginning of a stored one, "x_000" against "x_0000", is not
// found, nor is the empty name.
TEST(ArchivePaths, AttachmentTableFindsTheLastEntryOfAName) {
    OLMAttachmentTable table;
    table.Add("b/com.microsoft.__Attachments/x_0000", 10);
    table.Add("a/com.microsoft.__Attachments/x_0000", 20);
    table.Add("b/com.microsoft.__Attachments/x_0000", 30);
    table.Seal();
    uint64_t position = 0;
    EXPECT_TRUE(table.Find("b/com.microsoft.__Attachments/x_0000", position));
    EXPECT_EQ(position, 30u);
    EXPECT_TRUE(table.Find("a/com.microsoft.__Attachments/x_0000", position));
    EXPECT_EQ(position, 20u);
    EXPECT_FALSE(table.Find("a/com.microsoft.__Attachments/x_000", position));
    EXPECT_FALSE(table.Find("", position));
}

// ---- Folder tree ---------------------------------------------------------------------------

TEST_F(ArchiveStoreFixture, FolderTreeFollowsTheEntryTree) {
    std::ostringstream out;
    OlmBuilder b(out);
    // An entry whose path has no components must not produce a folder; the expected tree below has
    // no line for it.
    b.AddFolderEntry("/");
    // The root is written in capitals throughout this archive to show that it is still taken for
    // the local tree and displayed as "On My Computer".
    b.AddMessage("LOCAL/com.microsoft.__Messages/Inbox", Message("one"));
    b.AddMessage("LOCAL/com.microsoft.__Messages/Inbox/Sub", Message("two"));
    // Unlike the root, the attachments level is recognised by its exact spelling. Written in
    // capitals it is an ordinary mail folder, which is why the expected tree lists it below Inbox
    // with one message.
    b.AddMessage("LOCAL/com.microsoft.__Messages/Inbox/COM.MICROSOFT.__ATTACHMENTS", Message("three"));
    b.AddFolderEntry("LOCAL/com.microsoft.__Messages/Empty/");
    // The doubled slashes name no folder of their own, so this message lands in the same Inbox as
    // the first one and shares its path with the entry added next.
    b.Writer().AddFile("LOCAL//com.microsoft.__Messages//Inbox/message_extra.xml",
                       OlmBuilder::MessageXml(Message("four"), {}));
    // Two entries of one path are two messages.
    b.Writer().AddFile("LOCAL/com.microsoft.__Messages/Inbox/message_extra.xml",
                       OlmBuilder::MessageXml(Message("five"), {}));
    AddContactsDocument(b, "LOCAL/Address Book", SampleContacts());
    // The content is a proper contact list, but the name lacks ".xml", so it has no place in the
    // layout. It is named among the open problems, and its elementCount of 1 is what it adds to
    // the lost items.
    b.AddDocument("LOCAL/Address Book/abc", "<contacts elementCount=\"1\"><contact/></contacts>");
    b.AddFolderEntry("LOCAL/Address Book/Empty.xml");  // size 0: a folder, never parsed
    // A tasks document gives neither a folder in the tree nor an open problem: the list of
    // problems below holds two entries, and this is not one of them.
    b.AddDocument("LOCAL/Tasks/Tasks.xml", "<tasks elementCount=\"1\"><task/></tasks>");
    AddCalendarDocument(b, "Accounts/Work/Calendar", SampleAppointments());
    b.AddMessage("Accounts/Work/com.microsoft.__Messages/Inbox", Message("six"));
    // An account that holds nothing but an empty folder outside the mail tree does not show up, so
    // "Idle" is absent from the expected lines.
    b.AddFolderEntry("Accounts/Idle/Nothing/");
    // One letter too many in the root puts the whole path outside the layout, and the message
    // counts as one lost item.
    b.AddMessage("Locals/com.microsoft.__Messages/Inbox", Message("seven"));
    b.AddDocument("Categories.xml", OlmCategoriesXml());
    b.Finish();

    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("tree.olm", out.str()), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(store->GetDisplayName(), L"tree.olm");
    EXPECT_EQ(store->GetStoreType(), StoreType::OlmArchive);
    // The children appear in name order and not in archive order: Empty comes before Inbox
    // although it was added later. Inbox counts three messages, "one" and the two entries of
    // message_extra.xml. A document becomes a folder named after its file inside the folder that
    // holds it, hence Contacts below Address Book and Calendar below Calendar.
    EXPECT_EQ(DescribeStore(*store),
              "tree.olm t9 n-1\n"
              "  On My Computer t8 n-1\n"
              "    Address Book t7 n-1\n"
              "      Contacts t2 n3\n"
              "    Empty t4 n0\n"
              "    Inbox t4 n3\n"
              "      COM.MICROSOFT.__ATTACHMENTS t4 n1\n"
              "      Sub t4 n1\n"
              "  Work t7 n-1\n"
              "    Calendar t7 n-1\n"
              "      Calendar t1 n3\n"
              "    Inbox t4 n1\n");

    // Refreshing again creates nothing new.
    auto inbox = Folder(*store, {L"On My Computer", L"Inbox"});
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->Refresh(), 0);
    EXPECT_EQ(inbox->GetChildFolders().size(), 2u);
    EXPECT_TRUE(store->SupportsFolderType(12345));
    EXPECT_THROW(store->GetDefaultFolder(AssetType::Email), std::runtime_error);
    auto archiveFolder = std::dynamic_pointer_cast<OLMAssetFolder>(inbox);
    ASSERT_TRUE(archiveFolder);
    EXPECT_THROW(archiveFolder->MapFileName("x"), std::runtime_error);
    EXPECT_THROW(archiveFolder->ShouldHandleThisFile("x"), std::runtime_error);
    // CreateIterator answers null in two cases: when its first argument is not 0, and for a folder
    // that holds no items itself, such as the root with its count of -1. An empty mail folder does
    // get an iterator.
    EXPECT_EQ(inbox->CreateIterator(1, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(store->GetRootFolder(FolderType::StoreRoot)->CreateIterator(0, nullptr, nullptr, nullptr), nullptr);

    // Messages are read in name order, both entries of one path included.
    std::vector<std::string> subjects;
    // message_00000.xml sorts before message_extra.xml, so "one" comes first. The two entries with
    // equal names keep the order in which the archive lists them, "four" and then "five", and
    // neither replaces the other.
    for (const auto& result : IterateAll(inbox)) {
        ASSERT_EQ(result->GetStatus(), QueryStatus::Ok) << result->GetText();
        EXPECT_EQ(result->GetCount(), 1u);
        auto asset = std::dynamic_pointer_cast<OLMEmailAsset>(result->GetAsset());
        ASSERT_TRUE(asset);
        std::string subject;
        asset->GetItem()->GetString(MapiTag::Subject, subject);
        subjects.push_back(subject);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "four", "five"}));

    // What the reader does not look at is named and counted.
    const std::vector<std::wstring> problems = store->GetOpenProblems();
    std::wstring all;
    for (const std::wstring& p : problems) all += p + L"\n";
    EXPECT_EQ(problems.size(), 2u) << WStringToUTF8(all);
    EXPECT_NE(all.find(L"The entry LOCAL/Address Book/abc has no place"), std::wstring::npos) << WStringToUTF8(all);
    EXPECT_NE(all.find(L"The entry Locals/com.microsoft.__Messages/Inbox/message_00000.xml has no place"),
              std::wstring::npos)
        << WStringToUTF8(all);
    // One for the single contact that "abc" declares and one for the message below "Locals".
    EXPECT_EQ(store->GetOpenLostItemCount(), 2);
}

TEST_F(ArchiveStoreFixture, ALostDocumentCountsTheItemsItsListElementDeclares) {
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddMessage("Local/com.microsoft.__Messages/Inbox", Message("one"));
    // A document that begins with a declaration and a comment still declares its items.
    b.AddDocument("Local/Address Book/lost",
                  "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept -->\n"
                  "<contacts xml:space=\"preserve\" elementCount=\"3\"><contact/><contact/><contact/></contacts>");
    b.Finish();
    OpenStatus answer = OpenStatus::Failed;
    // Opening reports the lost entry on stderr, and the capture keeps that out of the test output.
    // It is ended before the ASSERT, because a failed ASSERT leaves the function at once and
    // GoogleTest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto store = OpenArchive(Write("lost.olm", out.str()), answer);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(answer, OpenStatus::Ok);
    EXPECT_EQ(store->GetOpenLostItemCount(), 3);
}

TEST_F(ArchiveStoreFixture, DeclaredCountsOfLostEntriesAddUpWithinTheLimit) {
    // Each lost document claims the most items a count can say; their sum stays there.
    std::ostringstream out;
    OlmBuilder b(out);
    // This is the one message with a place in the layout. A ZIP whose entries all lie elsewhere
    // fails to open, as the photos.olm case in FilesThatAreNoArchiveFailToOpen shows, and there
    // would be no counts to look at.
    b.AddMessage("Local/com.microsoft.__Messages/Inbox", Message("kept"));
    b.AddDocument("Mocal/Address Book/Contacts.xml",
                  "<contacts elementCount=\"9223372036854775807\"><contact/></contacts>");
    b.AddDocument("Mocal/Tasks/Tasks.xml", "<tasks elementCount=\"99999999999999999999\"><task/></tasks>");
    b.Finish();

    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("counts.olm", out.str()), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    EXPECT_EQ(store->GetOpenProblems().size(), 2u);
    // The first count is exactly the largest int64_t and the second, with twenty digits, does not
    // fit into one. Both the reading of the number and the sum have to stop at the limit: adding
    // anything to the first value would otherwise overflow a signed integer, which is undefined
    // and in practice gives a negative count.
    EXPECT_EQ(store->GetOpenLostItemCount(), std::numeric_limits<int64_t>::max());
}

TEST_F(ArchiveStoreFixture, OpeningPostsThePathAndEntriesAndCanBeCancelled) {
    std::ostringstream out;
    OlmBuilderOptions options;
    options.folderEntries = false;
    OlmBuilder b(out, options);
    // This entry comes first so that the first text posted is known in advance: it is the one
    // ArchiveProgressText makes from this path.
    b.Writer().AddFile("Local/com.microsoft.__Messages/Inbox/__message_attachment__12.xml",
                       OlmBuilder::MessageXml(Message("a"), {}));
    for (int i = 0; i < 500; ++i) b.Writer().AddFile(kInbox + "/message_" + std::to_string(i) + ".xml", "<emails/>");
    b.Finish();
    const auto path = Write("p.olm", out.str());

    auto presenter = std::make_shared<RecordingPresenter>();
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(path, answer, presenter);
    ASSERT_EQ(answer, OpenStatus::Ok);
    EXPECT_EQ(presenter->filePaths, std::vector<std::wstring>{path.wstring()});
    ASSERT_FALSE(presenter->messages.empty());
    EXPECT_EQ(presenter->messages.front(), L"Local/Inbox/Email-12");
    // The archive has 501 entries from the calls above, so fewer than 100 posts means that most of
    // them passed without one.
    EXPECT_LT(presenter->messages.size(), 100u);  // posts are throttled, not one per entry
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr),
              OpenStatus::Ok);  // already open

    auto cancelling = std::make_shared<RecordingPresenter>();
    // The archive is the same one that has just opened, so only the presenter's answer can end the
    // open early. A cancelled store is left as if it had never been opened: not open, and without
    // a root, with no half-built tree to be found.
    cancelling->cancelAfterChecks = 3;
    auto cancelled = OpenArchive(path, answer, cancelling);
    EXPECT_EQ(answer, OpenStatus::Cancelled);
    EXPECT_FALSE(cancelled->IsOpen());
    EXPECT_EQ(cancelled->GetRootFolder(FolderType::StoreRoot), nullptr);
}

// Failing to open comes in several kinds here: no ZIP structure at all, an empty file, a missing
// file, a path that is no regular file, and a ZIP with nothing of this format inside. In the first
// three and the last, the diagnostic has to contain the file's name, so that a user who opens
// several archives can tell which one failed.
TEST_F(ArchiveStoreFixture, FilesThatAreNoArchiveFailToOpen) {
    struct Case {
        std::string name;
        std::string bytes;
        bool create;
    } cases[] = {
        {"text.olm", "This is not a ZIP archive.\n", true},
        {"empty-file.olm", "", true},
        {"missing.olm", "", false},
    };
    for (const Case& c : cases) {
        if (c.create) Write(c.name, c.bytes);
        OpenStatus answer = OpenStatus::Failed;
        testing::internal::CaptureStderr();
        auto store = OpenArchive(m_dir / c.name, answer);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, OpenStatus::Failed) << c.name;
        EXPECT_FALSE(store->IsOpen());
        EXPECT_EQ(store->GetRootFolder(FolderType::StoreRoot), nullptr);
        EXPECT_NE(err.find(c.name), std::string::npos) << err;
    }
    // A directory named .olm, and a FIFO, which must not hold the open waiting
    // for a writer.
    std::filesystem::create_directory(m_dir / "dir.olm");
    ASSERT_EQ(::mkfifo((m_dir / "pipe.olm").c_str(), 0600), 0);
    // It starts as Ok, so the Failed expected below can only come from OpenStore.
    OpenStatus answer = OpenStatus::Ok;
    for (const char* name : {"dir.olm", "pipe.olm"}) {
        testing::internal::CaptureStderr();
        auto store = OpenArchive(m_dir / name, answer);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, OpenStatus::Failed) << name;
        EXPECT_EQ(store->GetOpenFailure(), L"The file cannot be read (not a regular file).") << name;
    }

    // A ZIP without entries is an (empty) archive.
    auto empty = OpenArchive(Write("empty.olm", BuildZip([](ZipWriter&) {})), answer);
    EXPECT_EQ(answer, OpenStatus::Ok);
    ASSERT_TRUE(empty->GetRootFolder(FolderType::StoreRoot));
    EXPECT_EQ(empty->GetRootFolder(FolderType::StoreRoot)->GetChildFolderCount(), 0u);

    // A ZIP of other things is no archive of this kind, and says so.
    testing::internal::CaptureStderr();
    auto photos = OpenArchive(Write("photos.olm", BuildZip([](ZipWriter& w) {
                                  w.AddFolder("Holiday/");
                                  w.AddFile("Holiday/beach.jpg", "not really a picture");
                                  w.AddFile("readme.txt", "Photos of the summer\n");
                              })),
                              answer);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("photos.olm"), std::string::npos);
    EXPECT_EQ(answer, OpenStatus::Failed);
    EXPECT_FALSE(photos->IsOpen());
    // rfind with start position 0 can only match at the beginning, so this checks that the reason
    // starts with that sentence and leaves the rest of the text open.
    EXPECT_EQ(photos->GetOpenFailure().rfind(L"It is not an .olm archive", 0), 0u);
}

TEST_F(ArchiveStoreFixture, NoExceptionLeavesOpenStore) {
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddMessage(kInbox, Message("m"));
    b.Finish();
    // A store that no shared pointer owns cannot hand itself to its folders.
    OLMArchiveStore unowned(Write("u.olm", out.str()).string(), L"", ":memory:");
    testing::internal::CaptureStderr();
    // Whatever is thrown while the folders are set up ends inside OpenStore and becomes the answer
    // Failed. The object stays usable as a closed store, so IsOpen and GetRootFolder can still be
    // asked.
    EXPECT_EQ(unowned.OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Failed);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(unowned.IsOpen());
    EXPECT_EQ(unowned.GetRootFolder(FolderType::StoreRoot), nullptr);
}

// ---- Attachments -------------------------------------------------------------------------

TEST_F(ArchiveStoreFixture, AttachmentsAreFoundWhereverTheArchiveListsThem) {
    const std::string att = kInbox + "/" + std::string(kOlmAttachmentsFolder) + "/";
    const OlmMessage before = Message("before", {{"a.txt", "text/plain", "", "AAA"}});
    const OlmMessage after = Message("after", {{"b.txt", "text/plain", "", "BBB"}});
    const OlmMessage between = Message("between", {{"c.txt", "text/plain", "", "CCC"}});
    const OlmMessage missing = Message("missing", {{"d.txt", "text/plain", "", "DDD"}});
    // The order of the entries is the point of this archive. "a" stands right before its message,
    // "b" right after, "c" before its message but with a folder entry in between, and "d" is
    // referred to but not held. Counted from 0, the attachments are entries 0, 3 and 4, which are
    // the positions expected below.
    const std::string zip = BuildZip([&](ZipWriter& w) {
        w.AddFile(att + "a_0000", "AAA");
        w.AddFile(kInbox + "/message_00000.xml", OlmBuilder::MessageXml(before, {att + "a_0000"}));
        w.AddFile(kInbox + "/message_00001.xml", OlmBuilder::MessageXml(after, {att + "b_0000"}));
        w.AddFile(att + "b_0000", "BBB");
        w.AddFile(att + "c_0000", "CCC");
        w.AddFolder(kInbox + "/Sub/");
        w.AddFile(kInbox + "/message_00002.xml", OlmBuilder::MessageXml(between, {att + "c_0000"}));
        w.AddFile(kInbox + "/message_00003.xml", OlmBuilder::MessageXml(missing, {att + "d_0000"}));
    });
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("att.olm", zip), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    auto results = IterateAll(Folder(*store, {L"On My Computer", L"Inbox"}));
    ASSERT_EQ(results.size(), 4u);

    // In central-directory mode a position is the entry's index.
    const std::map<std::string, uint64_t> indexes = {{"a", 0}, {"b", 3}, {"c", 4}};
    const char* keys[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i]->GetStatus(), QueryStatus::Ok);
        auto message = std::dynamic_pointer_cast<OLMEmailAsset>(results[i]->GetAsset())->GetItem();
        const std::string url = att + keys[i] + "_0000";
        const auto expected = indexes.find(keys[i]);
        EXPECT_EQ(message->HasAttachmentEntry(url), expected != indexes.end()) << url;
        // An attachment without an entry answers offset 0, which is also the true position of "a".
        // The offset therefore means something only after HasAttachmentEntry has said yes.
        EXPECT_EQ(message->GetAttachmentEntryOffset(url), expected == indexes.end() ? 0u : expected->second) << url;
    }
    // The attachments found go into the written message: "BBB" is QkJC in base64.
    auto written = std::dynamic_pointer_cast<OLMEmailAsset>(results[1]->GetAsset());
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    ASSERT_EQ(written->WriteTo(std::make_shared<DVVectorData>(bytes)), 0);
    const std::string eml(bytes->begin(), bytes->end());
    EXPECT_NE(eml.find("QkJC"), std::string::npos) << eml;
    EXPECT_NE(eml.find("\r\n"), std::string::npos);
    // Written twice, an mbox entry is the same; a stream that takes only part of
    // the message is a failed write.
    std::ostringstream first, second;
    ASSERT_EQ(written->WriteMboxEntry(first), 0);
    ASSERT_EQ(written->WriteMboxEntry(second), 0);
    EXPECT_EQ(first.str(), second.str());
    EXPECT_EQ(first.str().rfind(written->GetFromLine(), 0), 0u);
    // The same message has carriage returns from WriteTo and none in its mbox entry, so the two
    // outputs cannot be swapped for each other.
    EXPECT_EQ(first.str().find('\r'), std::string::npos);
    // The target has room for 443 bytes and the message is longer. WriteTo must answer 2 then, not
    // 0 for the part that did fit.
    EXPECT_EQ(written->WriteTo(std::make_shared<DVFixed443Data>(std::make_shared<std::array<unsigned char, 443>>())), 2);

    // The attachment whose entry is missing is left out, and the export's
    // conversion log (current on this thread while the export runs) names it.
    struct Lines : ILogger {
        // Keeps only the lines meant for the log file, since those are what the test counts. The
        // other overrides are there because the interface demands them, and they answer with empty
        // values.
        void Log(const std::wstring& text, bool, bool toFile) override {
            if (toFile) lines.push_back(text);
        }
        DVDataReadablePtr GetCompressedLog() override { return nullptr; }
        std::string GetPath() const override { return {}; }
        std::wstring GetTail(size_t) override { return {}; }
        std::vector<std::wstring> lines;
    };
    auto log = std::make_shared<Lines>();
    auto lacking = std::dynamic_pointer_cast<OLMEmailAsset>(results[3]->GetAsset());
    testing::internal::CaptureStderr();
    {
        // The log is current only while this object lives, so it is made before the write and ends
        // with the block. The inner braces are needed: without them the check of
        // CurrentConversionLog() further down would still see this log.
        const ConversionLogScope scope(log);
        std::ostringstream entry;
        EXPECT_EQ(lacking->WriteMboxEntry(entry), 0);
        // "RERE" is "DDD" in base64, so the text must not hold the missing attachment's data
        // although the write itself answers 0. The loss shows in the log instead, as exactly one
        // line.
        EXPECT_EQ(entry.str().find("RERE"), std::string::npos);
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_NE(log->lines[0].find(L"d_0000"), std::wstring::npos) << log->lines[0];
    EXPECT_EQ(CurrentConversionLog(), nullptr) << "the scope restores the thread's previous log";

    // The entry tree keeps the pairing by archive order: the attachment listed
    // before a message belongs to it, "b" and "c" went to the folder entry
    // (and were dropped with it).
    const auto& files = Folder(*store, {L"On My Computer", L"Inbox"});
    // Two structures answer two questions. The entry tree pairs an attachment with the message
    // that follows it directly, so only "a" has an owner there. The attachment table knows all
    // three entries by name, whatever stands around them, and that is what lets the messages find
    // "b" and "c".
    auto entry = std::dynamic_pointer_cast<OLMAssetFolder>(files)->GetArchiveEntry();
    ASSERT_EQ(entry->Files().size(), 4u);
    EXPECT_EQ(entry->Files()[0]->Attachments().size(), 1u);
    EXPECT_TRUE(entry->Files()[1]->Attachments().empty());
    EXPECT_TRUE(entry->Files()[2]->Attachments().empty());
    EXPECT_EQ(store->GetAttachmentTable()->Size(), 3u);
}

// ---- Attachments whose two names differ -------------------------------------------------

// The archive behind the damaged-name cases: mail folders Box1 and Box2; Box2's
// message "other" with two attachments, then Box1's message "att" with one
// attachment per name in `urls` (the archive holds those of `held`), each listed
// right before its message. No folder entries: the attachment folders are
// confirmed only by their files.
struct NamedAttachmentArchive {
    // The box number is the last character of the folder name, so changing that one byte turns
    // Box1 into Box2, a folder that also exists in the archive. The test of differing names
    // depends on this.
    static std::string Box(int n) { return std::string(kOlmLocalMessages) + "/Box" + std::to_string(n); }
    static std::string Url(int box, const std::string& file) {
        return Box(box) + "/" + std::string(kOlmAttachmentsFolder) + "/" + file;
    }
    // The content repeats the file name under which the entry was written. After a name has been
    // changed, the bytes still say which entry they came from, for example "bytes of att_0000"
    // read under the name att_0001.
    static std::string Data(const std::string& url) { return "bytes of " + url.substr(url.rfind('/') + 1); }

    // `urls` is what the message in Box1 refers to and `held` is what the archive contains.
    // Passing more in `urls` than in `held` gives a message with a reference that no entry was
    // written for.
    static std::string Build(const std::vector<std::string>& urls, const std::vector<std::string>& held) {
        return BuildZip([&](ZipWriter& w) {
            const std::vector<std::string> others = {Url(2, "other_0000"), Url(2, "other_0001")};
            std::vector<OlmAttachment> list;
            for (const std::string& url : others) {
                w.AddFile(url, Data(url));
                list.push_back({url.substr(url.rfind('/') + 1), "text/plain", "", Data(url)});
            }
            w.AddFile(Box(2) + "/message_00000.xml", OlmBuilder::MessageXml(Message("other", list), others));
            // The list still holds Box2's two attachments and has to be emptied, or the message in
            // Box1 would claim them as well.
            list.clear();
            for (const std::string& url : urls) list.push_back({url.substr(url.rfind('/') + 1), "text/plain", "", Data(url)});
            for (const std::string& url : held) w.AddFile(url, Data(url));
            w.AddFile(Box(1) + "/message_00000.xml", OlmBuilder::MessageXml(Message("att", list), urls));
        });
    }
};

// The bytes of each attachment the message has an entry for, by URL.
std::map<std::string, std::string> AttachmentData(OLMArchiveStore& store, const std::wstring& box) {
    std::map<std::string, std::string> found;
    const auto results = IterateAll(Folder(store, {L"On My Computer", box}));
    EXPECT_EQ(results.size(), 1u);
    // Anything but one readable message gives an empty map. The caller's comparison then fails,
    // and nothing is read from an empty vector or from a missing asset.
    if (results.size() != 1 || results[0]->GetStatus() != QueryStatus::Ok) return found;
    auto message = std::dynamic_pointer_cast<OLMEmailAsset>(results[0]->GetAsset())->GetItem();
    for (auto a = message->AttachmentsBegin(); a != message->AttachmentsEnd(); ++a) {
        // Without this check a reference with no entry would be read at offset 0, and the map
        // would show another entry's bytes under its name.
        if (!message->HasAttachmentEntry(a->GetURL())) continue;
        ByteVector bytes;
        // Reads through the store's proxy at the position the message was given, so the map shows
        // which entry each name really leads to and not merely that a name was found.
        EXPECT_TRUE(store.GetProxy()->ReadEntry(message->GetAttachmentEntryOffset(a->GetURL()), bytes)) << a->GetURL();
        found[a->GetURL()] = std::string(bytes.begin(), bytes.end());
    }
    return found;
}

// One changed byte in either copy of an attachment's name: whichever copy the
// archive's layout and folders favour, the message finds its attachment under
// the name it refers to, and both copies are named among the open problems.
TEST_F(ArchiveStoreFixture, AnAttachmentWhoseNamesDifferIsReadUnderTheNameItsMessageRefersTo) {
    const std::string url = NamedAttachmentArchive::Url(1, "att_0000");
    struct Case {
        const char* label;
        size_t at;  // the byte of the name that changes
    };
    // Each `at` is an index into url. "__Attachments" has thirteen characters, so 12 more than its
    // start is the final "s". "Box1" plus 3 is the digit. Each of the three bytes moves to the
    // next character, which yields att_0001, __Attachmentt and Box2.
    const Case cases[] = {
        // att_0001: a name in the same folder, a tie that the central copy wins.
        {"Number", url.size() - 1},
        // com.microsoft.__Attachmentt: a mail folder's file, as well placed as the attachment.
        {"AttachmentsFolder", url.find("__Attachments") + 12},
        // Box2: a folder that the other message's attachments confirm, which wins.
        {"Box", url.find("Box1") + 3},
    };
    // Two ways of reading the archive, two copies of the name and three places in it make twelve
    // archives. The attachment has to be found in each of them, because which copy is right cannot
    // be told from the entry alone.
    for (const bool centralMode : {true, false}) {
        for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.label) + (centralMode ? " central-directory mode" : " local-header mode") +
                             (copy == ZipNameCopy::LocalHeader ? ", local copy changed" : ", central copy changed"));
                std::string bytes = NamedAttachmentArchive::Build({url}, {url});
                // The change swaps one byte for another and keeps the length, so the sizes and
                // offsets recorded in the ZIP still fit.
                ChangeNameByte(bytes, url, copy, c.at);
                // With its end records damaged, the archive is read by walking the local headers.
                // The GetMode check below makes sure that the case really ran in the mode it is
                // named after.
                if (!centralMode) DamageZip64Locator(bytes);
                std::string changed = url;
                // This repeats the change made inside the archive. The sentence expected among the
                // open problems is built from it, so the two have to agree.
                changed[c.at] = static_cast<char>(changed[c.at] + 1);
                OpenStatus answer = OpenStatus::Failed;
                testing::internal::CaptureStderr();
                auto store = OpenArchive(Write("names.olm", bytes), answer);
                ASSERT_EQ(answer, OpenStatus::Ok);
                EXPECT_EQ(store->GetProxy()->GetMode(), centralMode ? OLMFileProxy::Mode::CentralDirectory
                                                                    : OLMFileProxy::Mode::LocalHeaders);
                const std::map<std::string, std::string> expected = {{url, NamedAttachmentArchive::Data(url)}};
                EXPECT_EQ(AttachmentData(*store, L"Box1"), expected);
                // Box2 keeps its two attachments in every case. With the digit changed, the
                // damaged name points into Box2, and the entry must not end up there or push one
                // of them out.
                EXPECT_EQ(AttachmentData(*store, L"Box2").size(), 2u);
                testing::internal::GetCapturedStderr();
                const bool centralChanged = copy == ZipNameCopy::CentralDirectory;
                // The central directory's name comes first and the local header's second,
                // whichever of the two was changed. With the local copy changed this reads "names
                // it" plus url "and its local header" plus the changed name.
                const std::string named = "names it " + (centralChanged ? changed : url) + " and its local header " +
                                          (centralChanged ? url : changed) + ";";
                const auto problems = store->GetOpenProblems();
                EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::wstring& p) {
                    return p.find(UTF8ToWString(named)) != std::wstring::npos;
                })) << named;
            }
        }
    }
}

// A message that refers to both names of one entry reads it once, under the
// name the archive favours (the central copy's when nothing else tells them
// apart); a name that another entry bears whole is that entry's.
TEST_F(ArchiveStoreFixture, AnEntryWhoseNamesDifferServesOneOfThemAndNoWholeName) {
    const std::string whole = NamedAttachmentArchive::Url(1, "att_0000");
    const std::string changed = NamedAttachmentArchive::Url(1, "att_0001");
    for (const ZipNameCopy copy : {ZipNameCopy::LocalHeader, ZipNameCopy::CentralDirectory}) {
        for (const bool otherHeld : {false, true}) {
            SCOPED_TRACE(std::string(copy == ZipNameCopy::LocalHeader ? "local copy changed" : "central copy changed") +
                         (otherHeld ? ", the other name held by its own entry" : ""));
            // Only the entry written as att_0000 gets a second name. With otherHeld set there is
            // also an entry that is called att_0001 in both copies, and that one has the stronger
            // claim to the name.
            std::vector<std::string> held = {whole};
            if (otherHeld) held.push_back(changed);
            std::string bytes = NamedAttachmentArchive::Build({whole, changed}, held);
            ChangeNameByte(bytes, whole, copy, whole.size() - 1);
            OpenStatus answer = OpenStatus::Failed;
            testing::internal::CaptureStderr();
            auto store = OpenArchive(Write("names.olm", bytes), answer);
            ASSERT_EQ(answer, OpenStatus::Ok);
            std::map<std::string, std::string> expected;
            if (otherHeld) {
                // With att_0001 taken by its own entry, only att_0000 is left for the damaged one,
                // so both references find the bytes written for them, whichever copy was changed.
                expected = {{whole, NamedAttachmentArchive::Data(whole)}, {changed, NamedAttachmentArchive::Data(changed)}};
            } else {
                // The entry's bytes are those written as att_0000.
                expected = {{copy == ZipNameCopy::CentralDirectory ? changed : whole, NamedAttachmentArchive::Data(whole)}};
            }
            EXPECT_EQ(AttachmentData(*store, L"Box1"), expected);
            testing::internal::GetCapturedStderr();
        }
    }
}

// ---- Unreadable items ----------------------------------------------------------------------

TEST_F(ArchiveStoreFixture, UnreadableMessagesAreReportedAndTheOthersRead) {
    std::ostringstream out;
    OlmBuilder b(out);
    b.AddMessage(kInbox, Message("first"));
    b.AddDocument(kInbox + "/notes.txt", "plain text, not XML");
    // This document is well-formed XML, so parsing succeeds; it is unreadable as a message because
    // its root is not the one that a message document has.
    b.AddDocument(kInbox + "/other.xml", "<calendar/>");
    b.AddMessage(kInbox, Message("last"));
    b.Finish();
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("bad.olm", out.str()), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    auto inbox = Folder(*store, {L"On My Computer", L"Inbox"});
    // The count is taken from the entries before any of them is parsed, so the two that are no
    // messages are included.
    EXPECT_EQ(inbox->GetItemCount(), 4);

    // The capture covers the iteration and not the open, because the message documents are read
    // while iterating. That is also when the diagnostic about notes.txt is written.
    testing::internal::CaptureStderr();
    auto results = IterateAll(inbox);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(results.size(), 4u);
    std::vector<QueryStatus> statuses;
    for (const auto& r : results) statuses.push_back(r->GetStatus());
    // Name order: message_00000.xml, message_00001.xml, notes.txt, other.xml.
    EXPECT_EQ(statuses, (std::vector<QueryStatus>{QueryStatus::Ok, QueryStatus::Ok, QueryStatus::Unreadable,
                                                 QueryStatus::Unreadable}));
    EXPECT_EQ(results[2]->GetAsset(), nullptr);
    EXPECT_NE(results[2]->GetText().find(kInbox + "/notes.txt"), std::string::npos) << results[2]->GetText();
    EXPECT_NE(results[3]->GetText().find(kInbox + "/other.xml"), std::string::npos) << results[3]->GetText();
    EXPECT_NE(err.find(kInbox + "/notes.txt"), std::string::npos) << err;
}

// A contact or calendar document is checked while the archive opens, unlike a message document, so
// the damage is already among the open problems before anyone iterates the folder.
TEST_F(ArchiveStoreFixture, DamagedItemDocumentKeepsTheItemsBeforeTheDamageAndIsReported) {
    std::ostringstream out;
    OlmBuilder b(out);
    std::string calendar = olmxml::CalendarDocument(SampleAppointments());
    AddCalendarDocument(b, "Local/Calendar", SampleAppointments());
    // Cut inside the last appointment: the two before it are whole.
    const size_t lastItem = calendar.rfind("<appointment");
    ASSERT_NE(lastItem, std::string::npos);
    // Forty characters keep the start of the third appointment and lose its end, together with the
    // end of the whole document. The sound calendar in the other folder must still give all three
    // of its items.
    b.AddDocument("Local/Broken Calendar/Calendar.xml", calendar.substr(0, lastItem + 40));
    b.AddMessage(kInbox, Message("still here"));
    b.Finish();
    OpenStatus answer = OpenStatus::Failed;
    testing::internal::CaptureStderr();
    auto store = OpenArchive(Write("damaged.olm", out.str()), answer);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(answer, OpenStatus::Ok);
    EXPECT_NE(err.find("Local/Broken Calendar/Calendar.xml"), std::string::npos) << err;
    const std::vector<std::wstring> problems = store->GetOpenProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(L"Local/Broken Calendar/Calendar.xml"), std::wstring::npos);
    EXPECT_NE(problems[0].find(L"damaged"), std::wstring::npos);
    EXPECT_EQ(IterateAll(Folder(*store, {L"On My Computer", L"Broken Calendar", L"Calendar"})).size(), 2u)
        << "the items before the damage are kept, the one it cut is left out";
    EXPECT_EQ(IterateAll(Folder(*store, {L"On My Computer", L"Calendar", L"Calendar"})).size(), 3u);
}

// ---- An archive that ends early -------------------------------------------------------------

// Ten messages, the file cut where an export or a copy that stopped would leave it:
// what is there is offered, and the store says where the archive ends.
TEST_F(ArchiveStoreFixture, AnArchiveThatEndsEarlyOffersWhatItHoldsAndSaysItIsIncomplete) {
    std::ostringstream out;
    OlmBuilderOptions options;
    // Without folder entries nothing but messages is written between two recorded positions, so
    // starts[5] is both the end of the fifth message and the beginning of the sixth.
    options.folderEntries = false;
    OlmBuilder b(out, options);
    std::vector<size_t> starts;  // where each message's local header begins
    for (int i = 0; i < 10; ++i) {
        // The position is taken before the message is added, which makes it the offset of that
        // message's first byte.
        starts.push_back(b.Writer().BytesWritten());
        b.AddMessage(kInbox, Message("m" + std::to_string(i)));
    }
    // Finish() writes the central directory, so the size has to be read before it to know where
    // the last entry ends.
    const size_t entriesEnd = b.Writer().BytesWritten();
    b.Finish();
    const std::string whole = out.str();

    // The cuts differ in what they leave. At entriesEnd all ten messages are whole and only the
    // directory is gone. At starts[5] five messages remain and nothing points to a sixth. Halfway
    // between starts[5] and starts[6] the sixth has begun, so its name, message_00005.xml since
    // the numbers start at 0, is reported as a second problem.
    struct Case {
        std::string label;
        size_t size;             // the file keeps this many bytes
        int offered;             // messages read, the first ones of the ten
        bool incomplete;
        std::string alsoNamed;   // a further open problem names this; empty: none
    } cases[] = {
        {"intact", whole.size(), 10, false, ""},
        {"without its central directory", entriesEnd, 10, true, ""},
        {"cut after the fifth entry", starts[5], 5, true, ""},
        {"cut inside the sixth entry", (starts[5] + starts[6]) / 2, 5, true, "message_00005.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenStatus answer = OpenStatus::Failed;
        testing::internal::CaptureStderr();
        auto store = OpenArchive(Write("cut.olm", whole.substr(0, c.size)), answer);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(answer, OpenStatus::Ok) << err;

        std::vector<std::string> read;
        for (const auto& result : IterateAll(Folder(*store, {L"On My Computer", L"Inbox"}))) {
            auto asset = std::dynamic_pointer_cast<OLMEmailAsset>(result->GetAsset());
            // A message that cannot be read is passed over here, so the comparison below concerns
            // only what the cut archive really offers.
            if (result->GetStatus() != QueryStatus::Ok || !asset) continue;
            std::string subject;
            asset->GetItem()->GetString(MapiTag::Subject, subject);
            read.push_back(subject);
        }
        std::vector<std::string> expected;
        for (int i = 0; i < c.offered; ++i) expected.push_back("m" + std::to_string(i));
        EXPECT_EQ(read, expected);

        // The byte named is the size of the cut file, so the sentence differs from case to case
        // and cannot be satisfied by a fixed text.
        const std::wstring sentence = L"The archive is incomplete: it ends at byte " + std::to_wstring(c.size) +
                                      L" without its central directory, so items after that point may be missing.";
        const std::vector<std::wstring> problems = store->GetOpenProblems();
        std::wstring all;
        for (const std::wstring& p : problems) all += p + L"\n";
        if (!c.incomplete) {
            EXPECT_EQ(store->GetOpenIncompleteness(), L"");
            EXPECT_TRUE(problems.empty()) << WStringToUTF8(all);
            EXPECT_EQ(err.find("incomplete"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(store->GetOpenIncompleteness(), sentence);
        ASSERT_FALSE(problems.empty());
        // The sentence about the archive as a whole stands before the problems of single entries,
        // and it appears once, although GetOpenIncompleteness gives it out as well.
        EXPECT_EQ(problems.front(), sentence);
        EXPECT_EQ(std::count(problems.begin(), problems.end(), sentence), 1) << WStringToUTF8(all);
        EXPECT_EQ(problems.size(), c.alsoNamed.empty() ? 1u : 2u) << WStringToUTF8(all);
        if (!c.alsoNamed.empty()) {
            EXPECT_NE(problems.back().find(UTF8ToWString(c.alsoNamed)), std::wstring::npos) << WStringToUTF8(all);
        }
        // The diagnostic stream names the file and where it ends.
        EXPECT_NE(err.find("cut.olm is incomplete: it ends at byte " + std::to_string(c.size) + " "),
                  std::string::npos)
            << err;
    }
}

// ---- Iterators -----------------------------------------------------------------------------

TEST_F(ArchiveStoreFixture, IteratorsBeginOnceAndEndWithStatusTwo) {
    std::ostringstream out;
    OlmBuilder b(out);
    for (int i = 0; i < 3; ++i) b.AddMessage(kInbox, Message("m" + std::to_string(i)));
    b.AddFolderEntry(std::string(kOlmLocalMessages) + "/Empty/");
    b.Finish();
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("it.olm", out.str()), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);

    auto inbox = Folder(*store, {L"On My Computer", L"Inbox"});
    auto it = inbox->CreateIterator(0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(it);
    // It starts at -1, so a call that answers 0 without setting the count would be noticed.
    int64_t count = -1;
    EXPECT_EQ(it->GetItemCount(count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(it->Begin(), 0);
    it->Increment();  // to the second message
    // A second Begin() leaves the iterator where it is. One message is behind it at this point, so
    // the loop below sees two of the three; a restart would make it three.
    EXPECT_EQ(it->Begin(), 0);  // no restart
    int seen = 0;
    while (it->IsValid()) {
        EXPECT_EQ(it->Current()->GetStatus(), QueryStatus::Ok);
        it->Increment();
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(it->Close(), 0);

    auto empty = Folder(*store, {L"On My Computer", L"Empty"});
    auto none = empty->CreateIterator(0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Begin(), 0);
    EXPECT_FALSE(none->HasCurrent());
    // The end result shares its status with an unreadable item, but its count is 0 and its text is
    // empty, whereas an unreadable item's text names the entry it came from.
    auto end = none->Current();
    EXPECT_EQ(end->GetStatus(), QueryStatus::Unreadable);
    EXPECT_EQ(end->GetCount(), 0u);
    EXPECT_EQ(end->GetText(), "");
}

TEST_F(ArchiveStoreFixture, DocumentFoldersCountByAttributeAndIterateTheirElements) {
    std::ostringstream out;
    OlmBuilder b(out);
    // The declared number and the content disagree on purpose: five are announced and two contacts
    // are there, with a comment and a group element between them that the iteration has to skip.
    b.AddDocument("Local/Address Book/Contacts.xml",
                  "<contacts elementCount=\"5\"><contact><OPFContactCopyDisplayName>Ann</OPFContactCopyDisplayName>"
                  "</contact><!-- x --><group/><contact><OPFContactCopyDisplayName>Ben</OPFContactCopyDisplayName>"
                  "</contact></contacts>");
    b.AddDocument("Local/Calendar/Calendar.xml",
                  "<appointments><!-- first --><event><OPFCalendarEventCopySummary>Odd</OPFCalendarEventCopySummary>"
                  "</event><appointment><OPFCalendarEventCopySummary>Even</OPFCalendarEventCopySummary>"
                  "</appointment></appointments>");
    b.Finish();
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(Write("docs.olm", out.str()), answer);
    ASSERT_EQ(answer, OpenStatus::Ok);

    auto contacts = Folder(*store, {L"On My Computer", L"Address Book", L"Contacts"});
    // The count repeats the elementCount attribute and is not made by counting elements, so it may
    // differ from the number of items an iterator delivers. A caller may show it but must not size
    // or end a loop with it.
    EXPECT_EQ(contacts->GetItemCount(), 5);
    std::vector<std::wstring> names;
    for (const auto& r : IterateAll(contacts)) {
        ASSERT_EQ(r->GetStatus(), QueryStatus::Ok);
        EXPECT_EQ(r->GetAsset()->GetAssetType(), AssetType::Contact);
        names.push_back(r->GetAsset()->GetFileName());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Ann", L"Ben"}));

    auto calendar = Folder(*store, {L"On My Computer", L"Calendar", L"Calendar"});
    // A missing attribute gives 0 and not -1, and the folder still has two items to iterate. A
    // count of 0 is therefore no proof that a document folder is empty.
    EXPECT_EQ(calendar->GetItemCount(), 0);  // no elementCount
    std::vector<std::wstring> descriptions;
    for (const auto& r : IterateAll(calendar)) descriptions.push_back(r->GetAsset()->GetDescription());
    EXPECT_EQ(descriptions.size(), 2u);
}

// ---- Assets ---------------------------------------------------------------------------------

std::shared_ptr<OLMEmailAsset> MailAsset(const std::string& innerXml) {
    // The XML wraps one message around the given elements, so each case needs to write only the
    // properties it is about. The empty position table means that no attachment can be found.
    const std::string xml = "<emails><email>" + innerXml + "</email></emails>";
    auto message = std::make_shared<OLMEmailMessage>(xml.data(), xml.size(), OLMAttachmentPositions{});
    return std::make_shared<OLMEmailAsset>(message, nullptr);
}

std::string FromXml(const std::string& name, const std::string& address) {
    // Name and address go into the attributes as they are, so a caller has to escape quotes and
    // ampersands itself.
    return "<OPFMessageCopyFromAddresses><emailAddress OPFContactEmailAddressAddress=\"" + address +
           "\" OPFContactEmailAddressName=\"" + name + "\"/></OPFMessageCopyFromAddresses>";
}

TEST(ArchiveAssets, MailDescriptionSenderAndDateFromTheItem) {
    // The cases walk through the order of choice. The sent time wins over the received one, and an
    // empty sent time counts as absent: the second case takes 2012-01-01T00:00:00, read as UTC,
    // which is 1325376000. The sender is "Name <address>", or whichever of the two is present, and
    // without From addresses it comes from the sender address.
    struct Case {
        std::string xml;
        std::wstring sender;
        time_t time;  // 0: none of the three times
    } cases[] = {
        {FromXml("Ann Lee", "ann@example.com") + "<OPFMessageCopySentTime>2011-06-21T23:48:10</OPFMessageCopySentTime>"
             "<OPFMessageCopyReceivedTime>2012-01-01T00:00:00</OPFMessageCopyReceivedTime>",
         L"Ann Lee <ann@example.com>", 1308700090},
        {FromXml("Ann Lee", "") + "<OPFMessageCopySentTime></OPFMessageCopySentTime>"
             "<OPFMessageCopyReceivedTime>2012-01-01T00:00:00</OPFMessageCopyReceivedTime>",
         L"Ann Lee", 1325376000},
        {FromXml("", "ann@example.com"), L"ann@example.com", 0},
        {"<OPFMessageCopySenderAddress><emailAddress OPFContactEmailAddressAddress=\"s@example.com\" "
         "OPFContactEmailAddressName=\"Sam\"/></OPFMessageCopySenderAddress>",
         L"Sam <s@example.com>", 0},
    };
    for (const Case& c : cases) {
        // The clock is read before the asset is made, so that for a message without a date the
        // time it reports can be held between two readings.
        const time_t before = std::time(nullptr);
        auto asset = MailAsset(c.xml + "<OPFMessageCopySubject>Hello: a/b?</OPFMessageCopySubject>");
        // The two answers differ for a message without a time: the description leaves the date
        // empty, while GetMessageTime falls back to the current time.
        const std::wstring date = c.time != 0 ? FormatDisplayDateTime(c.time, nullptr, true) : L"";
        EXPECT_EQ(asset->GetDescription(), L"From : " + c.sender + L"\r\nDate : " + date + L"\r\nSubject : Hello: a/b?");
        EXPECT_EQ(asset->GetFileName(), DrovaneStringUtilities::SanitizeFileName(L"Hello: a/b?"));
        EXPECT_EQ(asset->GetMessageId(), "");
        if (c.time != 0) {
            EXPECT_EQ(asset->GetMessageTime(), c.time);
        } else {  // no date: the current time
            EXPECT_GE(asset->GetMessageTime(), before);
            EXPECT_LE(asset->GetMessageTime(), std::time(nullptr));
        }
        char ctime[64];
        FormatCTimeDate(asset->GetMessageTime(), ctime, sizeof ctime);
        EXPECT_EQ(asset->GetFromLine(), std::string("From - ") + ctime + "\n");
        EXPECT_EQ(asset->GetAssetType(), AssetType::Email);
    }
}

TEST(ArchiveAssets, MailWithSourceIsDescribedFromItsHeaders) {
    const std::string source =
        "From: \"Carl\" <carl@example.com>\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
        "Message-ID: <abc@example.com>\r\nDate: Tue, 02 Jan 2024 10:00:00 +0000\r\n\r\nBody\r\n";
    // The source has to be escaped, since the angle brackets around its addresses would otherwise
    // be read as XML tags. The properties next to it carry other values, so any "ignored" in a
    // result would show that they were used instead of the headers.
    auto asset = MailAsset(FromXml("Ignored", "ignored@example.com") + "<OPFMessageCopySource>" + olmxml::Escape(source) +
                           "</OPFMessageCopySource><OPFMessageCopySubject>ignored</OPFMessageCopySubject>");
    EXPECT_EQ(asset->GetMessageTime(), 1704189600);
    EXPECT_EQ(asset->GetMessageId(), "abc@example.com");
    EXPECT_EQ(asset->GetDescription(),
              L"From : Carl <carl@example.com>\r\nDate : Tue, 02 Jan 2024 10:00:00 +0000\r\nSubject : Grüße");
    EXPECT_EQ(asset->GetFromLine(), "From - Tue Jan 02 10:00:00 2024\n");
    // The decoded subject names the file, transliterated; asked twice, the same name.
    EXPECT_EQ(asset->GetFileName(), L"Grusse");
    EXPECT_EQ(asset->GetFileName(), L"Grusse");

    // Without Date and Received the message time is 0.
    auto undated = MailAsset("<OPFMessageCopySource>Subject: x\r\n\r\nBody\r\n</OPFMessageCopySource>");
    // This is where a message with a source parts from one without: the missing date gives 0, not
    // the current time, and the description prints it as 1 January 1970 instead of leaving it
    // empty.
    EXPECT_EQ(undated->GetMessageTime(), 0);
    EXPECT_EQ(undated->GetDescription(), L"From : \r\nDate : Thu, 01 Jan 1970 00:00:00 +0000\r\nSubject : x");
    EXPECT_EQ(undated->GetFromLine(), "From - Thu Jan 01 00:00:00 1970\n");
}

TEST(ArchiveAssets, ContactAndAppointmentDescriptions) {
    // The nodes used below are handles into this document and not copies, so it has to outlive
    // them and stands at the top of the test.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<r><contact/><contact><OPFContactCopyDisplayName>Ann Lee</OPFContactCopyDisplayName></contact>"
        "<appointment><OPFCalendarEventCopySummary>Stand-up</OPFCalendarEventCopySummary>"
        "<OPFCalendarEventCopyStartTime>2016-12-26T23:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyTimeZone>(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"
        "</OPFCalendarEventCopyTimeZone></appointment><appointment/></r>"));
    pugi::xml_node contact = doc.child("r").child("contact");
    OLMContactAsset nameless(std::make_shared<OLMContact>(contact), nullptr);
    EXPECT_EQ(nameless.GetDescription(), L"\r\nContact\r\nName : ");
    EXPECT_EQ(nameless.GetFileName(), DrovaneStringUtilities::SanitizeFileName(L""));
    OLMContactAsset named(std::make_shared<OLMContact>(contact.next_sibling("contact")), nullptr);
    EXPECT_EQ(named.GetDescription(), L"\r\nContact\r\nName : Ann Lee");
    EXPECT_EQ(named.GetFileName(), L"Ann Lee");
    EXPECT_EQ(named.GetAssetType(), AssetType::Contact);
    EXPECT_EQ(named.GetSize(), 0);
    std::ostringstream xml;
    // Contacts have no XML form here: the call answers 2, and the test accepts nothing else.
    EXPECT_EQ(named.ConvertToXML(xml), 2);

    pugi::xml_node appointment = doc.child("r").child("appointment");
    OLMCalendarAsset timed(std::make_shared<OLMAppointment>(appointment), nullptr);
    // The stored start is in UTC and is shown in the appointment's own zone: 23:00 on 26 December
    // plus one hour is midnight on the 27th, so even the weekday changes.
    EXPECT_EQ(timed.GetDescription(), L"Calendar Event\r\nSubject : Stand-up\r\nStart Date : Tue, 27 Dec 2016 00:00:00 +0100");
    EXPECT_EQ(timed.GetFileName(), L"Stand-up");
    EXPECT_EQ(timed.GetAssetType(), AssetType::CalendarEvent);
    OLMCalendarAsset bare(std::make_shared<OLMAppointment>(appointment.next_sibling("appointment")), nullptr);
    EXPECT_EQ(bare.GetDescription(), L"Calendar Event\r\nSubject : \r\nStart Date : ");
}

// ---- Sample archives -----------------------------------------------------------------------

// Message documents per mail-folder path, counted by Python from the ZIP (its
// zipfile module, or a walk of the local headers where the end records are
// damaged).
std::map<std::string, int64_t> CountMessagesWithPython(const std::filesystem::path& archive,
                                                       const std::filesystem::path& dir) {
    const std::filesystem::path script = dir / "count.py";
    // The script counts without any of the reader's code. If the end records are broken, it steps
    // from local header to local header by the compressed size, and takes both sizes from the
    // extra field when a 32-bit one is 0xFFFFFFFF. Empty entries, attachments and entries outside
    // a mail tree are not counted. The keys end in "/" to match what GetEntryPath returns, since
    // the two maps are compared as they are.
    WriteFileBytes(script, R"PY(
import collections, struct, sys, zipfile
def names(path):
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.filename, i.file_size) for i in z.infolist()]
    except zipfile.BadZipFile:
        out = []
        data = open(path, 'rb').read()
        pos = 0
        while data[pos:pos+4] == b'PK\x03\x04':
            method, csize, usize, nlen, xlen = struct.unpack('<8xH8xIIHH', data[pos:pos+30])
            name = data[pos+30:pos+30+nlen].decode('utf-8')
            extra = data[pos+30+nlen:pos+30+nlen+xlen]
            if usize == 0xFFFFFFFF or csize == 0xFFFFFFFF:
                usize, csize = struct.unpack('<QQ', extra[4:20])
            out.append((name, usize))
            pos += 30 + nlen + xlen + csize
        return out
counts = collections.Counter()
for name, size in names(sys.argv[1]):
    parts = [p for p in name.split('/') if p]
    if size == 0 or len(parts) < 2 or 'com.microsoft.__Messages' not in [p for p in parts[:-1]]:
        continue
    if parts[-2] == 'com.microsoft.__Attachments':
        continue
    counts['/'.join(parts[:-1]) + '/'] += 1
for folder, n in sorted(counts.items()):
    print(f'{n}\t{folder}')
)PY");
    // std::system gives back a status but no output, so the script's lines are sent to a file and
    // read from there. The quotes keep paths with spaces together.
    const std::string command =
        std::string(MENVARA_PYTHON) + " '" + script.string() + "' '" + archive.string() + "' > '" +
        (dir / "counts.txt").string() + "'";
    // This has to be an EXPECT because the function returns a value. If the script fails, the map
    // stays empty or incomplete, and the comparison in the caller fails as well.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, int64_t> counts;
    std::istringstream lines(ReadFileBytes(dir / "counts.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        // The count comes first and is ended by the first tab, so the rest of the line is the
        // folder path, whatever spaces it holds.
        const size_t tab = line.find('\t');
        counts[line.substr(tab + 1)] = std::stoll(line.substr(0, tab));
    }
    return counts;
}

void CollectMailCounts(const IAssetFolderPtr& folder, std::map<std::string, int64_t>& counts) {
    if (auto mail = std::dynamic_pointer_cast<OLMEmailFolder>(folder)) {
        // Empty folders are left out because the Python side only knows folders in which it
        // counted at least one message; an entry with 0 would make the maps differ.
        if (mail->GetItemCount() > 0) counts[mail->GetEntryPath()] = mail->GetItemCount();
    }
    for (const auto& child : folder->GetChildFolders()) CollectMailCounts(child, counts);
}

// The parameter is the file name of a sample. The temporary directory comes from the base fixture
// and takes the scripts and their output, so nothing is written next to the samples.
class SampleArchiveStores : public ArchiveStoreFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SampleArchiveStores, MailFolderCountsMatchAnIndependentCount) {
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(path, answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    std::map<std::string, int64_t> ours;
    CollectMailCounts(store->GetRootFolder(FolderType::StoreRoot), ours);
    const auto python = CountMessagesWithPython(path, m_dir);
    // Two empty maps would be equal, so this rules out a pass in which neither side found
    // anything.
    EXPECT_FALSE(python.empty());
    EXPECT_EQ(ours, python);
}

// Every item of the folder tree, written through its asset into one file per
// kind, which Python's readers then read back.
struct WrittenItems {
    // vevents holds bare events without a calendar around them, which the test adds once for all
    // of them. A mail is kept in two forms, as an element of emls and as part of mbox, and mails
    // counts it once.
    int contacts = 0, appointments = 0, mails = 0;
    std::string vcards, vevents, mbox;
    std::vector<std::string> emls;
};

// It returns void so that ASSERT can be used. A failed ASSERT leaves only the call for that
// folder: the callers up the tree go on with the remaining folders, and the written counts then
// fall short.
void WriteEveryItem(const IAssetFolderPtr& folder, WrittenItems& written) {
    // A folder without an iterator is no error, as it only groups others. Its children are still
    // visited at the end of the function.
    if (auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr)) {
        ASSERT_EQ(it->Begin(), 0);
        int64_t count = -1;
        it->GetItemCount(count);
        int64_t seen = 0;
        for (; it->IsValid(); it->Increment(), ++seen) {
            auto result = it->Current();
            ASSERT_EQ(result->GetStatus(), QueryStatus::Ok) << result->GetText();
            auto asset = result->GetAsset();
            // Made before the writing starts, so that a failure can say which folder and which
            // item it concerns.
            const std::string where = WStringToUTF8(folder->GetFullPath() + asset->GetDescription());
            std::ostringstream out;
            if (auto contact = std::dynamic_pointer_cast<IContactAsset>(asset)) {
                ASSERT_EQ(contact->WriteVCard(out, 0), 0) << where;
                written.vcards += out.str();
                ++written.contacts;
            } else if (auto event = std::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
                ASSERT_EQ(event->WriteICS(out, 0), 0) << where;
                written.vevents += out.str();
                ++written.appointments;
            } else {
                auto mail = std::dynamic_pointer_cast<IEmailAsset>(asset);
                ASSERT_TRUE(mail) << where;
                // A mail is written in both ways in turn from one asset, so the first write must
                // leave nothing behind that spoils the second.
                auto bytes = std::make_shared<std::vector<unsigned char>>();
                ASSERT_EQ(mail->WriteTo(std::make_shared<DVVectorData>(bytes)), 0) << where;
                EXPECT_FALSE(bytes->empty()) << where;
                written.emls.emplace_back(bytes->begin(), bytes->end());
                ASSERT_EQ(mail->WriteMboxEntry(out), 0) << where;
                written.mbox += out.str();
                ++written.mails;
            }
        }
        // Calendar and contact folders take their count from an attribute of the document, which
        // need not match what it holds. For the others the count is the number of entries, and
        // each entry has to give one position.
        if (folder->GetFolderType() != FolderType::Calendar && folder->GetFolderType() != FolderType::Contacts) {
            EXPECT_EQ(seen, count) << WStringToUTF8(folder->GetFullPath());
        }
    }
    for (const auto& child : folder->GetChildFolders()) WriteEveryItem(child, written);
}

TEST_P(SampleArchiveStores, EveryItemWritesThroughItsAsset) {
    MENVARA_SAMPLE_OR_SKIP(path, GetParam());
    OpenStatus answer = OpenStatus::Failed;
    auto store = OpenArchive(path, answer);
    ASSERT_EQ(answer, OpenStatus::Ok);
    WrittenItems written;
    WriteEveryItem(store->GetRootFolder(FolderType::StoreRoot), written);
    EXPECT_GT(written.contacts, 0);
    EXPECT_GT(written.mails, 0);

    WriteFileBytes(m_dir / "all.vcf", written.vcards);
    WriteFileBytes(m_dir / "all.mbox", written.mbox);
    std::filesystem::create_directory(m_dir / "eml");
    for (size_t i = 0; i < written.emls.size(); ++i)
        WriteFileBytes(m_dir / "eml" / (std::to_string(i) + ".eml"), written.emls[i]);
    // The parser needs a complete calendar, so the events of all folders are put into a single one
    // here.
    WriteFileBytes(m_dir / "all.ics",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Menvara//Test//EN\r\n" + written.vevents + "END:VCALENDAR\r\n");
    // The arguments are the card file, the calendar, the mbox and the folder of single mails. A
    // failed assert ends Python with a status other than 0, which the ASSERT below turns into a
    // failure. get_from() leaves out the leading "From ", so a separator written as "From - ..."
    // must start with "- ". Without any event in the text the calendar is not parsed at all. The
    // last line prints the four counts.
    WriteFileBytes(m_dir / "read.py", R"PY(
import sys, vobject, icalendar
cards = list(vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()))
for c in cards:
    assert c.name == 'VCARD', c.name
text = open(sys.argv[2], 'rb').read()
events = [e for e in icalendar.Calendar.from_ical(text).walk('VEVENT')] if b'BEGIN:VEVENT' in text else []
for e in events:
    assert e.get('DTSTART') is not None
import email, email.policy, glob, mailbox
mails = [m for m in mailbox.mbox(sys.argv[3])]
for m in mails:
    assert m.get_from().startswith('- '), m.get_from()
    assert m['From'] is not None or m['Subject'] is not None
emls = 0
for name in glob.glob(sys.argv[4] + '/*.eml'):
    m = email.message_from_bytes(open(name, 'rb').read(), policy=email.policy.compat32)
    assert not m.defects or all(type(d).__name__ in ('MissingHeaderBodySeparatorDefect',) for d in m.defects), (name, m.defects)
    for part in m.walk():
        part.get_payload(decode=True)
    emls += 1
print(len(cards), len(events), len(mails), emls)
)PY");
    const std::string command = std::string(MENVARA_PYTHON) + " '" + (m_dir / "read.py").string() + "' '" +
                                (m_dir / "all.vcf").string() + "' '" + (m_dir / "all.ics").string() + "' '" +
                                (m_dir / "all.mbox").string() + "' '" + (m_dir / "eml").string() + "' > '" +
                                (m_dir / "read.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The values start at -1, which no count of written items can equal, so missing output cannot
    // pass for a match.
    int cards = -1, events = -1, mails = -1, emls = -1;
    std::istringstream(ReadFileBytes(m_dir / "read.txt")) >> cards >> events >> mails >> emls;
    // An mbox is split at lines that begin with "From ", so equal numbers also show that no line
    // inside a message body was taken for the start of another.
    EXPECT_EQ(mails, written.mails);
    EXPECT_EQ(emls, written.mails);
    EXPECT_EQ(cards, written.contacts);
    // More events than appointments are allowed, so one appointment may be written as several
    // events, but none may be missing.
    EXPECT_GE(events, written.appointments);
    if (std::string(GetParam()) == "Corrupted.olm") {
        EXPECT_GE(written.appointments, 108);
    }
}

// Each parameterised test runs once for each of these two files. EveryItemWritesThroughItsAsset
// compares the parameter with "Corrupted.olm", so renaming a file here means changing it there as
// well.
INSTANTIATE_TEST_SUITE_P(Samples, SampleArchiveStores, ::testing::Values("SampleOLM.olm", "Corrupted.olm"));

TEST(SampleArchiveContents, HolidayCalendarOfCorruptedOlmHas108Appointments) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    auto store = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto calendar = store->RetrieveFolderByPath({L"Outlook", L"Calendar", L"United Kingdom holidays", L"Calendar"});
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->GetFolderType(), FolderType::Calendar);
    // Here the declared count and the items found agree. Both are checked, because the first comes
    // from the document's attribute and the second from walking its elements.
    EXPECT_EQ(calendar->GetItemCount(), 108);
    EXPECT_EQ(IterateAll(calendar).size(), 108u);
}

}  // namespace
