// Writes 100,000 messages into an MBOX folder and into an EML folder, then reads a
// 1 GiB mbox file back (line reader alone, and the folder iterator with its parsed
// message assets), and sets the rates next to `cat FILE > /dev/null` of the same
// bytes. Files go to a temp folder that is deleted afterwards. Not run by the tests.
//
//   bench_mail_stores [--keep]
#include "bench/BenchSupport.h"
#include "formats/EMLStore.h"
#include "formats/MBOXEntry.h"
#include "formats/MBOXStore.h"
#include "common/DVFileData.h"
#include "engine/MimeHelpers.h"
#include "tests/support/Samples.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace DrovaneMIMEEngineCommon;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

// Has to stay a multiple of kDistinct, because the written bytes are worked out from the whole
// quotient (100000 / 100 = 1000 copies of each message). The report labels spell the number out as
// well.
constexpr int kMessages = 100000;
constexpr int kDistinct = 100;
constexpr uint64_t kReadBytes = uint64_t{1} << 30;

// Rates are in decimal megabytes: 1 GiB in 0.5 s prints as 2147.5 MB/s. With items left at 0 the
// line carries no message rate.
void Report(const char* what, uint64_t bytes, double seconds, uint64_t items = 0) {
    std::printf("%-44s %8.3f s  %9.1f MB/s", what, seconds, static_cast<double>(bytes) / seconds / 1e6);
    if (items) std::printf("  %9.0f msg/s", static_cast<double>(items) / seconds);
    std::printf("\n");
}

// A message of about 3 KB with a few lines that need mbox quoting.
std::string MakeMessage(int i) {
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.com>\r\nTo: r@example.com\r\nSubject: Message number " + std::to_string(i) +
                    "\r\nDate: Tue, 05 Mar 2019 14:03:22 +0000\r\nMessage-ID: <" + std::to_string(i) +
                    "@bench>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int line = 0; line < 40; ++line) {
        if (line % 13 == 5) m += "From the desk of someone, line " + std::to_string(line) + "\r\n";
        m += "The quick brown fox jumps over the lazy dog; line " + std::to_string(line) + " of " +
             std::to_string(i) + ".\r\n";
    }
    return m;
}

