// The MBOX store: both layouts on disk, what Python's mailbox reader makes of our
// files, reading mbox trees and files back, and write failures.
#include "formats/MBOXStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DVContainerData.h"
#include "common/StringUtilities.h"
#include "formats/EMLStore.h"
#include "formats/MBOXEntry.h"
#include "tests/formats/mail_store_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using namespace mailtest;
using menvara::test::MakeTempDir;

namespace {

std::shared_ptr<MBOXAssetStore> OpenMbox(const fs::path& path, int mode) {
    // The folder names and files come from the path, while mode chooses between the plain and the
    // Apple Mail layout.
    auto store = MBOXAssetStore::Create(path.string(), L"", ":memory:", mode);
    // The fourth argument is true here, whereas the tests that read existing files back pass
    // false. A failed open is recorded, but the store is still returned.
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr), OpenStatus::Ok);
    return store;
}

std::shared_ptr<MBOXAssetFolder> Root(const std::shared_ptr<MBOXAssetStore>& store) {
    // The cast gives null for a root of another type, which a caller has to check before using it.
    return std::dynamic_pointer_cast<MBOXAssetFolder>(store->GetRootFolderMutable());
}

std::shared_ptr<MBOXAssetFolder> Child(const std::shared_ptr<IAssetFolderMutable>& parent, const std::wstring& name) {
    // The name may exist already: a second call with the same parent and name gives back the same
    // folder object.
    return std::dynamic_pointer_cast<MBOXAssetFolder>(parent->CreateAssetFolder(name, FolderType::Mail, ""));
}

std::shared_ptr<IAsset> Message(const std::string& bytes) {
    // The bytes are wrapped as an EML asset, so the store receives mail that carries no separator
    // line and no mbox quoting.
    return std::make_shared<EMLEmailAsset>(ByteVector(bytes.begin(), bytes.end()));
}

// Every message of the folder, as the iterator cuts it.
std::vector<std::shared_ptr<MBOXEmailAsset>> ReadFolder(const std::shared_ptr<IAssetFolder>& folder) {
    std::vector<std::shared_ptr<MBOXEmailAsset>> assets;
    auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
    // Begin is expected to answer 0 even where there is nothing to read. Later tests pass in
    // folders whose file is missing or is a directory, and expect an empty list.
    EXPECT_EQ(it->Begin(), 0);
    for (; it->IsValid(); it->Increment()) {
        auto result = it->Current();
        EXPECT_EQ(result->GetStatus(), QueryStatus::Ok);
        // An asset of another type would be stored as null here, and the callers use the pointers
        // without a check.
        assets.push_back(std::dynamic_pointer_cast<MBOXEmailAsset>(result->GetAsset()));
    }
    // Past the end, Current still gives a result object, with the status Unreadable instead of an
    // asset. For an empty folder this is the first call to Current.
    EXPECT_EQ(it->Current()->GetStatus(), QueryStatus::Unreadable);
    return assets;
}

// Every message of an mbox file with these bytes, read through a store over the file.
std::vector<std::shared_ptr<MBOXEmailAsset>> ReadFileAssets(const std::string& fileBytes) {
    const fs::path dir = MakeTempDir("menvara-mbox");
    WriteFile(dir / "In.mbox", fileBytes);
    auto store = MBOXAssetStore::Create((dir / "In.mbox").string(), L"", ":memory:", StoreType::Mbox);
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    // A store opened on one file presents it as the single child of a root folder, so the messages
    // are read from that child and not from the root.
    auto folders = store->GetRootFolder(0)->GetChildFolders();
    EXPECT_EQ(folders.size(), 1u);
    // If the store found no folder, at(0) throws and the test fails cleanly, where an index would
    // read past the end of the vector.
    auto assets = ReadFolder(folders.at(0));
    // The file is deleted before the caller looks at the assets, so their bytes and separator
    // lines must already be in memory.
    fs::remove_all(dir);
    return assets;
}

std::vector<std::string> ReadMessages(const std::string& fileBytes) {
    // These are the bytes as the asset holds them, with LF line ends and the ">" quoting still in
    // place. WriteToString gives the unquoted form.
    std::vector<std::string> messages;
    for (const auto& asset : ReadFileAssets(fileBytes))
        messages.emplace_back(asset->Bytes().begin(), asset->Bytes().end());
    return messages;
}

