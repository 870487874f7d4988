/*
 * Checks a contact store on real directories: writing cards, decoding card files, walking folder
 * trees and copying from one store to another. Scripted contacts or sample files go through
 * AddAsset, and the output is compared as text and, where python3-vobject is installed, read again
 * by that independent parser. Reading starts at NormalizeVCardText, which turns file bytes into
 * UTF-8 with CRLF lines, and goes on through single assets to whole folders. The last test calls
 * the append function directly under a lowered file-size limit.
 */
#include "formats/VCFStore.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/FileTreeFolders.h"
#include "formats/VCFParser.h"
#include "tests/formats/ics_vcf_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using icsvcf_test::ReadAll;
using icsvcf_test::ReadFile;
using icsvcf_test::RunPython;
using icsvcf_test::WriteFile;
using menvara::test::MakeTempDir;
namespace fs = std::filesystem;

namespace {

// With create false the tests open a tree they have laid out beforehand as a source; with true the
// store is opened for writing.
std::shared_ptr<VCFAssetStore> OpenContactStore(const fs::path& dir, bool singleFile, bool create = true) {
    auto store = std::make_shared<VCFAssetStore>(dir.string(), dir.string(), L"", 0, singleFile, ":memory:");
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, create, false, nullptr, nullptr), OpenStatus::Ok);
    return store;
}

std::shared_ptr<IAsset> Contact(const std::wstring& fileName, const std::string& fullName, int writeStatus = 0) {
    return icsvcf_test::ScriptedAssetOf(AssetType::Contact, fileName, fullName, writeStatus);
}

// python3-vobject reads every card of the file: "<count> <FN>,<FN>...".
std::string ReadWithVobject(const fs::path& file) {
    // The file path reaches the script as its first argument. Python's print puts a space after
    // the count and a line feed at the end, so expected strings need both.
    return RunPython(R"(
import sys, vobject
cards = list(vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()))
print(len(cards), ','.join(c.fn.value for c in cards))
)",
                     file);
}

// The FN value of a card as our parser reads it.
class FullNameReader : public VCFParser {
public:
    // Property names are compared without regard to case. A later FN overwrites an earlier one, so
    // for text with several cards the last name would remain.
    void OnProperty(const ContentLineProperty& line, const std::string& value) override {
        if (EqualsNoCase(line.name, "FN")) fullName = value;
    }
    void OnBeginComponent(int32_t) override {}
    void OnEndComponent(int32_t) override {}
    std::string fullName;
};