// Returns the file's size and hands the time back through seconds. The time includes starting the
// shell and cat; if cat fails, that is only printed and the time is still set.
uint64_t CatSeconds(const fs::path& file, double& seconds) {
    const std::string command = "cat '" + file.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    seconds = Seconds(start);
    return fs::file_size(file);
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    // GMime has to be initialised before it is used, so this comes ahead of the first message
    // asset.
    InitializeGMime();
    const fs::path dir = menvara::test::MakeTempDir("menvara-bench-mail");
    std::printf("work folder %s\n", dir.string().c_str());

    // Built once, ahead of both clocks, and shared by the two write loops, so making up the
    // message text is in neither rate.
    std::vector<std::shared_ptr<EMLEmailAsset>> assets;
    uint64_t distinctBytes = 0;
    for (int i = 0; i < kDistinct; ++i) {
        const std::string m = MakeMessage(i);
        distinctBytes += m.size();
        assets.push_back(std::make_shared<EMLEmailAsset>(ByteVector(m.begin(), m.end())));
    }
    // Counts the messages as handed to the stores, each of the 100 written 1000 times. What the
    // mbox format adds, such as quoting, is not in it.
    const uint64_t writtenBytes = distinctBytes * (kMessages / kDistinct);

    // MBOX: one folder, one buffered stream.
    {
        auto store = MBOXAssetStore::Create((dir / "Mbox").string(), L"", ":memory:", StoreType::Mbox);
        store->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr);
        // BeginWrite and EndWrite are called through the mbox folder type, hence the cast; the EML
        // block below uses the folder just as it is returned.
        auto folder = std::dynamic_pointer_cast<MBOXAssetFolder>(
            store->GetRootFolderMutable()->CreateAssetFolder(L"Inbox", FolderType::Mail, ""));
        const auto start = Clock::now();
        folder->BeginWrite(nullptr, nullptr, nullptr);
        int failed = 0;
        for (int i = 0; i < kMessages; ++i) {
            const AddAssetResult answer = folder->AddAsset(assets[i % kDistinct], nullptr, nullptr, nullptr, "");
            failed += answer.status != AddStatus::Written;
        }
        // Inside the timed span, so work left until the end of writing counts towards the rate.
        folder->EndWrite(nullptr, nullptr, nullptr);
        Report("MBOX write, 100,000 messages", writtenBytes, Seconds(start), kMessages);
        if (failed) std::printf("  %d failed\n", failed);
    }

    // EML: one file per message.
    {
        auto store = EMLAssetStore::Create((dir / "Eml").string(), L"", true, ":memory:");
        store->OpenStore(nullptr, nullptr, nullptr, true, false, nullptr, nullptr);
        auto folder = store->GetRootFolderMutable()->CreateAssetFolder(L"Inbox", FolderType::Mail, "");
        const auto start = Clock::now();
        int failed = 0;
        for (int i = 0; i < kMessages; ++i) {
            const AddAssetResult answer = folder->AddAsset(assets[i % kDistinct], nullptr, nullptr, nullptr, "");
            failed += answer.status != AddStatus::Written;
        }
        Report("EML write, 100,000 files", writtenBytes, Seconds(start), kMessages);
        if (failed) std::printf("  %d failed\n", failed);
        // Runs after the report, so deleting the files is not timed. It happens even with --keep,
        // which therefore leaves only the mbox files behind.
        fs::remove_all(dir / "Eml");
    }

    // A 1 GiB mbox file made of the entries written above, repeated.
    const fs::path big = dir / "Big.mbox";
    {
        // Holds the whole mbox file in memory. The store that wrote it went out of scope with its
        // block above.
        const std::string block = [&] {
            std::ifstream in(dir / "Mbox" / "Inbox.mbox", std::ios::binary);
            std::string s(std::istreambuf_iterator<char>(in), {});
            return s;
        }();
        std::ofstream out(big, std::ios::binary);
        // Only whole blocks are written, so the file never ends inside an entry and may pass 1
        // GiB: blocks of 300 MB would give four, 1,200 MB. The rates below therefore use the size
        // found on disk.
        for (uint64_t written = 0; written < kReadBytes; written += block.size()) out << block;
    }
    const uint64_t bigSize = fs::file_size(big);
    double catSeconds = 0;
    CatSeconds(big, catSeconds);  // warm the page cache
    // Overwrites the time of the warming run, so the reported rate is that of the second.
    CatSeconds(big, catSeconds);
    Report("cat of the 1 GiB mbox file", bigSize, catSeconds);
    {
        const auto start = Clock::now();
        DVLineReader reader(std::make_shared<DVFileData>(big.string()));
        ByteVector line;
        uint64_t lines = 0;
        for (;;) {
            line.clear();
            const bool ended = reader.ReadLine(line);
            ++lines;
            if (!ended) break;
        }
        Report("line reader over the 1 GiB mbox file", bigSize, Seconds(start));
    }
    {
        // Opens the big file itself as the store, where the writing block gave a folder path. Its
        // messages are reached through the root's first child folder, and at(0) throws if there is
        // none.
        auto store = MBOXAssetStore::Create(big.string(), L"", ":memory:", StoreType::Mbox);
        store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
        auto folder = store->GetRootFolder(0)->GetChildFolders().at(0);
        // Started once the store is open, so the rate covers creating the iterator and walking it,
        // not OpenStore.
        const auto start = Clock::now();
        auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr);
        it->Begin();
        uint64_t messages = 0;
        for (; it->IsValid(); it->Increment()) {
            // Asking for the asset puts the cost of making it into the measured time. Entries that
            // give none are left out of the message rate.
            if (it->Current()->GetAsset()) ++messages;
        }
        Report("mbox iterator with parsed assets", bigSize, Seconds(start), messages);
    }

    if (!keep) fs::remove_all(dir);
    return 0;
}
