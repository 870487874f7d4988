/*
 * Checks a notes store against real directories, in both directions. Scripted notes go in through
 * AddAsset, and the resulting files are compared by name and byte for byte with the mark, header
 * and trailer constants. In one mode a note gets its own numbered file, in the other the notes of
 * a folder are appended to one file named after it. For reading, files placed on disk come back
 * through a folder iterator as note assets, which a second store can take in turn.
 */
#include "formats/NoteStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/ics_vcf_test_support.h"
#include "tests/support/ScriptedStore.h"

using namespace DrovaneMIMEEngineCommon;
using icsvcf_test::FileNames;
using icsvcf_test::ReadFile;
using icsvcf_test::WriteFile;
using menvara::test::MakeTempDir;
namespace fs = std::filesystem;

namespace {

// UTF-8 byte order mark, expected once at the very start of a file, even when a later run appends
// to it.
const std::string kMark = "\xEF\xBB\xBF";
const std::string kHeader = "Note:\r\n==============================================\r\n";
const std::string kTrailer = "\r\n\r\n\r\n\r\n";

// The check inside is an EXPECT because gtest's fatal ASSERT macros cannot be used in a function
// that returns a value. A failed open is therefore recorded and the test goes on with the store.
std::shared_ptr<TextNoteAssetStore> OpenNoteStore(const fs::path& dir, bool singleFile) {
    auto store = std::make_shared<TextNoteAssetStore>(dir.string(), dir.string(), L"", singleFile, ":memory:");
    EXPECT_EQ(store->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr), OpenStatus::Ok);
    return store;
}

std::shared_ptr<IAsset> Note(const std::wstring& title, const std::string& text, int writeStatus = 0) {
    return icsvcf_test::ScriptedAssetOf(AssetType::Note, title, text, writeStatus);
}

}  // namespace

TEST(NoteStoreWrite, NotesGetNumberedFilesThatNeverOverwrite) {
    const fs::path dir = MakeTempDir("note-store") / "Notes";
    fs::create_directories(dir / "Ideas");
    WriteFile(dir / "Ideas" / "Idea_2.txt", "old two");
    WriteFile(dir / "Ideas" / "Idea_3.txt", "old three");
    auto store = OpenNoteStore(dir, false);
    EXPECT_EQ(store->GetDisplayName(), L"Notes Store");
    auto ideas = store->GetRootFolder(0)->GetChildFolder(L"Ideas");
    ASSERT_TRUE(ideas);
    auto folder = std::dynamic_pointer_cast<IAssetFolderMutable>(ideas);
    EXPECT_EQ(folder->GetItemCount(), 2);
    EXPECT_EQ(folder->GetFolderType(), FolderType::Notes);
    // The adds meet item counts 2, 3 and 4, so they ask for numbers 3, 4 and 5. The taken name
    // gets a suffix instead of the next free number, and that file still counts, which is why
    // "two" lands in Idea_4.
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(folder->AddAsset(Note(L"Idea", text), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    // Count 2: the next name is Idea_3, which is taken.
    EXPECT_EQ(FileNames(dir / "Ideas"),
              (std::vector<std::string>{"Idea_2.txt", "Idea_3 (1).txt", "Idea_3.txt", "Idea_4.txt", "Idea_5.txt"}));
    EXPECT_EQ(ReadFile(dir / "Ideas" / "Idea_3.txt"), "old three");
    EXPECT_EQ(ReadFile(dir / "Ideas" / "Idea_3 (1).txt"), kMark + "one");
    EXPECT_EQ(ReadFile(dir / "Ideas" / "Idea_5.txt"), kMark + "three");
}

TEST(NoteStoreWrite, SingleFileHoldsOneMarkAndEveryNoteUnderItsHeader) {
    const fs::path dir = MakeTempDir("note-store") / "Notes";
    // The second pass opens a new store on the same directory, so it finds Work and its file
    // already there and must append: four notes in the end, but still one mark.
    for (int pass = 0; pass < 2; ++pass) {
        auto store = OpenNoteStore(dir, true);
        auto work = store->GetDefaultFolderMutable(AssetType::Note, true)->CreateAssetFolder(L"Work", FolderType::Notes, "");
        ASSERT_TRUE(work);
        ASSERT_TRUE(work->BeginWrite(nullptr, nullptr, nullptr));
        ASSERT_EQ(work->AddAsset(Note(L"A", "first"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        ASSERT_EQ(work->AddAsset(Note(L"B", "second\r\nline"), nullptr, nullptr, nullptr, "").status, AddStatus::Written);
        EXPECT_EQ(work->EndWrite(nullptr, nullptr, nullptr), 0);
    }
    const std::string pass = kHeader + "first" + kTrailer + kHeader + "second\r\nline" + kTrailer;
    EXPECT_EQ(ReadFile(dir / "Work" / "Work.txt"), kMark + pass + pass);
}

TEST(NoteStoreWrite, OnlyNotesThatConvertAreWritten) {
    const fs::path dir = MakeTempDir("note-store") / "Notes";
    auto store = OpenNoteStore(dir, false);
    auto folder = store->GetDefaultFolderMutable(AssetType::Note, true);
    icsvcf_test::ExpectKindsRefused(folder, {AssetType::Email, AssetType::Contact, AssetType::CalendarEvent, AssetType::Task});
    // The writer has text to give but answers status 1, so neither a file nor a counted item may
    // remain.
    EXPECT_EQ(folder->AddAsset(Note(L"Bad", "partial", 1), nullptr, nullptr, nullptr, "").status, AddStatus::NotWritten);
    EXPECT_TRUE(FileNames(dir).empty());
    EXPECT_EQ(folder->GetItemCount(), 0);
}

TEST(NoteStoreRead, NoteFilesReadBackAsNotesWithCRLFLines) {
    const fs::path dir = MakeTempDir("note-store") / "Notes";
    fs::create_directories(dir);
    WriteFile(dir / "Plan.txt", kMark + "line one\nline two");
    WriteFile(dir / "._Plan.txt", "junk");
    WriteFile(dir / "card.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    // Reading must work without write access to the source file.
    fs::permissions(dir / "Plan.txt", fs::perms::owner_read);
    auto store = OpenNoteStore(dir, false);
    auto root = store->GetRootFolder(0);
    // Neither the "._" companion nor the vCard file counts as a note, though both lie in the same
    // directory.
    EXPECT_EQ(root->GetItemCount(), 1);
    auto it = root->CreateIterator(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(it->Begin(), 0);
    ASSERT_TRUE(it->IsValid());
    auto note = std::dynamic_pointer_cast<INoteAsset>(it->Current()->GetAsset());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->GetFileName(), L"Plan");
    std::ostringstream text;
    EXPECT_TRUE(note->WriteNote(text));
    // The mark is gone, the lone line feed became CRLF, and the last line gained the line end it
    // lacked.
    EXPECT_EQ(text.str(), "line one\r\nline two\r\n");
    it->Increment();
    EXPECT_FALSE(it->IsValid());

    // Written into another notes store, it keeps its text.
    const fs::path outDir = MakeTempDir("note-store") / "Out";
    auto out = OpenNoteStore(outDir, false);
    ASSERT_EQ(out->GetDefaultFolderMutable(AssetType::Note, true)->AddAsset(note, nullptr, nullptr, nullptr, "").status, AddStatus::Written);
    // The empty target folder has count 0, so the number is 1, put after the name taken from the
    // source file. The mark is added again on writing.
    EXPECT_EQ(ReadFile(outDir / "Plan_1.txt"), kMark + "line one\r\nline two\r\n");
}