std::string FullNameOf(const std::string& text) {
    FullNameReader reader;
    EXPECT_EQ(reader.ParseBytes(text), ParseStatus::Accepted);
    return reader.fullName;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

TEST(VCFStoreWrite, ContactsGoToTheirOwnFileOrToTheFolderFile) {
    // Both modes get the same four contacts. With a file per contact, the two named Smith share
    // Smith.vcf, the second card appended to the first, and the empty name becomes "_". In
    // single-file mode all four go to Family.vcf in the order they were added.
    for (const bool singleFile : {false, true}) {
        SCOPED_TRACE(singleFile ? "single file" : "file per contact");
        const fs::path dir = MakeTempDir("vcf-store") / "Contacts";
        auto store = OpenContactStore(dir, singleFile);
        auto root = store->GetDefaultFolderMutable(AssetType::Contact, true);
        ASSERT_TRUE(root);
        auto family = root->CreateAssetFolder(L"Family", FolderType::Contacts, "");
        ASSERT_TRUE(family);
        for (const auto& [name, fn] : std::vector<std::pair<std::wstring, std::string>>{
                 {L"Smith", "Ann Smith"}, {L"Smith", "Bob Smith"}, {L"Jones", "Cy Jones"}, {L"", "No Name"}}) {
            const AddAssetResult r = family->AddAsset(Contact(name, fn), nullptr, nullptr, nullptr, "");
            EXPECT_EQ(r.status, AddStatus::Written) << r.text;
        }
        EXPECT_EQ(family->GetItemCount(), 4);
        EXPECT_EQ(family->GetFolderType(), FolderType::Contacts);

        std::vector<std::pair<fs::path, std::string>> expected;
        if (singleFile) {
            expected = {{dir / "Family" / "Family.vcf", "4 Ann Smith,Bob Smith,Cy Jones,No Name\n"}};
        } else {
            expected = {{dir / "Family" / "Smith.vcf", "2 Ann Smith,Bob Smith\n"},
                        {dir / "Family" / "Jones.vcf", "1 Cy Jones\n"},
                        {dir / "Family" / "_.vcf", "1 No Name\n"}};
        }
        for (const auto& [file, cards] : expected) ASSERT_TRUE(fs::exists(file)) << file;
        // The report names the file of a merged folder, else the folder's directory.
        EXPECT_EQ(family->GetWrittenPath(), singleFile ? (dir / "Family" / "Family.vcf").string()
                                                       : (dir / "Family").string() + "/");
        // A find result of 0 means the text starts with this prefix: no byte order mark comes
        // first, and the second card follows the first with nothing between them. The first
        // expected file holds both Smiths in either mode.
        EXPECT_EQ(ReadFile(expected[0].first).rfind("BEGIN:VCARD\r\nFN:Ann Smith\r\nEND:VCARD\r\nBEGIN:VCARD", 0), 0u);

        // A skip here would return from the whole test and leave out the second mode, so a missing
        // module passes over just the vobject comparison.
        if (!icsvcf_test::PythonHasModule("vobject")) continue;
        for (const auto& [file, cards] : expected) EXPECT_EQ(ReadWithVobject(file), cards) << file;
    }
}

TEST(VCFStoreWrite, ContactsThatCannotBeWrittenAnswerFailureAndLeaveNothing) {
    const fs::path dir = MakeTempDir("vcf-store");
    auto store = OpenContactStore(dir, false);
    auto folder = store->GetDefaultFolderMutable(AssetType::Contact, true);
    icsvcf_test::ExpectKindsRefused(folder, {AssetType::Email, AssetType::CalendarEvent, AssetType::Task, AssetType::Note});
    // The writer's status decides the answer: 4 comes back as WriterFailed, 2 as NotWritten. In
    // neither case may a file be left behind.
    EXPECT_EQ(folder->AddAsset(Contact(L"Bad", "x", 4), nullptr, nullptr, nullptr, "").status, AddStatus::WriterFailed);
    EXPECT_EQ(folder->AddAsset(Contact(L"Bad", "x", 2), nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    EXPECT_FALSE(fs::exists(dir / "Bad.vcf"));

    // A directory that already has the target name cannot be opened as a file, which forces a
    // failure on the disk side while the contact itself is fine. The error text must name the
    // path.
    fs::create_directory(dir / "Blocked.vcf");
    const AddAssetResult blocked = folder->AddAsset(Contact(L"Blocked", "x"), nullptr, nullptr, nullptr, "");
    EXPECT_EQ(blocked.status, AddStatus::NotWritten);
    EXPECT_NE(blocked.text.find("Blocked.vcf"), std::string::npos);
    EXPECT_EQ(folder->GetItemCount(), 0);
}

// ---------------------------------------------------------------------------
// Reading

TEST(VCFStoreRead, FileTextIsDecodedByItsByteOrderMarkWithCRLFLines) {
    // The size is the length of the decoded text without its mark, before line ends are changed.
    // For example, the LF card has 29 bytes and its CRLF form 32, yet 29 is expected.
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
        uint64_t size;
    };
    const std::string lf = "BEGIN:VCARD\nFN:Z\xC3\xBC\nEND:VCARD\n";
    const std::string crlf = "BEGIN:VCARD\r\nFN:Z\xC3\xBC\r\nEND:VCARD\r\n";
    // Widens ASCII to UTF-16 by pairing each byte with a zero high byte, after the mark for the
    // chosen order. The pairs are built as std::string because a C string would end at the zero.
    // Characters beyond ASCII would come out wrong.
    auto utf16 = [](const std::string& ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (unsigned char c : ascii) {
            const char hi = 0, lo = static_cast<char>(c);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::string ascii = "BEGIN:VCARD\nFN:Zu\nEND:VCARD";
    const std::string asciiCRLF = "BEGIN:VCARD\r\nFN:Zu\r\nEND:VCARD\r\n";
    // Without a final line end the CRLF card has 30 bytes, one more than the LF form, hence the +
    // 1. The UTF-16 cases hold 56 bytes but report 27, the decoded length. White space alone gives
    // empty text, yet its 8 bytes after the mark still count.
    const std::vector<Case> cases = {
        {"plain LF", lf, crlf, lf.size()},
        {"UTF-8 mark, LF", "\xEF\xBB\xBF" + lf, crlf, lf.size()},
        {"CR only", "BEGIN:VCARD\rFN:Z\xC3\xBC\rEND:VCARD\r", crlf, lf.size()},
        {"no final line end", "BEGIN:VCARD\r\nFN:Z\xC3\xBC\r\nEND:VCARD", crlf, lf.size() + 1},
        {"UTF-16LE", utf16(ascii, false), asciiCRLF, ascii.size()},
        {"UTF-16BE", utf16(ascii, true), asciiCRLF, ascii.size()},
        {"too short", "AB", "", 2},
        {"white space alone", "\xEF\xBB\xBF \r\n\t\r\n\r\n", "", 8},
    };
    for (const Case& c : cases) {
        uint64_t size = 0;
        EXPECT_EQ(NormalizeVCardText(c.bytes, size), c.text) << c.label;
        EXPECT_EQ(size, c.size) << c.label;
    }

    // The asset reads a read-only file and names itself after it, without extension.
    const fs::path file = MakeTempDir("vcf-store") / "Zoe.vcf";
    WriteFile(file, "\xEF\xBB\xBF" + lf);
    fs::permissions(file, fs::perms::owner_read);
    VCFContactAsset asset(file);
    EXPECT_EQ(asset.GetText(), crlf);
    EXPECT_EQ(asset.GetSize(), static_cast<int64_t>(lf.size()));
    EXPECT_EQ(asset.GetFileName(), L"Zoe");
    std::ostringstream out;
    EXPECT_EQ(asset.WriteVCard(out, 0), 0);
    EXPECT_EQ(out.str(), crlf);

    // A file that is not there must not throw from the constructor; the failure shows as status 2
    // when the card is written. Stderr is captured and dropped to keep the test output quiet.
    VCFContactAsset missing(file.parent_path() / "gone.vcf");
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.WriteVCard(out, 0), 2);
    testing::internal::GetCapturedStderr();
}

TEST(VCFStoreRead, TreeCountsAndYieldsTheVisibleVCardFiles) {
    const fs::path dir = MakeTempDir("vcf-store") / "Contacts";
    fs::create_directories(dir / "Friends" / "Old");
    fs::create_directories(dir / "Empty" / "AlsoEmpty");
    WriteFile(dir / "John.vcf", "BEGIN:VCARD\nFN:John\nEND:VCARD\n");
    WriteFile(dir / "._John.vcf", "\0\5\26\7");
    WriteFile(dir / "notes.txt", "x");
    WriteFile(dir / "Friends" / "Old" / "Ann.VCF", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n");
    auto store = OpenContactStore(dir, false, false);
    EXPECT_EQ(store->GetDisplayName(), L"VCF Store");
    auto root = store->GetRootFolder(0);
    ASSERT_TRUE(root);
    // The count covers the folder's own cards, so Ann.VCF two levels down is not in it, nor are
    // the "._" file and the text file.
    EXPECT_EQ(root->GetItemCount(), 1);
    const auto assets = ReadAll(root);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]->GetFileName(), L"John");
    // Empty and AlsoEmpty hold no card at any depth and are left out. Friends has none of its own
    // but stays because Old does.
    EXPECT_EQ(root->GetChildFolderCount(), 1u);
    auto friends = root->GetChildFolder(L"Friends");
    ASSERT_TRUE(friends);
    auto old = friends->GetChildFolder(L"Old");
    ASSERT_TRUE(old);
    // The extension matches in upper case too.
    EXPECT_EQ(old->GetItemCount(), 1);
    EXPECT_EQ(old->GetFolderType(), FolderType::Contacts);
    // A folder's type follows the cards directly in it: Old has one and is Contacts, Friends
    // merely leads to it and is Ordinary.
    EXPECT_EQ(friends->GetFolderType(), FolderType::Ordinary);
}

TEST(VCFStoreRead, LinksBackUpTheTreeAreNotFollowedAgain) {
    // Two links to an enclosing directory would make the walk branch without end.
    const fs::path dir = MakeTempDir("vcf-store") / "Contacts";
    fs::create_directories(dir / "Friends");
    WriteFile(dir / "Friends" / "Ann.vcf", "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n");
    fs::create_directory_symlink(dir, dir / "Friends" / "up");
    fs::create_directory_symlink(dir, dir / "Friends" / "up2");
    fs::create_directory_symlink(dir / "Friends", dir / "Friends" / "self");
    // A link to a directory outside the walk is read as any directory.
    const fs::path elsewhere = MakeTempDir("vcf-store") / "Shared";
    fs::create_directories(elsewhere);
    WriteFile(elsewhere / "Bo.vcf", "BEGIN:VCARD\nFN:Bo\nEND:VCARD\n");
    fs::create_directory_symlink(elsewhere, dir / "Shared");

    auto store = OpenContactStore(dir, false, false);
    auto root = store->GetRootFolder(0);
    ASSERT_TRUE(root);
    // Friends and the linked Shared remain. The three links inside Friends lead to directories the
    // walk is already in, so Friends ends up with no child folders.
    EXPECT_EQ(root->GetChildFolderCount(), 2u);
    auto friends = root->GetChildFolder(L"Friends");
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->GetItemCount(), 1);
    EXPECT_EQ(friends->GetChildFolderCount(), 0u);
    auto shared = root->GetChildFolder(L"Shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->GetItemCount(), 1);
}

// The vCard 2.1 samples open as a source store, keep every card and, written into a
// new store, are read by vobject with the same names our parser sees.
TEST(VCFStoreSamples, SampleContactsOpenAsSourceAndExportEveryCard) {
    MENVARA_SAMPLE_OR_SKIP(contact, "Contact.vcf");
    MENVARA_SAMPLE_OR_SKIP(gmail, "gmail-contact.vcf");
    const fs::path sourceDir = MakeTempDir("vcf-store") / "Source";
    fs::create_directories(sourceDir);
    fs::copy_file(contact, sourceDir / "Contact.vcf");
    fs::copy_file(gmail, sourceDir / "gmail-contact.vcf");
    auto source = OpenContactStore(sourceDir, false, false);
    auto root = source->GetRootFolder(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetItemCount(), 2);

    const fs::path outDir = MakeTempDir("vcf-store") / "Out";
    auto out = OpenContactStore(outDir, true);
    auto folder = out->GetDefaultFolderMutable(AssetType::Contact, true);
    // Names are gathered in the order the cards are added, which is also their order in the merged
    // file, so the joined list can be compared with vobject's output directly.
    std::vector<std::string> names;
    for (const auto& asset : ReadAll(root)) {
        auto card = std::dynamic_pointer_cast<VCFContactAsset>(asset);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->GetLoadError(), "");
        names.push_back(FullNameOf(card->GetText()));
        EXPECT_FALSE(names.back().empty());
        EXPECT_EQ(folder->AddAsset(asset, nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    }
    ASSERT_EQ(names.size(), 2u);
    // For the root folder, the merged file takes the name of the store directory itself.
    const fs::path merged = outDir / "Out.vcf";
    const std::string text = ReadFile(merged);
    size_t cards = 0;
    for (size_t p = text.find("BEGIN:VCARD"); p != std::string::npos; p = text.find("BEGIN:VCARD", p + 1)) ++cards;
    EXPECT_EQ(cards, 2u);

    // Skipping this late loses nothing: the checks above have already run, and gtest still reports
    // a failure among them as a failure.
    if (!icsvcf_test::PythonHasModule("vobject")) GTEST_SKIP() << "python3-vobject not installed";
    EXPECT_EQ(ReadWithVobject(merged), "2 " + names[0] + "," + names[1] + "\n");
}

// A merged file that meets a file-size limit keeps its last whole item: the item
// that did not fit is taken off again and reported as not written.
TEST(VCFStoreWrite, AnAppendThatDoesNotFitLeavesTheFileAsItWas) {
    const fs::path dir = MakeTempDir("menvara-append");
    const fs::path file = dir / "Contacts.vcf";
    std::string error;
    using FileTreeFolders::AppendToFile;
    // These 3000 bytes are the content the failed append must leave untouched.
    ASSERT_TRUE(AppendToFile(file, std::string(3000, 'a'), error)) << error;

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with an error that the function can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowering just the soft limit lets the process raise it again without special rights. The
    // limit leaves room for 1096 more bytes, so the second append can fail partway through its
    // 3000 rather than at its first byte.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Results are kept in variables and checked after the limit and signal handler are restored,
    // so that gtest's own file output does not run under the limit.
    const bool appended = AppendToFile(file, std::string(3000, 'b'), error);
    const bool created = AppendToFile(dir / "New.vcf", std::string(5000, 'c'), error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(appended);
    EXPECT_FALSE(created);
    // Bytes of the second item that did fit must be cut off again, and a file that the failed call
    // had to create must be removed rather than left partly filled.
    EXPECT_EQ(ReadFile(file), std::string(3000, 'a'));
    EXPECT_FALSE(fs::exists(dir / "New.vcf"));
    fs::remove_all(dir);
}