std::string WriteToString(const std::shared_ptr<IEmailAsset>& asset) {
    auto sink = std::make_shared<ByteVector>();
    // WriteTo answers 0 on success. For an asset read from an mbox file it writes the message
    // unquoted and with CR LF line ends.
    EXPECT_EQ(asset->WriteTo(std::make_shared<DVVectorData>(sink)), 0);
    return std::string(sink->begin(), sink->end());
}

// Python's mbox reader: per message one line "subject|defects|unquoted body hex".
const char* kPythonMboxReader = R"PY(
import mailbox, email, email.policy, re, sys
box = mailbox.mbox(sys.argv[1], create=False)
print(len(box))
for key in box.keys():
    raw = box.get_bytes(key)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = len(msg.defects) + sum(len(p.defects) for p in msg.walk())
    body = re.sub(rb'(?m)^>(>*From )', rb'\1', raw)
    print('%s|%d|%s' % (msg['subject'], defects, body.hex()))
)PY";

// Python's mbox reader: per message its separator line as the reader saw it.
const char* kPythonMboxSeparators = R"PY(
import mailbox, sys
for msg in mailbox.mbox(sys.argv[1], create=False):
    print('From ' + msg.get_from())
)PY";

std::string Unhex(const std::string& s) {
    std::string out;
    // Each pair of digits gives one byte, so "0d0a" becomes CR LF. Testing i + 1 against the size
    // copes with an empty string, where size() - 1 would wrap round, and leaves out an odd last
    // digit. Hex carries line ends and non-ASCII bytes through the script's text output unchanged.
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// Drops the synthesized Received line we add in front of some messages.
std::string WithoutSynthesized(const std::string& message) {
    // The cut comes just after the first LF, so exactly one line goes. If there were no LF, npos +
    // 1 would wrap to 0 and the message would come back whole.
    if (message.rfind(kSynthesizedReceivedPrefix, 0) == 0) return message.substr(message.find('\n') + 1);
    return message;
}

}  // namespace

