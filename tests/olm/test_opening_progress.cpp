// Opening a large archive can be stopped while its table of contents is read and
// while its entries are listed, and tells how far it has come.
#include "olm/OLMArchiveStore.h"
#include "olm/OLMFileProxy.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace menvara::test;
using namespace DrovaneMIMEEngineCommon;
namespace fs = std::filesystem;

namespace {

// An archive of many small messages in one folder; without its central
// directory when asked (it is then read entry by entry).
fs::path WriteLargeArchive(const fs::path& dir, int messages, bool centralDirectory = true) {
    const fs::path path = dir / (centralDirectory ? "large.olm" : "large-no-directory.olm");
    std::ofstream out(path, std::ios::binary);
    OlmBuilder builder(out);
    OlmMessage message;
    message.from = {"Alice", "alice@example.com"};
    for (int i = 0; i < messages; ++i) {
        message.subject = "Message " + std::to_string(i);
        message.body = "Body " + std::to_string(i) + "\n";
        builder.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", message);
    }
    ZipFinishOptions finish;
    finish.centralDirectory = centralDirectory;
    builder.Finish(finish);
    return path;
}

struct RecordingPresenter : IProgressPresenter {
    void Reserved1() override {}
    void Reserved2() override {}
    void SetItemTotal(int64_t) override {}
    // A new total starts the count again: `advanced` counts toward the last one.
    void SetOverallTotal(int64_t total) override {
        totals.push_back(total);
        advanced = 0;
    }
    void Advance(int64_t count) override { advanced += count; }
    void SetCurrentLabel(const std::wstring&) override {}
    void SetOverallLabel(const std::wstring& text) override { labels.push_back(text); }
    void PostMessage(const std::wstring& text) override { messages.push_back(text); }
    void PostFilePath(const std::wstring&) override {}

    std::vector<int64_t> totals;
    int64_t advanced = 0;
    std::vector<std::wstring> labels;
    std::vector<std::wstring> messages;
};

// Answers cancelled from its n-th poll on.
struct CancelAtPoll : ICancelable {
    explicit CancelAtPoll(int n) : at(n) {}
    bool IsCancelled() override { return ++polls >= at; }
    void Cancel() override { at = 0; }
    int at;
    int polls = 0;
};

class OpeningProgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = MakeTempDir("menvara-opening");
        // A central directory of several hundred kilobytes, read in many blocks.
        s_large = WriteLargeArchive(s_dir, 4000);
        s_noDirectory = WriteLargeArchive(s_dir, 4000, false);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static inline fs::path s_dir, s_large, s_noDirectory;
};

TEST_F(OpeningProgressTest, ACancelWhileTheTableOfContentsIsReadStopsBeforeAnyEntryIsListed) {
    auto store = std::make_shared<OLMArchiveStore>(s_large.string(), L"large", ":memory:");
    auto presenter = std::make_shared<RecordingPresenter>();
    // The first poll comes with the first block of the table of contents; the
    // second with a later one.
    auto cancel = std::make_shared<CancelAtPoll>(2);
    EXPECT_EQ(store->OpenStore(presenter, cancel, nullptr, false, false, nullptr, nullptr), OpenStatus::Cancelled);
    EXPECT_FALSE(store->IsOpen());
    EXPECT_GE(cancel->polls, 2);
    EXPECT_TRUE(presenter->messages.empty()) << "an entry was listed before the cancel was seen";
    ASSERT_FALSE(presenter->labels.empty());
    EXPECT_EQ(presenter->labels.front(), L"Reading the archive's table of contents: 0%");
}

TEST_F(OpeningProgressTest, AnOpeningPollsAsItGoesAndReportsItsSteps) {
    auto store = std::make_shared<OLMArchiveStore>(s_large.string(), L"large", ":memory:");
    auto presenter = std::make_shared<RecordingPresenter>();
    auto cancel = std::make_shared<CancelAtPoll>(1 << 30);
    ASSERT_EQ(store->OpenStore(presenter, cancel, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    // The table of contents in many blocks, then the entries a few hundred at a time.
    EXPECT_GT(cancel->polls, 8 + 4000 / 256);
    ASSERT_FALSE(presenter->totals.empty());
    EXPECT_GT(presenter->totals.front(), 0);
    EXPECT_LE(presenter->advanced, presenter->totals.back());
    auto folder = store->GetRootFolder(FolderType::StoreRoot);
    ASSERT_TRUE(folder);
}

TEST(OpeningProgressProxyTest, APollThatAnswersStopEndsOpenOrTheListing) {
    const fs::path dir = MakeTempDir("menvara-opening-proxy");
    const fs::path large = WriteLargeArchive(dir, 2000);
    const fs::path noDirectory = WriteLargeArchive(dir, 2000, false);

    {
        SCOPED_TRACE("stopped while the table of contents is read: no walk through the local headers");
        OLMFileProxy proxy(large.string());
        int polls = 0;
        proxy.SetPoll([&](uint64_t done, uint64_t total) {
            EXPECT_LE(done, total);
            return ++polls == 2;
        });
        EXPECT_FALSE(proxy.Open());
        EXPECT_TRUE(proxy.WasStopped());
        EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::NotOpen);
        // Without the poll it opens as usual.
        proxy.SetPoll({});
        EXPECT_TRUE(proxy.Open());
        EXPECT_FALSE(proxy.WasStopped());
        EXPECT_EQ(proxy.GetMode(), OLMFileProxy::Mode::CentralDirectory);
    }
    // In either mode the listing polls with how far it has come and ends when told.
    for (const fs::path& archive : {large, noDirectory}) {
        SCOPED_TRACE(archive.filename().string());
        OLMFileProxy proxy(archive.string());
        ASSERT_TRUE(proxy.Open());
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        proxy.SetPoll([&](uint64_t done, uint64_t total) {
            seen.emplace_back(done, total);
            return seen.size() == 3;
        });
        proxy.Rewind();
        ZipEntryInfo info;
        uint64_t listed = 0;
        while (proxy.NextEntry(info)) ++listed;
        EXPECT_TRUE(proxy.WasStopped());
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_LT(seen[0].first, seen[1].first);
        EXPECT_LT(seen[1].first, seen[2].first);
        EXPECT_EQ(seen[0].second, seen[2].second);
        EXPECT_GT(listed, 0u);
        EXPECT_LT(listed, 4001u);
        uint64_t done = 0, total = 0;
        proxy.GetListingProgress(done, total);
        EXPECT_LT(done, total);
        // A new listing without the poll lists every entry.
        proxy.SetPoll({});
        proxy.Rewind();
        uint64_t all = 0;
        while (proxy.NextEntry(info)) ++all;
        EXPECT_GT(all, listed);
        EXPECT_FALSE(proxy.WasStopped());
    }
    fs::remove_all(dir);
}

}  // namespace
