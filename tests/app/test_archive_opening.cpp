// Opening an archive as a source store, as the front ends do.
#include "app/ArchiveOpening.h"

#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ScriptedStore.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace menvara::test;

namespace {

// Builds one complete archive and one file of plain text in a temporary directory, then runs a
// table of paths through OpenArchiveStore with a fresh presenter for each row. A status other than
// Ok must come with a null store. An Ok result must carry an open store, which is queried and then
// closed before the directory is removed.
TEST(ArchiveOpening, OnlyAnOpenedArchiveGivesAStore) {
    const std::filesystem::path dir = MakeTempDir("menvara-archive-opening");
    std::ostringstream bytes;
    OlmBuilder b(bytes);
    AddSampleContent(b);
    b.Finish();
    WriteFileBytes(dir / "Mail Archive.olm", bytes.str());
    WriteFileBytes(dir / "broken.olm", "not an archive");

    // No file is written for missing.olm, so the last row covers a path that does not exist.
    const struct {
        const char* name;
        const char* file;
        bool cancel;
        OpenStatus expected;
    } cases[] = {
        {"opened", "Mail Archive.olm", false, OpenStatus::Ok},
        {"cancelled", "Mail Archive.olm", true, OpenStatus::Cancelled},
        {"not an archive", "broken.olm", false, OpenStatus::Failed},
        {"missing", "missing.olm", false, OpenStatus::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto presenter = std::make_shared<RecordingPresenter>();
        // This row opens the same intact file as the first one, so the different status comes from
        // the presenter alone.
        if (c.cancel) presenter->cancelAfterChecks = 1;
        const auto opened = menvara::app::OpenArchiveStore((dir / c.file).string(), presenter, presenter);
        EXPECT_EQ(opened.status, c.expected);
        if (c.expected != OpenStatus::Ok) {
            EXPECT_EQ(opened.store, nullptr);
            continue;
        }
        ASSERT_NE(opened.store, nullptr);
        EXPECT_TRUE(opened.store->IsOpen());
        // The display name is the bare file name with its extension, without the directory.
        EXPECT_EQ(opened.store->GetDisplayName(), L"Mail Archive.olm");
        EXPECT_EQ(opened.store->GetStoreType(), StoreType::OlmArchive);
        EXPECT_FALSE(presenter->filePaths.empty());
        opened.store->CloseStore(nullptr, nullptr);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
