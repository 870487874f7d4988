// The EML store: file naming and numbering, never writing over files, failures,
// reading EML trees back, and what Python's email parser makes of our files.
#include "formats/EMLStore.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DVContainerData.h"
#include "common/StringUtilities.h"
#include "formats/MBOXEntry.h"
#include "formats/MBOXStore.h"
#include "tests/formats/mail_store_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using namespace mailtest;
using menvara::test::MakeScriptedAsset;
using menvara::test::MakeTempDir;
using menvara::test::ScriptedItem;

namespace {

// The status is checked with EXPECT, so a failed opening is reported but the store is still
// returned and the test runs on. With create left at true a missing store directory is made; the
// reading tests pass false and open a tree they have laid out themselves. keepEmpty decides
// whether directories without messages show up as folders.
std::shared_ptr<EMLAssetStore> OpenEml(const fs::path& path, bool keepEmpty = true, bool create = true) {
    auto store = EMLAssetStore::Create(path.string(), L"", keepEmpty, ":memory:");
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, create, false, nullptr, nullptr), OpenStatus::Ok);
    return store;
}

// The cast gives null for a folder of another class as well as for no folder, so one ASSERT_TRUE
// on the result covers both. Asking twice for the same name gives the same folder object, which
// lets tests fetch a folder again by name.
std::shared_ptr<EMLAssetFolder> Child(const std::shared_ptr<IAssetFolderMutable>& parent, const std::wstring& name) {
    return std::dynamic_pointer_cast<EMLAssetFolder>(parent->CreateAssetFolder(name, FolderType::Mail, ""));
}

// writeStatus is what the asset's own writer will answer: 0 is success, and the failure test
// passes 4, 2 and 1 to see how the folder translates them. The name becomes the stem of the file
// name, the body its content.
std::shared_ptr<IAsset> Scripted(const std::wstring& name, const std::string& body, int writeStatus = 0) {
    ScriptedItem item;
    item.description = name;
    item.body = body;
    item.writeStatus = writeStatus;
    return MakeScriptedAsset(item);
}

// Subdirectories are left out, so an empty result means no files, not an empty directory. A set is
// used because directory iteration has no defined order.
std::set<std::string> FileNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
}

// Walks a folder the way an export does: Begin has to come before IsValid, and each step yields
// one asset. An asset of another class would be pushed as null, so the size of the result counts
// steps of the walk, not successful casts.
std::vector<std::shared_ptr<EMLEmailAsset>> ReadFolder(const std::shared_ptr<IAssetFolder>& folder) {
    std::vector<std::shared_ptr<EMLEmailAsset>> assets;
    auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(it->Begin(), 0);
    for (; it->IsValid(); it->Increment()) {
        auto result = it->Current();
        EXPECT_EQ(result->GetStatus(), QueryStatus::Ok);
        EXPECT_EQ(result->GetCount(), 1u);
        assets.push_back(std::dynamic_pointer_cast<EMLEmailAsset>(result->GetAsset()));
    }
    return assets;
}

// Python's email parser over each file: "name|subject|defects|bare line ends".
const char* kPythonEmlReader = R"PY(
import email, email.policy, os, sys
for name in sorted(os.listdir(sys.argv[1])):
    raw = open(os.path.join(sys.argv[1], name), 'rb').read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = len(msg.defects) + sum(len(p.defects) for p in msg.walk())
    bare = raw.replace(b'\r\n', b'').count(b'\n') + raw.replace(b'\r\n', b'').count(b'\r')
    print('%s|%s|%d|%d' % (name, msg['subject'], defects, bare))
)PY";

}  // namespace