TEST(MboxStoreLayout, PlainAndAppleMailFileNames) {
    for (int mode : {StoreType::Mbox, StoreType::AppleMailMbox}) {
        const fs::path dir = MakeTempDir("menvara-mbox");
        const fs::path mails = dir / "Mails";
        auto store = OpenMbox(mails, mode);
        EXPECT_EQ(store->GetStoreType(), mode);
        EXPECT_EQ(store->GetDisplayName(), mode == StoreType::Mbox ? L"MBOX Store" : L"Apple Mail Mailbox Archive");
        auto root = Root(store);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetFolderType(), FolderType::StoreRoot);
        // The root's own file lies inside the store directory and takes that directory's name:
        // Mails gives Mails/Mails.mbox.
        EXPECT_EQ(root->MboxFilePath(), (mails / "Mails.mbox").string());

        auto inbox = Child(root, L"Inbox");
        auto work = Child(inbox, L"Work");
        ASSERT_TRUE(inbox && work);
        EXPECT_EQ(Child(root, L"Inbox"), inbox) << "a second create finds the folder";
        EXPECT_EQ(inbox->GetFolderType(), FolderType::Mail);
        // Folders made by CreateAssetFolder exist on disk at once, and are not kept open.
        const bool apple = mode == StoreType::AppleMailMbox;
        // In the Apple Mail layout Inbox.mbox is a directory and the messages are in a file named
        // mbox inside it. Subfolders go into a sibling directory Inbox in both layouts, so only
        // the last part of each path differs.
        const fs::path inboxFile = apple ? mails / "Inbox.mbox" / "mbox" : mails / "Inbox.mbox";
        const fs::path workFile = apple ? mails / "Inbox" / "Work.mbox" / "mbox" : mails / "Inbox" / "Work.mbox";
        EXPECT_EQ(inbox->MboxFilePath(), inboxFile.string());
        EXPECT_EQ(work->MboxFilePath(), workFile.string());
        // The report names the mailbox: the file, or the Apple Mail mailbox directory.
        EXPECT_EQ(inbox->GetWrittenPath(), (mails / "Inbox.mbox").string());
        // The written path leaves out the inner mbox file, so the same expected value serves both
        // layouts.
        EXPECT_EQ(work->GetWrittenPath(), (mails / "Inbox" / "Work.mbox").string());
        EXPECT_EQ(root->GetWrittenPath(), (mails / "Mails.mbox").string());
        EXPECT_TRUE(fs::is_regular_file(inboxFile));
        EXPECT_TRUE(fs::is_regular_file(workFile));
        // Creating a folder writes no bytes. The first separator line arrives with the first
        // message.
        EXPECT_EQ(fs::file_size(workFile), 0u);
        EXPECT_FALSE(inbox->IsMboxFileOpen());
        EXPECT_FALSE(work->IsMboxFileOpen());

        // The root's own messages go to the plain file in both layouts.
        EXPECT_EQ(root->AddAsset(Message(MessageCorpus()[0].bytes), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        EXPECT_TRUE(fs::is_regular_file(mails / "Mails.mbox"));

        // A store path written with a trailing separator names the same directory.
        auto slashed = MBOXAssetStore::Create(mails.string() + "/", L"", ":memory:", mode);
        ASSERT_EQ(slashed->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
        // A path ending in a separator has an empty last component, so the name has to come from
        // the component before it, or the file and the display name would lose "Mails".
        EXPECT_EQ(Root(slashed)->MboxFilePath(), (mails / "Mails.mbox").string());
        EXPECT_EQ(Root(slashed)->GetDisplayName(true), L"Mails");

        // Reading the tree back finds the same folders.
        store.reset();
        // This store object created none of the folders, so it can know them only by scanning the
        // directory.
        auto reread = MBOXAssetStore::Create(mails.string(), L"", ":memory:", mode);
        ASSERT_EQ(reread->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
        auto rereadInbox = reread->GetRootFolder(0)->GetChildFolder(L"Inbox");
        ASSERT_TRUE(rereadInbox);
        // Work is found below Inbox because its file is in the directory Inbox that stands beside
        // Inbox.mbox.
        EXPECT_TRUE(rereadInbox->GetChildFolder(L"Work"));
        fs::remove_all(dir);
    }
}

TEST(MboxStoreLayout, ManyFoldersDoNotHoldFileHandles) {
    const fs::path dir = MakeTempDir("menvara-mbox");
    auto store = OpenMbox(dir / "Mails", StoreType::Mbox);
    // The limit applies to the whole process, so the old value is kept and put back for the tests
    // that follow.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit few = saved;
    // Lowering just the soft limit allows it to be raised again without privileges. With 64
    // descriptors for 300 folders, keeping one open per folder would soon fail.
    few.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &few);
    std::shared_ptr<IAssetFolderMutable> parent = Root(store);
    int made = 0;
    for (int i = 0; i < 300; ++i) {
        // Each folder is created inside the previous one, but every tenth starts again at the
        // root. F0 to F9 form one chain and F10 begins the next, so nesting stops at ten levels.
        auto folder = Child(i % 10 == 0 ? Root(store) : parent, L"F" + std::to_wstring(i));
        // A failure leaves the loop instead of ending the test, because the limit must be restored
        // first. The count is checked after that.
        if (!folder || !fs::exists(folder->MboxFilePath())) break;
        parent = folder;
        ++made;
    }
    // Writing into one of them opens just that one, until EndWrite.
    auto last = std::dynamic_pointer_cast<MBOXAssetFolder>(parent);
    // The write takes place while the limit is still low, so it shows that a descriptor is left
    // after 300 folders were made.
    EXPECT_EQ(last->AddAsset(Message(MessageCorpus()[3].bytes), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(made, 300);
    EXPECT_TRUE(last->IsMboxFileOpen());
    last->EndWrite(nullptr, nullptr, nullptr);
    EXPECT_FALSE(last->IsMboxFileOpen());
    fs::remove_all(dir);
}

TEST(MboxStoreRoundTrip, PythonReadsWhatWeWriteAndWeReadItBack) {
    if (!fs::exists(MENVARA_PYTHON)) GTEST_SKIP() << MENVARA_PYTHON << " not found";
    const auto corpus = MessageCorpus();
    for (int mode : {StoreType::Mbox, StoreType::AppleMailMbox}) {
        const fs::path dir = MakeTempDir("menvara-mbox");
        auto store = OpenMbox(dir / "Mails", mode);
        auto inbox = Child(Root(store), L"Inbox");
        // The order matters: BeginWrite, the messages, then EndWrite, which closes the file.
        // Python opens it by path afterwards and has to find complete entries.
        ASSERT_TRUE(inbox->BeginWrite(nullptr, nullptr, nullptr));
        for (const auto& m : corpus) EXPECT_EQ(inbox->AddAsset(Message(m.bytes), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        // A message cut from an mbox file goes back into one unchanged.
        EXPECT_EQ(inbox->EndWrite(nullptr, nullptr, nullptr), 0);

        const std::string output = RunPython(kPythonMboxReader, {inbox->MboxFilePath()});
        std::istringstream lines(output);
        std::string line;
        std::getline(lines, line);
        // The script prints the number of messages first. A wrong count ends the test here, since
        // the lines below are matched to the corpus by position.
        ASSERT_EQ(line, std::to_string(corpus.size())) << output;
        for (const auto& m : corpus) {
            ASSERT_TRUE(std::getline(lines, line)) << output;
            // The first two bars delimit subject, defect count and body. This relies on subjects
            // without a bar; the hex text cannot contain one.
            const size_t a = line.find('|'), b = line.find('|', a + 1);
            EXPECT_EQ(line.substr(0, a), m.subject);
            // The count covers the message and its parts, so zero means that Python's parser had
            // no complaint about any of them.
            EXPECT_EQ(line.substr(a + 1, b - a - 1), "0") << m.subject << " has defects";
            // Storing may change the line ends and put a synthesized line in front, so both
            // differences are removed before comparing.
            EXPECT_EQ(NormalisedLF(WithoutSynthesized(Unhex(line.substr(b + 1)))), NormalisedLF(m.bytes)) << m.subject;
        }

        // Our own reader gives the same messages, and their copies out are the
        // originals with CR LF line ends.
        inbox->Refresh();
        // GetItemCount gives the size of the mbox file in bytes, not the number of messages.
        EXPECT_EQ(inbox->GetItemCount(), static_cast<int64_t>(fs::file_size(inbox->MboxFilePath())));
        auto assets = ReadFolder(inbox);
        // The loop below indexes both lists together, so a different length must stop the test
        // first.
        ASSERT_EQ(assets.size(), corpus.size());
        for (size_t i = 0; i < corpus.size(); ++i) {
            EXPECT_EQ(assets[i]->GetDescription().find(L"Subject : " +
                                                       DrovaneStringUtilities::UTF8ToWString(corpus[i].subject)) !=
                          std::wstring::npos,
                      true);
            std::string copy = WriteToString(assets[i]);
            std::string expected = NormalisedLF(corpus[i].bytes);
            std::string crlf;
            // The expected text is built from the LF form by widening each LF: "a\nb" becomes
            // "a\r\nb".
            for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            // The copy closes its last line with CR LF even where the original did not, so after
            // the synthesized line is removed the line ends at the tail are dropped as well.
            copy = WithoutSynthesized(copy);
            while (copy.size() >= 2 && copy.compare(copy.size() - 2, 2, "\r\n") == 0) copy.resize(copy.size() - 2);
            EXPECT_EQ(copy, crlf) << corpus[i].subject;
        }

        // Entries copied from mbox to mbox keep their bytes and their quoting.
        auto copyFolder = Child(Root(store), L"Copy");
        // These assets hold bytes that are already quoted. Quoting them a second time would turn
        // ">From x" into ">>From x", and one unquoting would no longer restore the message.
        for (const auto& asset : assets) EXPECT_EQ(copyFolder->AddAsset(asset, nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        // The copies are read after EndWrite has closed the file.
        copyFolder->EndWrite(nullptr, nullptr, nullptr);
        auto copies = ReadFolder(copyFolder);
        ASSERT_EQ(copies.size(), assets.size());
        for (size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(NormalisedLF(WithoutSynthesized(std::string(copies[i]->Bytes().begin(), copies[i]->Bytes().end()))),
                      NormalisedLF(WithoutSynthesized(std::string(assets[i]->Bytes().begin(), assets[i]->Bytes().end()))));
            // The separator travels with the asset and is not rebuilt from the message date.
            EXPECT_EQ(copies[i]->Separator(), assets[i]->Separator());
        }
        fs::remove_all(dir);
    }
}

TEST(MboxStoreRoundTrip, CopiedEntriesKeepTheSeparatorLinesTheyWereReadWith) {
    if (!fs::exists(MENVARA_PYTHON)) GTEST_SKIP() << MENVARA_PYTHON << " not found";
    // An undated message under a separator of long ago, a dated one under a separator
    // whose date is not the message's: neither line is made again when copied.
    const std::vector<std::string> separators = {"From - Mon Jan 02 03:04:05 2006",
                                                 "From bob@example.com Sat Jan 03 01:05:34 1996"};
    // The second message has a body line that is already quoted, and its Date differs from the
    // date in its separator, so a rebuilt line would be noticed.
    const std::string file = separators[0] + "\nFrom: Eve <eve@example.com>\nSubject: No date\n\nlast line\n\n" +
                             separators[1] + "\nFrom: Ann <ann@example.com>\nSubject: Dated\n" +
                             "Date: Tue, 05 Mar 2019 14:03:22 +0000\n\n>From x\n";
    for (int mode : {StoreType::Mbox, StoreType::AppleMailMbox}) {
        const auto assets = ReadFileAssets(file);
        ASSERT_EQ(assets.size(), separators.size());
        const fs::path dir = MakeTempDir("menvara-mbox");
        auto store = OpenMbox(dir / "Mails", mode);
        auto copyFolder = Child(Root(store), L"Copy");
        for (size_t i = 0; i < assets.size(); ++i) {
            // Checking the separator before the copy tells a fault in reading from one in writing.
            EXPECT_EQ(assets[i]->Separator(), separators[i]);
            EXPECT_EQ(copyFolder->AddAsset(assets[i], nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        }
        copyFolder->EndWrite(nullptr, nullptr, nullptr);

        const std::string copied = ReadFile(copyFolder->MboxFilePath());
        // A result of 0 means that the file begins with the first separator, with nothing in front
        // of it.
        EXPECT_EQ(copied.rfind(separators[0] + "\n", 0), 0u) << copied;
        // The line feeds on both sides make sure the second separator is a whole line, without a
        // ">" or other text attached.
        EXPECT_NE(copied.find("\n" + separators[1] + "\n"), std::string::npos) << copied;
        // In Python get_from() leaves out the leading "From ", which the script adds again.
        // Comparing the entire output also checks the number and order of the messages.
        EXPECT_EQ(RunPython(kPythonMboxSeparators, {copyFolder->MboxFilePath()}),
                  separators[0] + "\n" + separators[1] + "\n");
        const auto copies = ReadFolder(copyFolder);
        ASSERT_EQ(copies.size(), separators.size());
        // Reading the copy once more shows that the lines survive a second pass through the
        // reader.
        for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i]->Separator(), separators[i]);
        fs::remove_all(dir);
    }
}

TEST(MboxStoreReading, SeparatorLineKeptWhenItCanBeWrittenBack) {
    // The message is dated, so a separator made anew is the one of its date.
    const std::string message = "Subject: s\nDate: Tue, 05 Mar 2019 14:03:22 +0000\n\nbody\n";
    // 1551794602 is the message's own Date, 5 March 2019 14:03:22 UTC, in seconds since 1970.
    const std::string remade = MboxSeparatorLine(1551794602);
    // "From " takes 5 bytes and the x's 993, which makes 998, the longest line kept. The last row
    // adds one x and is refused at 999.
    const std::string longest = "From " + std::string(993, 'x');  // 998 bytes
    const struct {
        std::string line;      // the file's first line, with its line end
        // A line is kept if it starts with "From " and has more than blanks after it. Trailing
        // blanks and UTF-8 bytes pass unchanged, while the bytes 0x00, 0x01 and 0x7F cause the
        // line to be made anew.
        std::string expected;  // the asset's separator
    } cases[] = {
        {"From - Mon Jan 02 03:04:05 2006\n", "From - Mon Jan 02 03:04:05 2006"},
        {"From alice@example.com Fri Jul  8 12:08:34 2011\r\n", "From alice@example.com Fri Jul  8 12:08:34 2011"},
        {"From MAILER-DAEMON Fri Jul  8 12:08:34 2011\r", "From MAILER-DAEMON Fri Jul  8 12:08:34 2011"},
        {"From x Tue Mar 05 14:03:22 +0000 2019 \t\n", "From x Tue Mar 05 14:03:22 +0000 2019 \t"},
        {"From \xC3\xA9ve@example.com Tue Mar 05 14:03:22 2019\n", "From \xC3\xA9ve@example.com Tue Mar 05 14:03:22 2019"},
        {longest + "\n", longest},
        // Lines that cannot stand as a separator in the file written.
        {"Subject: the first line is no separator\n", remade},
        {"From \n", remade},
        {"From \t  \n", remade},
        {"From x\x01y Tue Mar 05 14:03:22 2019\n", remade},
        {std::string("From x") + '\0' + "y Tue Mar 05 14:03:22 2019\n", remade},
        {"From x\x7F\n", remade},
        {longest + "x\n", remade},
    };
    for (const auto& c : cases) {
        const auto assets = ReadFileAssets(c.line + message);
        // The first line is taken off as the separator whatever it says, so even the row starting
        // with "Subject:" gives one message and not an extra header.
        ASSERT_EQ(assets.size(), 1u) << c.line;
        EXPECT_EQ(assets[0]->Separator(), c.expected) << c.line;
        std::ostringstream entry;
        EXPECT_EQ(assets[0]->WriteMboxEntry(entry), 0);
        // An entry is the separator, an LF, the message and one empty line. The separator's own CR
        // or CR LF from the input file is written as LF.
        EXPECT_EQ(entry.str(), c.expected + "\n" + message + "\n") << c.line;
    }
    // A line end inside the line handed over, or no line at all: made anew as well.
    for (const std::string line : {"From a\rFrom b", "From a\nFrom b", ""}) {
        // The asset is built directly because the line reader would cut at these line ends.
        // Written as it stands, "From a\nFrom b" would put two separators in the file and split
        // the entry.
        MBOXEmailAsset asset(ByteVector(message.begin(), message.end()), line);
        EXPECT_EQ(asset.Separator(), remade) << line;
    }
}

TEST(MboxStoreReading, MessagesCutAtSeparatorLinesOnly) {
    const struct {
        std::string file;
        // A separator needs no empty line before it, but it does need "From " with the space:
        // "From", "From: me" and ">From x" stay in the message. CR, LF and CR LF all end lines and
        // are held as LF, and a last line without an end stays that way. Empty messages are left
        // out.
        std::vector<std::string> messages;
    } cases[] = {
        {"From a\nX: 1\n\nbody\nFrom b\nY: 2\n\nlast", {"X: 1\n\nbody\n", "Y: 2\n\nlast"}},
        {"From a\nFrom\nFrom: me\n>From x\nbody\n", {"From\nFrom: me\n>From x\nbody\n"}},
        {"From a\r\nX: 1\r\n\r\nb\rc\r\nFrom b\rY: 2", {"X: 1\n\nb\nc\n", "Y: 2"}},
        {"From only", {}},
        {"From a\n", {}},
        {"", {}},
        {"From a\nX: 1\nFrom b", {"X: 1\n"}},  // a last separator without line end starts nothing
        {"From a\nFrom b\nX: 2\n", {"X: 2\n"}},  // an empty message does not end the file
        {"From a\nX: 1\nFrom b\nFrom c\nFrom d\nY: 2", {"X: 1\n", "Y: 2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadMessages(c.file), c.messages) << c.file;
}

TEST(MboxStoreReading, FolderTreeFromDisk) {
    const fs::path dir = MakeTempDir("menvara-mbox");
    const fs::path top = dir / "Top";
    WriteFile(top / "A.mbox", "From a\nX: 1\n\nhi\n");
    // An empty file still counts as a mailbox. Its place in the directory A beside A.mbox makes B
    // a child of A.
    WriteFile(top / "A" / "B.mbox", "");
    WriteFile(top / ".hidden.mbox", "From a\n");
    WriteFile(top / "notes.txt", "From a\n");
    // The extension fits but the content does not start like an mbox file, so no folder is
    // expected for it.
    WriteFile(top / "X.mbox", "not a mailbox\n");
    // There is no C.mbox beside this directory, so C exists just to hold D and has no messages of
    // its own.
    WriteFile(top / "C" / "D.mbox", "From a\n");
    // This is the Apple Mail layout, and the store below is opened in plain mode, so reading has
    // to recognise both forms in one tree.
    WriteFile(top / "Bundle.mbox" / "mbox", "From a\nX: 1\n\nhi\n");
    fs::create_directory_symlink(top, top / "A" / "loop");  // must not be followed round

    auto store = MBOXAssetStore::Create(top.string(), L"", ":memory:", StoreType::Mbox);
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto root = store->GetRootFolder(0);
    std::set<std::wstring> names;
    for (const auto& f : root->GetChildFolders()) names.insert(f->GetDisplayName(true));
    // The hidden file, the text file and X.mbox are left out. C is listed although it has a
    // directory and no file.
    EXPECT_EQ(names, (std::set<std::wstring>{L"A", L"Bundle", L"C"}));
    auto a = root->GetChildFolder(L"A");
    ASSERT_TRUE(a && a->GetChildFolder(L"B"));
    EXPECT_EQ(a->GetItemCount(), static_cast<int64_t>(fs::file_size(top / "A.mbox")));
    auto c = std::dynamic_pointer_cast<MBOXAssetFolder>(root->GetChildFolder(L"C"));
    ASSERT_TRUE(c);
    // The value -1 tells a missing file from an empty one, whose size would be 0.
    EXPECT_EQ(c->GetItemCount(), -1) << "folder over a missing file";
    EXPECT_TRUE(c->GetChildFolder(L"D"));
    // Iterating over a folder without a file ends at once and is not treated as an error.
    EXPECT_TRUE(ReadFolder(c).empty());
    EXPECT_EQ(ReadFolder(root->GetChildFolder(L"Bundle")).size(), 1u);

    // A store path that is one file: a root over its directory with the file below.
    auto single = MBOXAssetStore::Create((top / "A.mbox").string(), L"", ":memory:", StoreType::Mbox);
    ASSERT_EQ(single->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto singleRoot = single->GetRootFolder(0);
    // The display name is that of the file, whereas the path is that of its directory.
    EXPECT_EQ(singleRoot->GetDisplayName(true), L"A.mbox");
    EXPECT_EQ(singleRoot->GetPath(), top.string());
    // The same directory also holds C and Bundle, yet the single-file store lists just the file it
    // was given.
    ASSERT_EQ(singleRoot->GetChildFolders().size(), 1u);
    EXPECT_EQ(ReadFolder(singleRoot->GetChildFolders()[0]).size(), 1u);

    // The extension matches without regard to case, but it must be "mbox" in full, so ".mbx" is
    // refused.
    EXPECT_TRUE(Root(store)->ShouldHandleThisFile("x/Y.MBOX"));
    EXPECT_FALSE(Root(store)->ShouldHandleThisFile("x/Y.mbx"));
    EXPECT_THROW(Root(store)->MapFileName(nullptr), std::runtime_error);
    // The store does not sort items into folders by type: it answers false even for mail, and a
    // request for a default contact folder gives null.
    EXPECT_FALSE(store->SupportsFolderType(FolderType::Mail));
    EXPECT_EQ(store->GetDefaultFolderMutable(AssetType::Contact, true), nullptr);
    fs::remove_all(dir);
}

TEST(MboxStoreReading, SampleMailboxYieldsEveryMessage) {
    MENVARA_SAMPLE_OR_SKIP(sample, "ExampleMbox.mbox");
    auto store = MBOXAssetStore::Create(sample.string(), L"", ":memory:", StoreType::Mbox);
    ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    auto folders = store->GetRootFolder(0)->GetChildFolders();
    ASSERT_EQ(folders.size(), 1u);
    auto assets = ReadFolder(folders[0]);
    const std::string bytes = ReadFile(sample);
    // The expected count is taken from the raw bytes. A separator on the first line has no LF
    // before it, so it is counted apart from those the search for "\nFrom " finds.
    size_t separators = bytes.rfind("From ", 0) == 0 ? 1 : 0;
    for (size_t p = bytes.find("\nFrom "); p != std::string::npos; p = bytes.find("\nFrom ", p + 1)) ++separators;
    ASSERT_EQ(assets.size(), separators);
    EXPECT_EQ(assets[0]->GetFileName(), L"Email with Attachments and Embedded Images(Aspose.Email Evaluation)");
    EXPECT_NE(assets[0]->Message(), nullptr);
    // The whole message, less the separator line, in LF form.
    EXPECT_EQ(NormalisedLF(std::string(assets[0]->Bytes().begin(), assets[0]->Bytes().end())),
              NormalisedLF(bytes.substr(bytes.find('\n') + 1)));
}

TEST(MboxStoreFailures, FullDiskOpenFailureAndWriterFailure) {
    const fs::path dir = MakeTempDir("menvara-mbox");
    auto store = OpenMbox(dir / "Mails", StoreType::Mbox);
    auto inbox = Child(Root(store), L"Inbox");
    auto logger = std::make_shared<RecordingLogger>();
    const auto corpus = MessageCorpus();
    ASSERT_EQ(inbox->AddAsset(Message(corpus[0].bytes), nullptr, logger, nullptr, "").status, AddStatus::Written);
    // The size is read while the file is still open for writing, so AddAsset must have brought the
    // whole entry to the file before it answered.
    const auto goodSize = fs::file_size(inbox->MboxFilePath());

    {
        // A disk that fills up in the middle of the next entry.
        FileSizeLimit limit(goodSize + 40);
        // There is room for 40 more bytes. A separator line takes 32 with its LF, so the write
        // breaks off about 8 bytes further on, in the middle of the entry.
        const AddAssetResult full = inbox->AddAsset(Message(corpus[1].bytes), nullptr, logger, nullptr, "");
        EXPECT_EQ(full.status, AddStatus::NotWritten);
        EXPECT_EQ(full.text, "Unable to write to " + inbox->MboxFilePath() + ".");
    }
    // If those bytes stayed, the next message would be appended to a broken entry and could not be
    // read back properly.
    EXPECT_EQ(fs::file_size(inbox->MboxFilePath()), goodSize) << "the partial entry is taken out";
    ASSERT_FALSE(logger->lines.empty());
    EXPECT_EQ(logger->lines.back(), L"Error while writing file: " + DrovaneStringUtilities::PathToWString(inbox->MboxFilePath()));
    // With room again, writing goes on after the last whole entry.
    EXPECT_EQ(inbox->AddAsset(Message(corpus[2].bytes), nullptr, logger, nullptr, "").status, AddStatus::Written);
    // EndWrite closes the file, so the next AddAsset has to open it again and append to what is
    // there.
    inbox->EndWrite(nullptr, nullptr, nullptr);
    auto assets = ReadFolder(inbox);
    // The first and third corpus messages are present, and the second, which hit the limit, has
    // left no trace.
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_NE(assets[1]->GetDescription().find(L"Spf first"), std::wstring::npos);

    // The asset's own writer failing: 7, and nothing of it stays in the file.
    menvara::test::ScriptedItem failing;
    // The scripted asset reports 4 from its own writer, which must be told apart from a failure of
    // the mbox file itself.
    failing.writeStatus = 4;
    const auto before = fs::file_size(inbox->MboxFilePath());
    EXPECT_EQ(inbox->AddAsset(menvara::test::MakeScriptedAsset(failing), nullptr, logger, nullptr, "").status, AddStatus::WriterFailed);
    // The same asset answering 1 gives NotWritten instead of WriterFailed, so the result depends
    // on the writer's code.
    failing.writeStatus = 1;
    EXPECT_EQ(inbox->AddAsset(menvara::test::MakeScriptedAsset(failing), nullptr, logger, nullptr, "").status, AddStatus::NotWritten);
    // One check serves both attempts: neither may leave a separator line or part of a message
    // behind.
    EXPECT_EQ(fs::file_size(inbox->MboxFilePath()), before);

    // Not mail: the MBOX store has no folder for it.
    menvara::test::ScriptedItem contact;
    // Changing the kind is enough to have the item refused, even though the folder is open to
    // mail.
    contact.kind = AssetType::Contact;
    EXPECT_EQ(inbox->AddAsset(menvara::test::MakeScriptedAsset(contact), nullptr, logger, nullptr, "").status, AddStatus::NotWritten);

    // A file that cannot be opened: a directory stands where the file should be.
    auto blocked = Child(Root(store), L"Blocked");
    // Creating the folder also created its file, which has to go before a directory can take the
    // same name.
    fs::remove(blocked->MboxFilePath());
    fs::create_directory(blocked->MboxFilePath());
    // Earlier failures in this test have logged lines, so the list is emptied to count those of
    // this case alone.
    logger->lines.clear();
    const AddAssetResult refused = blocked->AddAsset(Message(corpus[0].bytes), nullptr, logger, nullptr, "");
    // Opening the file for writing fails and nothing is thrown: the caller learns of it through
    // the status and the text.
    EXPECT_EQ(refused.status, AddStatus::NotWritten);
    // The answer says why, for the item's line in the report.
    EXPECT_EQ(refused.text, "Cannot open " + blocked->MboxFilePath() + " for writing - Is a directory");
    // One failed open gives one log line. It names the path, while the reason from the system is
    // in the answer's text.
    ASSERT_EQ(logger->lines.size(), 1u);
    EXPECT_EQ(logger->lines[0], L"Error while opening file: " + DrovaneStringUtilities::PathToWString(blocked->MboxFilePath()));
    // Reading the same folder gives no messages, and the iterator still starts and ends in the
    // normal way.
    EXPECT_TRUE(ReadFolder(blocked).empty());
    fs::remove_all(dir);
}