TEST(EmlStoreWriting, NamesNumbersAndContent) {
    const fs::path dir = MakeTempDir("menvara-eml");
    auto store = OpenEml(dir / "Mails");
    EXPECT_TRUE(fs::is_directory(dir / "Mails"));
    // The name passed to Create was empty, so the store falls back to this text; a store given a
    // name shows that name instead.
    EXPECT_EQ(store->GetDisplayName(), L"EML Store");
    EXPECT_EQ(store->GetStoreType(), StoreType::Eml);
    EXPECT_TRUE(store->SupportsFolderType(FolderType::Mail));
    EXPECT_FALSE(store->SupportsFolderType(FolderType::Contacts));
    // Asking for creation does not help a contact: this store has no folder to offer it. Email
    // gets the root itself, not a folder below it.
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, true), nullptr);
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Email, true), store->GetRootFolderMutable());

    auto inbox = Child(store->GetRootFolderMutable(), L"In:box");
    ASSERT_TRUE(inbox);
    // The colon cannot stay in the directory name and becomes an underscore. The next request
    // still uses the original name and has to find this same folder, so the lookup must cope with
    // the changed spelling.
    EXPECT_EQ(inbox->GetPath(), (dir / "Mails" / "In_box").string());
    EXPECT_EQ(inbox->GetFolderType(), FolderType::Mail);
    EXPECT_EQ(Child(store->GetRootFolderMutable(), L"In:box"), inbox);

    const struct {
        std::wstring name;
        std::string body;
    } items[] = {{L"Hello", "one"}, {L"Hello", "two"}, {L"Bye", "three"}};
    for (const auto& i : items) {
        const auto result = inbox->AddAsset(Scripted(i.name, i.body), nullptr, nullptr, nullptr, "");
        EXPECT_EQ(result.status, AddStatus::Written);
        // On success the result's text is the path of the file just written; on failure the same
        // field carries the reason.
        EXPECT_EQ(ReadFile(result.text), i.body);
    }
    // The number counts messages in the folder, not uses of a name: the two Hello messages take 1
    // and 2, and Bye gets 3 although no other file is called Bye.
    EXPECT_EQ(FileNames(inbox->GetPath()), (std::set<std::string>{"Hello_1.eml", "Hello_2.eml", "Bye_3.eml"}));
    EXPECT_EQ(inbox->GetItemCount(), 3);
    // Three items are held, so the next name gets 3 + 1 = 4. Asking for the name reserves nothing:
    // the count goes from 3 to 4 with the write that follows.
    EXPECT_EQ(inbox->MapFileName(Scripted(L"Next", "")), L"Next_4.eml");

    // A name that looks like a path stays a file of this folder.
    const auto escaped = inbox->AddAsset(Scripted(L"../../escape", "e"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(escaped.status, AddStatus::Written);
    // From Mails/In_box the two steps up would end in the temporary directory itself, so comparing
    // the parent directory is what proves the name was flattened.
    EXPECT_EQ(fs::path(escaped.text).parent_path(), fs::path(inbox->GetPath()));
    EXPECT_EQ(FileNames(dir / "Mails").size(), 0u);
    EXPECT_EQ(inbox->GetItemCount(), 4);
    // The file disappears from disk but the folder keeps its count in memory, which is why 4 is
    // still expected further down.
    fs::remove(escaped.text);

    // Not mail: nothing written, nothing counted.
    ScriptedItem contact;
    contact.kind = AssetType::Contact;
    EXPECT_EQ(inbox->AddAsset(MakeScriptedAsset(contact), nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    EXPECT_EQ(inbox->GetItemCount(), 4);
    fs::remove_all(dir);
}

TEST(EmlStoreWriting, ExistingFilesAreContinuedAndNeverWrittenOver) {
    const fs::path dir = MakeTempDir("menvara-eml");
    const fs::path inboxDir = dir / "Mails" / "Inbox";
    // These files are laid down before the store opens, because the folder takes its starting
    // count from what the directory holds at that time. WriteFile also has to make the missing
    // directories.
    WriteFile(inboxDir / "A_1.eml", "old A");
    WriteFile(inboxDir / "B_2.eml", "old B");
    WriteFile(inboxDir / "._A_1.eml", "apple double");
    WriteFile(inboxDir / "Hello_4.eml", "old hello");  // a gap in the numbering, then a taken name

    auto store = OpenEml(dir / "Mails");
    auto inbox = Child(store->GetRootFolderMutable(), L"Inbox");
    EXPECT_EQ(inbox->GetItemCount(), 3) << "._ files are not counted";
    // Three files are counted, so the first number tried is 4. Hello_4.eml exists, so the writer
    // moves on to 5. With a count alone and no check for a taken name, the old message would be
    // lost here.
    EXPECT_EQ(inbox->AddAsset(Scripted(L"Hello", "new 1"), nullptr, nullptr, nullptr, "").text,
              (inboxDir / "Hello_5.eml").string());
    // Hello_4.eml was taken: the next free number was used and the old file is intact.
    EXPECT_EQ(ReadFile(inboxDir / "Hello_4.eml"), "old hello");
    EXPECT_EQ(ReadFile(inboxDir / "Hello_5.eml"), "new 1");
    store.reset();

    // A second export into the same folder: all new files, old ones unchanged.
    const auto before = FileNames(inboxDir);
    // The new store knows the earlier export just from the directory. Four files count now, so
    // numbering begins at 5 and meets Hello_5.eml straight away.
    auto again = OpenEml(dir / "Mails");
    auto inbox2 = Child(again->GetRootFolderMutable(), L"Inbox");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(inbox2->AddAsset(Scripted(L"Hello", "second " + std::to_string(i)), nullptr, nullptr, nullptr, "")
                      .status,
                  AddStatus::Written);
    const auto after = FileNames(inboxDir);
    // Growth by exactly three shows that each write got a name of its own; a reused name would
    // leave the set smaller. The ._ file is in both sets and cancels out.
    EXPECT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(ReadFile(inboxDir / "A_1.eml"), "old A");
    EXPECT_EQ(ReadFile(inboxDir / "B_2.eml"), "old B");
    EXPECT_EQ(ReadFile(inboxDir / "Hello_4.eml"), "old hello");
    EXPECT_EQ(ReadFile(inboxDir / "Hello_5.eml"), "new 1");
    fs::remove_all(dir);
}

// A store directory with messages of its own opens under an unnamed root without a
// path; what is written through that root still lands inside the store directory.
TEST(EmlStoreWriting, UnnamedRootWritesIntoTheStoreDirectory) {
    const fs::path dir = MakeTempDir("menvara-eml");
    const fs::path top = dir / "Mails";
    // This message directly in the store directory is what makes the store open with an unnamed
    // root. Without it the root would have a path and the test would miss its case.
    WriteFile(top / "Earlier_1.eml", "Subject: Earlier\n\nx\n");
    auto store = OpenEml(top);
    auto root = store->GetDefaultFolderMutable(AssetType::Email, true);
    ASSERT_TRUE(root);
    // Guards the premise: if the root had a path here, the checks below would pass without
    // exercising the fallback to the store directory.
    ASSERT_EQ(root->GetPath(), "");

    auto inbox = Child(root, L"Inbox");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->GetPath(), (top / "Inbox").string());
    EXPECT_TRUE(fs::is_directory(top / "Inbox"));
    const auto inFolder = inbox->AddAsset(Scripted(L"Inside", "one"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(inFolder.status, AddStatus::Written);
    EXPECT_EQ(fs::path(inFolder.text).parent_path(), top / "Inbox");

    // The message has the same name as the file already there, so a number chosen without looking
    // at the directory could land on Earlier_1.eml.
    const auto atRoot = root->AddAsset(Scripted(L"Earlier", "two"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(atRoot.status, AddStatus::Written);
    EXPECT_EQ(fs::path(atRoot.text).parent_path(), top);
    EXPECT_EQ(ReadFile(atRoot.text), "two");
    EXPECT_EQ(ReadFile(top / "Earlier_1.eml"), "Subject: Earlier\n\nx\n");
    // One old and one new message. The Inbox directory lies here too but is no regular file, so it
    // does not count.
    EXPECT_EQ(FileNames(top).size(), 2u);
    fs::remove_all(dir);
}

TEST(EmlStoreWriting, FailedWritesLeaveNoFileAndAreNotCounted) {
    const fs::path dir = MakeTempDir("menvara-eml");
    auto store = OpenEml(dir / "Mails");
    auto inbox = Child(store->GetRootFolderMutable(), L"Inbox");
    const struct {
        int writerAnswer;
        // Answer 4 is reported as a failure of the writer, while 2 and 1 mean the message was
        // merely not written. The text is the same for the three, so callers have to tell them
        // apart by the status.
        AddStatus expected;
    } cases[] = {{4, AddStatus::WriterFailed}, {2, AddStatus::NotWritten}, {1, AddStatus::NotWritten}};
    for (const auto& c : cases) {
        const auto result = inbox->AddAsset(Scripted(L"Bad", "partial", c.writerAnswer), nullptr, nullptr, nullptr, "");
        EXPECT_EQ(result.status, c.expected) << c.writerAnswer;
        EXPECT_EQ(result.text, "The message could not be converted.");
    }
    // Not even a temporary file is left behind.
    EXPECT_EQ(FileNames(inbox->GetPath()), std::set<std::string>{});
    EXPECT_EQ(inbox->GetItemCount(), 0);

    {
        // A disk that is full: the message does not fit.
        FileSizeLimit limit(10);
        const auto result = inbox->AddAsset(Scripted(L"Big", std::string(100000, 'x')), nullptr, nullptr, nullptr, "");
        EXPECT_EQ(result.status, AddStatus::NotWritten);
        // The reason names the file and the system's error.
        EXPECT_EQ(result.text, "Unable to write the message file " + (fs::path(inbox->GetPath()) / "Big_1.eml").string() +
                                   " - File too large");
    }
    EXPECT_EQ(FileNames(inbox->GetPath()), std::set<std::string>{});
    EXPECT_EQ(inbox->GetItemCount(), 0);
    // The failed attempt used up no number: the count is still 0, so the same name Big_1.eml is
    // free and is taken now.
    EXPECT_EQ(inbox->AddAsset(Scripted(L"Big", "fits"), nullptr, nullptr, nullptr, "").text,
              (fs::path(inbox->GetPath()) / "Big_1.eml").string());

    // A folder whose directory is gone cannot take files.
    fs::remove_all(inbox->GetPath());
    const auto result = inbox->AddAsset(Scripted(L"Lost", "x"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(result.status, AddStatus::NotWritten);
    EXPECT_EQ(result.text, "Unable to create the message file " + (fs::path(inbox->GetPath()) / "Lost_2.eml").string() +
                               " - No such file or directory");
    EXPECT_EQ(inbox->GetItemCount(), 1);
    fs::remove_all(dir);
}

TEST(EmlStoreReading, FolderTreeIterationAndRetrieval) {
    const fs::path dir = MakeTempDir("menvara-eml");
    const fs::path top = dir / "Top";
    const std::string message = "Subject: Hi there\nFrom: a@example.com\nDate: Tue, 05 Mar 2019 14:03:22 +0000\n\nx\n";
    WriteFile(top / "m1.eml", message);
    // The extension is matched without regard to case, so a.EML counts as a message, while .emlx
    // in the same directory does not.
    WriteFile(top / "Sub" / "a.EML", message);
    WriteFile(top / "Sub" / "._a.eml", "resource fork");
    WriteFile(top / "Sub" / "notes.emlx", message);
    WriteFile(top / "Sub" / "z.eml", message);
    // The link has a matching name but nothing to read. It is therefore part of the item count,
    // which goes by names, yet yields no asset when the folder is walked: 3 counted, 2 read.
    fs::create_symlink(top / "missing.eml", top / "Sub" / "b.eml");  // dangling
    fs::create_directories(top / "Empty");
    // Outer holds no message itself, just a folder that leads to one. It must survive when empty
    // folders are dropped, or Inner could not be reached.
    fs::create_directories(top / "Outer" / "Inner");
    WriteFile(top / "Outer" / "Inner" / "c.eml", message);
    // The link leads from inside Outer back to the top. A scan that followed it would go round in
    // circles, so opening has to finish in spite of it.
    fs::create_directory_symlink(top, top / "Outer" / "loop");

    for (bool keepEmpty : {false, true}) {
        auto store = OpenEml(top, keepEmpty, false);
        auto root = store->GetRootFolder(0);
        // Messages directly in the store directory: a named folder below an unnamed root.
        EXPECT_EQ(root->GetDisplayName(true), L"");
        EXPECT_EQ(root->GetPath(), "");
        std::set<std::wstring> names;
        for (const auto& f : root->GetChildFolders()) names.insert(f->GetDisplayName(true));
        // Top stands for the messages lying directly in the store directory and appears beside the
        // real subdirectories, not above them. Empty joins the set just in the keepEmpty round.
        std::set<std::wstring> expected{L"Top", L"Sub", L"Outer"};
        if (keepEmpty) expected.insert(L"Empty");
        EXPECT_EQ(names, expected) << keepEmpty;
        ASSERT_TRUE(root->GetChildFolder(L"Outer"));
        EXPECT_TRUE(root->GetChildFolder(L"Outer")->GetChildFolder(L"Inner"));

        auto sub = root->GetChildFolder(L"Sub");
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->GetItemCount(), 3);  // a.EML, z.eml and the link b.eml; not ._a.eml
        auto assets = ReadFolder(sub);
        EXPECT_EQ(assets.size(), 2u) << "the dangling link is passed over and the walk goes on";
        for (const auto& a : assets) {
            // The name comes from the Subject header, not from the file: a.EML and z.eml both
            // answer Hi there.
            EXPECT_EQ(a->GetFileName(), L"Hi there");
            // The order From, Date, Subject is fixed by the description; in the message the
            // subject comes first. Lines are joined with CR LF and the last has no line end.
            EXPECT_EQ(a->GetDescription(),
                      L"From : a@example.com\r\nDate : Tue, 05 Mar 2019 14:03:22 +0000\r\nSubject : Hi there");
            // The size is that of the file's own bytes, with their LF line ends, before any
            // conversion.
            EXPECT_EQ(a->GetSize(), static_cast<int64_t>(message.size()));
        }

        // Retrieval only inside the folder, at a component boundary.
        std::shared_ptr<IAsset> asset;
        EXPECT_EQ(sub->RetrieveAsset((top / "Sub" / "a.EML").string(), nullptr, nullptr, asset), 0);
        EXPECT_TRUE(asset);
        // Four ways to miss: a sibling whose name merely begins with Sub, a path that climbs out
        // to an existing message, a missing file inside the folder, and the folder itself. Each
        // answers 2.
        for (const auto& outside : {top / "Sub2" / "a.eml", top / "Sub" / ".." / "m1.eml", top / "Sub" / "none.eml",
                                    top / "Sub"}) {
            // The pointer still holds the asset of the call before; clearing it makes the null
            // check say something about this call.
            asset.reset();
            EXPECT_EQ(sub->RetrieveAsset(outside.string(), nullptr, nullptr, asset), 2) << outside;
            EXPECT_FALSE(asset);
        }
    }
    // In the loop Sub2/a.eml did not exist, so a plain file check would have refused it as well.
    // Now it exists, and the refusal can come just from comparing whole path components. It is
    // written this late because Sub2 would otherwise show up among the expected folder names.
    WriteFile(top / "Sub2" / "a.eml", message);
    auto store = OpenEml(top, false, false);
    std::shared_ptr<IAsset> asset;
    EXPECT_EQ(store->GetRootFolder(0)->GetChildFolder(L"Sub")->RetrieveAsset((top / "Sub2" / "a.eml").string(),
                                                                              nullptr, nullptr, asset),
              2);
    fs::remove_all(dir);
}

TEST(EmlStoreReading, DirectoryThatCannotBeListedGivesNoItems) {
    const fs::path dir = MakeTempDir("menvara-eml");
    WriteFile(dir / "Top" / "Sub" / "a.eml", "Subject: a\n\nx\n");
    auto store = OpenEml(dir / "Top", true, false);
    auto sub = store->GetRootFolder(0)->GetChildFolder(L"Sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(ReadFolder(sub).size(), 1u);
    // The same walk once more while no directory can be opened. (The walk above has
    // also let the sanitizer check these calls, which needs a file handle of its own.)
    auto it = sub->CreateIterator(0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(it->HasCurrent());
    int answer = -1;
    {
        // Lives just around Begin. The expectations come after the block, since reporting a
        // failure may itself need a file handle.
        NoMoreOpenFiles noFiles;
        try {
            answer = it->Begin();
        } catch (...) {
            answer = -2;
        }
    }
    // A directory that cannot be opened looks like an empty one: Begin succeeds and the iterator
    // is at its end at once.
    EXPECT_EQ(answer, 0) << "-2: Begin raised an exception";
    EXPECT_FALSE(it->IsValid());
    fs::remove_all(dir);
}

TEST(EmlStoreReading, SampleMessagesOpenAndYieldEveryMessage) {
    const char* samples[] = {"Attachments.eml", "EmailWithAttandEmbedded.eml", "PreserveOriginalBoundaries.eml",
                             "emlWithHeaders.eml"};
    const fs::path dir = MakeTempDir("menvara-eml");
    size_t found = 0;
    for (const char* name : samples) {
        const fs::path sample = menvara::test::SamplePath(name);
        if (sample.empty()) {
            // A missing sample is a failure just where samples are required; elsewhere the test
            // goes on with those it has.
            EXPECT_FALSE(menvara::test::SamplesRequired()) << "sample " << name << " not found";
            continue;
        }
        fs::create_directories(dir / "Samples");
        // Copying into a directory of its own keeps other files beside the samples out of the
        // count compared with found.
        fs::copy_file(sample, dir / "Samples" / name);
        ++found;
    }
    if (found == 0) GTEST_SKIP() << "no .eml samples in " << MENVARA_SAMPLES_DIR;
    auto store = OpenEml(dir / "Samples", false, false);
    // The messages lie directly in the store directory, so they are reached through a child named
    // after it, not through the root.
    auto folder = store->GetRootFolder(0)->GetChildFolder(L"Samples");
    ASSERT_TRUE(folder);
    auto assets = ReadFolder(folder);
    ASSERT_EQ(assets.size(), found);
    for (const auto& a : assets) {
        EXPECT_NE(a->Message(), nullptr);
        EXPECT_GT(a->GetSize(), 0);
        // The file's bytes go out unchanged.
        auto sink = std::make_shared<ByteVector>();
        EXPECT_EQ(a->WriteTo(std::make_shared<DVVectorData>(sink)), 0);
        EXPECT_EQ(*sink, a->Bytes());
        // And into an mbox entry that Python's reader takes as one message.
        std::ostringstream entry;
        EXPECT_EQ(a->WriteMboxEntry(entry), 0);
        // rfind with start 0 can match at the very beginning alone, so this asks whether the entry
        // starts with the separator.
        EXPECT_EQ(entry.str().rfind("From - ", 0), 0u);
    }
    fs::remove_all(dir);
}

TEST(EmlStoreWriting, MessagesFromMboxBecomeCleanCRLFFiles) {
    if (!fs::exists(MENVARA_PYTHON)) GTEST_SKIP() << MENVARA_PYTHON << " not found";
    const fs::path dir = MakeTempDir("menvara-eml");
    // An mbox file with the corpus (and the sample mailbox's message, when present).
    std::string mbox;
    std::vector<std::string> subjects;
    for (const auto& m : MessageCorpus()) {
        std::ostringstream entry;
        // Writing the entry adds the separator line and quotes body lines that look like one;
        // reading the mailbox below has to undo both.
        EMLEmailAsset(ByteVector(m.bytes.begin(), m.bytes.end())).WriteMboxEntry(entry);
        mbox += entry.str();
        subjects.push_back(m.subject);
    }
    const fs::path sample = menvara::test::SamplePath("ExampleMbox.mbox");
    EXPECT_FALSE(sample.empty() && menvara::test::SamplesRequired()) << "sample ExampleMbox.mbox not found";
    if (!sample.empty()) {
        mbox += ReadFile(sample) + "\n";
        subjects.push_back("Email with Attachments and Embedded Images(Aspose.Email Evaluation)");
    }
    WriteFile(dir / "In.mbox", mbox);
    auto source = MBOXAssetStore::Create((dir / "In.mbox").string(), L"", ":memory:", StoreType::Mbox);
    ASSERT_EQ(source->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    // at() throws when the mailbox gave no folder, which fails the test instead of reading past
    // the end.
    auto sourceFolder = source->GetRootFolder(0)->GetChildFolders().at(0);

    auto store = OpenEml(dir / "Out");
    auto out = Child(store->GetRootFolderMutable(), L"Inbox");
    auto it = sourceFolder->CreateIterator(0, nullptr, nullptr, nullptr);
    it->Begin();
    size_t n = 0;
    for (; it->IsValid(); it->Increment(), ++n)
        EXPECT_EQ(out->AddAsset(it->Current()->GetAsset(), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    // Stops here if the mailbox was split into too many or too few messages, since comparing the
    // output would then mean little.
    ASSERT_EQ(n, subjects.size());

    const std::string report = RunPython(kPythonEmlReader, {out->GetPath()});
    std::istringstream lines(report);
    std::string line;
    std::set<std::string> seen;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // For x_1.eml|Hi|0|0 the bars are at 7, 10 and 12: the subject is the 2 characters from 8,
        // the defects the one character from 11, the bare line ends what follows 12.
        const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        ASSERT_NE(c, std::string::npos) << report;
        seen.insert(line.substr(a + 1, b - a - 1));
        EXPECT_EQ(line.substr(b + 1, c - b - 1), "0") << line;   // no defects
        EXPECT_EQ(line.substr(c + 1), "0") << line;              // every line ends with CR LF
    }
    // The set of subjects below would hide a message written twice, so the number of files is
    // compared separately.
    EXPECT_EQ(count, subjects.size()) << report;
    EXPECT_EQ(seen, std::set<std::string>(subjects.begin(), subjects.end()));

    // Quoted From lines come back unquoted.
    const std::string plain = ReadFile(fs::path(out->GetPath()) / "Plain quoting_1.eml");
    // Exactly one level of quoting may go. Stripping each leading > would turn the first three
    // lines into the same text, and stripping none would leave the first line quoted. From without
    // a space after it has to come through as well.
    EXPECT_NE(plain.find("\r\nFrom x\r\n>From x\r\n>>From x\r\nFrom\r\n\r\nFrom x\r\n"), std::string::npos) << plain;
    fs::remove_all(dir);
}

TEST(EmlStoreOpening, OnceOnlyAndCancel) {
    const fs::path dir = MakeTempDir("menvara-eml");
    WriteFile(dir / "Top" / "A" / "m.eml", "Subject: s\n\nx\n");
    WriteFile(dir / "Top" / "B" / "m.eml", "Subject: s\n\nx\n");
    auto store = OpenEml(dir / "Top", false, false);
    // Added between two openings of the same store: the second answers Ok but keeps the tree from
    // the first, so C stays unknown.
    WriteFile(dir / "Top" / "C" / "m.eml", "Subject: s\n\nx\n");
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    EXPECT_FALSE(store->GetRootFolder(0)->GetChildFolder(L"C")) << "a second open does not rescan";

    auto cancelled = EMLAssetStore::Create((dir / "Top").string(), L"Named", false, ":memory:");
    auto presenter = std::make_shared<menvara::test::RecordingPresenter>();
    // Makes the presenter ask for a stop early in the scan. The store must then not count as open,
    // although directories may already have been looked at.
    presenter->cancelAfterChecks = 1;
    EXPECT_EQ(cancelled->OpenStore(presenter, presenter, nullptr, false, false, nullptr, nullptr),
              OpenStatus::Cancelled);
    EXPECT_FALSE(cancelled->IsOpen());
    EXPECT_EQ(cancelled->GetDisplayName(), L"Named");

    // An entry without a date gets the current time in its separator line.
    EMLEmailAsset undated(ByteVector{'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\n', '\n', 'b', '\n'});
    std::ostringstream entry;
    EXPECT_EQ(undated.WriteMboxEntry(entry), 0);
    const std::string text = entry.str();
    const size_t lineEnd = text.find('\n');
    EXPECT_TRUE(IsSeparatorLineOfNow(text.substr(0, lineEnd))) << text;
    // The body's own line end is followed by two more, and the line ends stay LF as in the
    // message: b, its LF, then LF LF.
    EXPECT_EQ(text.substr(lineEnd + 1), "Subject: x\n\nb\n\n\n");
    fs::remove_all(dir);
}
